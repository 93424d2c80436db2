// The glyph generator as the build runs it: the same bytes on every run, the sizes it
// reports and what they cost the programs, and how it stops when a font file or a glyph
// is missing.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const outputs[] = {"glyphs_full.cpp", "glyphs_small.cpp", "contact_sheet.png"};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

long file_size(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

// The generator runs in the source tree, as the build runs it, so that the inputs file
// is named alike in every output.
class GenGlyphs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char *cwd = getcwd(nullptr, 0);
        saved_dir = cwd;
        free(cwd);
        ASSERT_EQ(chdir(NORFA_SOURCE_DIR), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(saved_dir.c_str()), 0);
    }

    static program_result generate(const std::string &out_dir, const std::string &font_dir = NORFA_FONT_DIR,
                                   const std::string &inputs = "fonts/glyph_sets.txt")
    {
        return run_program("gen_glyphs", {"--inputs", inputs, "--font-dir", font_dir, "--out-dir", out_dir});
    }

    std::string saved_dir;
};

// The figure the generator prints for a set: "gen_glyphs: full set: 639 glyphs, 184908 bytes of PNG".
long reported_bytes(const std::string &report, const std::string &set)
{
    std::string lead = "gen_glyphs: " + set + " set: ";
    size_t at = report.find(lead);
    if (at == std::string::npos)
        return -1;
    size_t comma = report.find(", ", at);
    return comma == std::string::npos ? -1 : atol(report.c_str() + comma + 2);
}

TEST_F(GenGlyphs, TwoRunsWriteTheBytesThatTheBuildWrote)
{
    temporary_directory first, second;
    program_result run = generate(first.path);
    ASSERT_EQ(run.status, 0) << run.err;
    run = generate(second.path);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char *name : outputs) {
        SCOPED_TRACE(name);
        std::string bytes = read_file(first.path + "/" + name);
        EXPECT_GT(bytes.size(), 1000u);
        EXPECT_TRUE(bytes == read_file(second.path + "/" + name));
        EXPECT_TRUE(bytes == read_file(std::string(NORFA_BINARY_DIR) + "/fonts/" + name));
    }
}

TEST_F(GenGlyphs, SetsStaySmallAndTheSmallProgramSavesTheDifference)
{
    temporary_directory out;
    program_result run = generate(out.path);
    ASSERT_EQ(run.status, 0) << run.err;
    long full = reported_bytes(run.out, "full"), small = reported_bytes(run.out, "small");
    EXPECT_GT(full, 0) << run.out;
    EXPECT_LT(full, 300 * 1000) << run.out;
    EXPECT_GT(small, 0) << run.out;
    EXPECT_LT(small, 180 * 1000) << run.out;

    // The programs differ in the glyph set only (norfa-notiff and norfa-small are both
    // without TIFF), so the file sizes differ by about the extra PNG bytes and their rows;
    // the sanitizers of the test build pad global data by up to a quarter.
    long notiff = file_size(std::string(NORFA_BINARY_DIR) + "/norfa-notiff");
    long smaller = file_size(std::string(NORFA_BINARY_DIR) + "/norfa-small");
    ASSERT_GT(notiff, 0);
    ASSERT_GT(smaller, 0);
    long extra = full - small;
    EXPECT_GT(notiff - smaller, extra) << "norfa-notiff " << notiff << ", norfa-small " << smaller;
    EXPECT_LT(notiff - smaller, extra * 3 / 2) << "norfa-notiff " << notiff << ", norfa-small " << smaller;
}

TEST_F(GenGlyphs, MissingFontFileStopsWithItsPackage)
{
    // A font directory without the file that fonts-dejavu-extra ships.
    temporary_directory fonts, out;
    for (const char *name : {"DejaVuSansMono.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif.ttf"})
        ASSERT_EQ(symlink((std::string(NORFA_FONT_DIR) + "/" + name).c_str(), (fonts.path + "/" + name).c_str()), 0);
    program_result run = generate(out.path, fonts.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("DejaVuMathTeXGyre.ttf"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("install the Debian package fonts-dejavu-extra"), std::string::npos) << run.err;
    for (const char *name : outputs)
        EXPECT_FALSE(exists(out.path + "/" + name)) << name;
}

TEST_F(GenGlyphs, CodePointWithoutGlyphInItsFontStops)
{
    // The inputs without the line that has U+20E8 drawn from another file: the medium
    // serif font has no such glyph.
    temporary_directory out;
    std::string inputs = read_file("fonts/glyph_sets.txt");
    size_t from = inputs.find("\nfrom DejaVuMathTeXGyre.ttf 20E8");
    ASSERT_NE(from, std::string::npos);
    inputs.erase(from + 1, inputs.find('\n', from + 1) - from);
    std::string path = out.path + "/glyph_sets.txt";
    std::ofstream(path) << inputs;

    program_result run = generate(out.path, NORFA_FONT_DIR, path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("DejaVuSerif.ttf has no glyph for U+20E8"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("fonts-dejavu-core"), std::string::npos) << run.err;
    for (const char *name : outputs)
        EXPECT_FALSE(exists(out.path + "/" + name)) << name;
}

}   // namespace
