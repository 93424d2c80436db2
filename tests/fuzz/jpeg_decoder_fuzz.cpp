// Fuzzes the JPEG decoder: whole and in pieces must decode alike (image_decoder_fuzz.h)
// when libjpeg reads the file cleanly.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "graphics/img.h"
#include "graphics/jpeg.h"
#include "tests/fuzz/image_decoder_fuzz.h"

namespace {

// Decodes the file once more with libjpeg and hands the verdict to the shared fuzz body, which
// compares the whole and split decodes only when it is true. Errors leave libjpeg by longjmp to
// the cleanup branch, while warnings let decoding run on and are judged at the end.
struct jumping_errors {
    // Must stay the first member: error_exit casts the manager's address back to the whole struct.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

bool read_cleanly(const byte_string &file)
{
    jpeg_decompress_struct cinfo;
    jumping_errors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<jumping_errors *>(c->err)->jump, 1); };
    // Silences the text only; num_warnings still counts.
    errors.manager.output_message = [](j_common_ptr) {};
    JSAMPLE *volatile line = nullptr;   // set after the setjmp, read after a jump
    if (setjmp(errors.jump)) {
        free(line);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // 2048 x 2048 still passes; a larger image counts as not clean, so no comparison follows.
    if (uint64_t(cinfo.image_width) * cinfo.image_height > 1 << 22) return jpeg_destroy_decompress(&cinfo), false;
    jpeg_start_decompress(&cinfo);
    line = static_cast<JSAMPLE *>(malloc(size_t(cinfo.output_width) * cinfo.output_components + 1));
    JSAMPROW row = line;
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, &row, 1);
    jpeg_finish_decompress(&cinfo);
    bool clean = errors.manager.num_warnings == 0;
    free(line);
    jpeg_destroy_decompress(&cinfo);
    return clean;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_image_decoder(jpeg_decoder, IMAGE_JPEG, data, size, read_cleanly);
}
