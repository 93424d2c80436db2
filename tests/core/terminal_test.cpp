// Tests of the text screen output, the event stream of text terminals and the window
// stack. Terminals run on pipes: events are written into one, screen bytes read from
// the other; the screen property test replays the bytes in a terminal emulator.
#include "core/terminal.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <algorithm>
#include <functional>
#include <iconv.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <vterm.h>

#include <gtest/gtest.h>

#include "core/kbd.h"
#include "core/memory.h"
#include "core/select.h"
#include "tests/support/tmux_pane.h"

namespace {

// Runs text terminals on pipes, feeds them binary event records and checks the escape sequences,
// window events and process behaviour that follow. PipeTerminal writes records into one pipe, lets
// the terminal read them, and collects screen bytes from the other; logging_handler records what
// each window was told in a shared log. Exact byte strings cover single changes, and a terminal
// emulator compares random sequences of changes with the screen buffer. The last tests start this
// same program again, in a tmux pane or on pipes, to check the real tty side. Named terminal specs
// are global, so tests that make them free them afterwards.
constexpr int UTF8 = 34;
constexpr int ISO_8859_1 = 1;
constexpr int CP437 = 20;
constexpr int KOI8_R = 29;

// Every event a test window receives, as "name type x y forward".
std::vector<std::string> event_log;
// Called by every test window after logging; may paint or act on the stack.
std::function<void(window *, terminal_event *)> window_hook;

// The window's data is its name as a string, and a window without data is logged as "root". The b
// field is left out because for a start event it is a pointer, which differs between runs. The
// hook runs after the line is logged, so events that the hook sets off follow the one that caused
// them.
void logging_handler(window *w, terminal_event *event, int forward)
{
    const char *name = w->data ? static_cast<const char *>(w->data) : "root";
    event_log.push_back(std::string(name) + " " + std::to_string(event->type) + " " +
                        std::to_string(event->x) + " " + std::to_string(event->y) + " " +
                        std::to_string(forward));
    if (window_hook) window_hook(w, event);
}

// Copies the four bytes as they lie in memory, so the records are in the byte order of this
// machine.
void put_int(std::string &out, std::int32_t value)
{
    out.append(reinterpret_cast<const char *>(&value), 4);
}

// A record is four 32-bit numbers, 16 bytes: type, x, y and b.
std::string wire_event(int type, int x, int y, int b = 0)
{
    std::string out;
    for (int value : {type, x, y, b}) put_int(out, value);
    return out;
}

// Builds the first record of a stream: the 16-byte event, the zero-padded terminal name and
// directory, one number, the length of the data, and the data. The length field lies at byte 308
// and the data begin at 312. announced lets a test state a length that differs from the data sent;
// being negative means "use the real size", so a negative length cannot be asked for this way.
std::string start_record(int width, int height, const char *term, const std::string &data,
                         int announced = -1)
{
    std::string out = wire_event(EVENT_START, width, height);
    std::string name(START_TERM_SIZE, '\0');
    // Replaces as many zeros as the name has characters, so the field keeps its fixed size and
    // what follows stays in place. The name must fit in START_TERM_SIZE.
    name.replace(0, strlen(term), term);
    out += name;
    out += std::string(START_CWD_SIZE, '\0');
    put_int(out, 0);
    put_int(out, announced >= 0 ? announced : int(data.size()));
    return out + data;
}

// A text terminal on two pipes, its root window logging into event_log.
class PipeTerminal {
public:
    // A width of -1 sends no start record, for tests that set up a spec first or feed the stream
    // themselves. Otherwise the terminal is started and its opening output is thrown away, so that
    // a test sees just what it caused.
    explicit PipeTerminal(int width = 10, int height = 3, const char *type = "dumb")
    {
        EXPECT_EQ(pipe(in_), 0);
        EXPECT_EQ(pipe(out_), 0);
        // Reading must not block: output() stops when the pipe is empty. Both pipes are enlarged
        // to 1 MiB because the same thread writes and reads, and a write into a full pipe would
        // wait forever.
        fcntl(out_[0], F_SETFL, O_NONBLOCK);
        fcntl(out_[0], F_SETPIPE_SZ, 1 << 20);
        fcntl(in_[1], F_SETPIPE_SZ, 1 << 20);
        term = new_text_terminal(in_[0], out_[1], logging_handler);
        id = term->id;
        if (width >= 0) feed(start_record(width, height, type, ""));
        output();
    }
    // A hook that is still set is called for the close events of this destroy. Locals declared
    // after the terminal are gone by then, so such a hook must not touch them on a close. The
    // other two pipe ends were handed to the terminal. The flag is cleared because closing the
    // last terminal sets it.
    ~PipeTerminal()
    {
        if (alive()) destroy_terminal(term);
        close(in_[1]);
        close(out_[0]);
        leave_event_loop = 0;
        window_hook = nullptr;
        event_log.clear();
    }
    // Writes the bytes into the event stream and lets the terminal read all of them.
    void feed(const std::string &bytes)
    {
        // The bytes go out in one write, so a test can deliver several events together or stop in
        // the middle of a record. The loop asks alive() before each read, since handling a record
        // may destroy the terminal.
        ASSERT_EQ(write(in_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        while (alive() && can_read_now(in_[0]) > 0) handle_terminal_input(term);
    }
    // What the terminal wrote since the last call.
    std::string output()
    {
        std::string got;
        char buffer[65536];
        ssize_t n;
        while ((n = read(out_[0], buffer, sizeof buffer)) > 0) got.append(buffer, size_t(n));
        return got;
    }
    // Sends what has changed on the screen since the last redraw and returns those bytes; an empty
    // string means that nothing needed sending.
    std::string redraw()
    {
        redraw_screen(term);
        return output();
    }
    // Looks the pointer up in the list instead of following it, since the terminal may be gone.
    // The id is compared too, because a new terminal could get the address of an old one.
    bool alive() const
    {
        for (terminal *t : list_elements<terminal>(terminals))
            if (t == term && t->id == id) return true;
        return false;
    }
    void close_stream()
    {
        close(in_[1]);
        // Without this the destructor would close the same number again, which might belong to
        // another file by then.
        in_[1] = -1;
    }

    terminal *term;
    int id;

private:
    int in_[2];
    int out_[2];
};

// Sets up the named spec, gives the terminal that name and then binds the two. The name has to be
// in place before apply_term_specs, which matches terminals to specs by it. Callers free the specs
// when done, or the settings would carry over to the next test.
term_spec *spec_for(PipeTerminal &pt, const char *type, int frame_mode, int colour, int charset)
{
    term_spec *spec = find_term_spec(type);
    spec->frame_mode = frame_mode;
    spec->colour = colour;
    spec->charset = charset;
    copy_bounded(pt.term->type_name, type, 32);
    apply_term_specs();
    return spec;
}

std::string esc(const std::string &rest) { return "\033" + rest; }

// Byte-exact output of one change on a 10x3 screen that was sent whole before.
struct screen_case {
    const char *name;
    int frame_mode;
    int colour;
    int charset;
    std::function<void(terminal *)> change;
    std::string want;
};

TEST(ScreenOutput, SendsOnlyTheDifference)
{
    // Positions on the wire are row then column, counted from 1, so cell 5,1 is reached by
    // "[2;6H". Output that sent any cell ends with a colour reset and a move back to the cursor,
    // here the top left corner.
    const std::string home = esc("[1;1H");
    // Each entry makes one change and gives the bytes it must cause. With UTF-8, a character
    // beyond ASCII goes out as an ASCII substitute, a backspace and the character itself, followed
    // by an absolute move, so the next cell lands in the right column however wide the tty drew
    // it.
    const screen_case cases[] = {
        {"one character", 0, 0, 0,
         [](terminal *t) { screen_put_cell(t, 5, 1, 'A', 7); },
         esc("[2;6H") + esc("[0m") + "A" + esc("[0m") + home},
        {"a short gap is sent again", 0, 0, 0,
         [](terminal *t) {
             // The two unchanged cells between A and B are sent again as blanks, 2 bytes, where a
             // move would take 6.
             screen_put_cell(t, 2, 1, 'A', 7);
             screen_put_cell(t, 5, 1, 'B', 7);
         },
         esc("[2;3H") + esc("[0m") + "A  B" + esc("[0m") + home},
        {"a long gap is a move", 0, 0, 0,
         [](terminal *t) {
             // The cursor already stands at 0,0, so no move comes before the A.
             screen_put_cell(t, 0, 0, 'A', 7);
             screen_put_cell(t, 0, 2, 'B', 7);
         },
         esc("[0m") + "A" + esc("[3;1H") + "B" + esc("[0m") + home},
        {"vt100 frame between SO and SI", 1, 0, 0,
         [](terminal *t) { draw_frame(t, 0, 0, 3, 3, 7, 1); },
         "\x0e" + esc("[0m") + "lqk" + esc("[2;1H") + "x\x0f \x0ex" + esc("[3;1H") + "mqj" +
             esc("[0m") + "\x0f" + home},
        {"no frames", 0, 0, 0,
         [](terminal *t) { draw_frame(t, 0, 0, 3, 3, 7, 2); },
         esc("[0m") + "+-+" + esc("[2;1H") + "| |" + esc("[3;1H") + "+-+" + esc("[0m") + home},
        {"linux frames with 11m", 2, 0, CP437,
         [](terminal *t) {
             // The switch to the frame font and back goes around each run of frame cells: on
             // before the corners, off before the z, on again for the second row.
             t->spec->use_11m = 1;
             draw_frame(t, 0, 0, 2, 2, 7, 1);
             screen_put_cell(t, 2, 0, 'z', 7);
         },
         esc("[11m") + esc("[0m") + "\xda\xbf" + esc("[10m") + "z" + esc("[2;1H") + esc("[11m") +
             "\xc0\xd9" + esc("[0m") + esc("[10m") + home},
        {"cp852 restriction", 2, 0, CP437,
         [](terminal *t) {
             t->spec->restrict_852 = 1;
             screen_put_cell(t, 0, 0, 0xB5, ATTR_FRAME | 7);
             screen_put_cell(t, 1, 0, 0xC4, ATTR_FRAME | 7);
         },
         esc("[0m") + "\xb3\xc4" + esc("[0m") + home},
        {"koi8-r frames", 3, 0, KOI8_R,
         [](terminal *t) { screen_put_cell(t, 0, 0, 0xC4, ATTR_FRAME | 7); },
         esc("[0m") + "\x80" + esc("[0m") + home},
        {"freebsd frames", 4, 0, 0,
         [](terminal *t) { screen_put_cell(t, 0, 0, 0xDA, ATTR_FRAME | 7); },
         esc("[0m") + "\x8d" + esc("[0m") + home},
        {"black on black is white on black", 0, 1, 0,
         [](terminal *t) { screen_put_cell(t, 0, 0, 'A', 0); },
         esc("[0;37;40m") + "A" + esc("[37;40m") + esc("[0m") + home},
        {"colours", 0, 1, 0,
         [](terminal *t) {
             // The low three bits are the foreground, the next three the background, and 0x40 is
             // bold. So 0x14 is foreground 4 on 2, "34;42", and 0x47 is bold 7 on 0, "37;40;1".
             screen_put_cell(t, 0, 0, 'A', 0x14);
             screen_put_cell(t, 1, 0, 'B', 0x47);
         },
         esc("[0;34;42m") + "A" + esc("[0;37;40;1m") + "B" + esc("[37;40m") + esc("[0m") + home},
        {"monochrome reverse and bold", 0, 0, 0,
         [](terminal *t) {
             // Without colour, a cell is shown in reverse when its foreground is darker than its
             // background. Colour 4 ranks below colour 2, so 0x14 is reversed; 0x47 is light on
             // black and keeps just its bold.
             screen_put_cell(t, 0, 0, 'A', 0x14);
             screen_put_cell(t, 1, 0, 'B', 0x47);
         },
         esc("[0;7m") + "A" + esc("[0;1m") + "B" + esc("[0m") + home},
        {"the colour of a blank waits", 0, 0, 0,
         [](terminal *t) { screen_put_cell(t, 5, 1, ' ', 3); },
         ""},
        {"a blank's background is sent", 0, 0, 0,
         [](terminal *t) { screen_put_cell(t, 5, 1, ' ', 0x08); },
         esc("[2;6H") + esc("[0;7m") + " " + esc("[0m") + home},
        {"controls", 0, 0, ISO_8859_1,
         [](terminal *t) {
             // Codes 5 and 127 become dots, 0x85 is a control in this charset and becomes a blank,
             // and 0xE9 is a letter and stays.
             screen_put_cell(t, 0, 0, 5, 7);
             screen_put_cell(t, 1, 0, 127, 7);
             screen_put_cell(t, 2, 0, 0x85, 7);
             screen_put_cell(t, 3, 0, 0xE9, 7);
         },
         esc("[0m") + ".. \xe9" + esc("[0m") + home},
        {"controls in frame cells", 0, 0, 0,
         [](terminal *t) {
             // Code 27 is the escape character; sent raw from a frame cell it would begin a
             // control sequence on the tty. Frame cells get the same dots as text.
             screen_put_cell(t, 0, 0, 27, ATTR_FRAME | 7);
             screen_put_cell(t, 1, 0, 10, ATTR_FRAME | 7);
         },
         esc("[0m") + ".." + esc("[0m") + home},
        {"frame cells wider than a byte", 0, 0, UTF8,
         [](terminal *t) {
             // Cut to one byte, 0x100 would be a zero byte and 0x11B an escape character, so both
             // are shown as a star instead.
             screen_put_cell(t, 0, 0, 0x100, ATTR_FRAME | 7);
             screen_put_cell(t, 1, 0, 0x11B, ATTR_FRAME | 7);
         },
         esc("[0m") + "**" + esc("[0m") + home},
        {"codepage glyphs in 0x80-0x9F stay", 0, 0, CP437,
         [](terminal *t) { screen_put_cell(t, 0, 0, 0x85, 7); },
         esc("[0m") + "\x85" + esc("[0m") + home},
        {"utf-8 character", 0, 0, UTF8,
         [](terminal *t) { screen_put_cell(t, 5, 1, 0x4E2D, 7); },
         esc("[2;6H") + esc("[0m") + "*\b\xe4\xb8\xad" + esc("[2;7H") + esc("[0m") + home},
        {"utf-8 with a transliteration", 0, 0, UTF8,
         [](terminal *t) { screen_put_cell(t, 5, 1, 0xE9, 7); },
         esc("[2;6H") + esc("[0m") + "e\b\xc3\xa9" + esc("[2;7H") + esc("[0m") + home},
        {"utf-8 at the right edge", 0, 0, UTF8,
         [](terminal *t) { screen_put_cell(t, 9, 1, 0x4E2D, 7); },
         esc("[2;10H") + esc("[0m") + "*" + esc("[2;10H") + "\xe4\xb8\xad" + esc("[2;11H") +
             esc("[0m") + home},
        {"utf-8 C1 controls are blanks", 0, 0, UTF8,
         [](terminal *t) { screen_put_cell(t, 0, 0, 0x9B, 7); },
         esc("[0m") + " " + esc("[0m") + home},
        {"the cursor moves alone", 0, 0, 0,
         [](terminal *t) { set_cursor_pos(t, 3, 2, 9, 2); },
         esc("[3;4H")},
        {"a block cursor takes the alternative", 0, 0, 0,
         [](terminal *t) {
             t->spec->block_cursor = 1;
             set_cursor_pos(t, 3, 2, 8, 2);
         },
         esc("[3;9H")},
        {"the bottom-right cell is never written", 0, 0, 0,
         [](terminal *t) { screen_put_cell(t, 9, 2, 'Z', 7); },
         ""},
    };
    for (const screen_case &c : cases) {
        SCOPED_TRACE(c.name);
        PipeTerminal pt;
        spec_for(pt, "case", c.frame_mode, c.colour, c.charset);
        // Sends the blank screen once and drops the bytes, so the next redraw holds the change
        // alone. The spec is set before this, as it decides how the cells are sent.
        pt.redraw();
        c.change(pt.term);
        EXPECT_EQ(pt.redraw(), c.want);
        // Some changes set further fields such as use_11m; freeing the spec keeps them out of the
        // next case, which uses the same name.
        free_term_specs();
    }
}

TEST(ScreenOutput, FreshScreenSendsEveryCellButTheLast)
{
    PipeTerminal pt(80, 25);
    screen_fill(pt.term, 0, 0, 80, 25, 'x', 7);
    std::string sent = pt.redraw();
    // 80 * 25 is 2000 cells and 1999 are sent: the bottom-right one is left out, because writing
    // it could scroll the screen.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'x'), 80 * 25 - 1);
    EXPECT_EQ(pt.redraw(), "");   // nothing changed, nothing sent
    EXPECT_EQ(sent.find('\0'), std::string::npos);
}

// With width and height 0 there is no cell to clamp a position to. Edits, text, frames and cursor
// moves must do nothing, reading a cell must give a blank, and a redraw must send nothing.
TEST(ScreenOutput, ScreenOfNoCellsIsSafe)
{
    PipeTerminal pt(0, 0);
    screen_put_cell(pt.term, 0, 0, 'x', 7);
    screen_fill(pt.term, -5, -5, 100, 100, 'x', 7);
    draw_frame(pt.term, 0, 0, 5, 5, 7, 1);
    screen_print_text(pt.term, 0, 0, 5, "hello", 7);
    set_cursor_pos(pt.term, 3, 3, 3, 3);
    screen_cell c = screen_cell_at(pt.term, 4, 4);
    EXPECT_EQ(c.character, ' ');
    EXPECT_EQ(pt.redraw(), "");
}

TEST(ScreenBuffer, EditsAreClippedAndKeepWhatTheySay)
{
    PipeTerminal pt(4, 2);
    // Starting at -1,-1 and 3 wide, the fill reaches columns 0 and 1 of the screen, so 1,1 is
    // filled and 2,0 stays blank.
    screen_fill(pt.term, -1, -1, 3, 10, '#', 0x12);
    EXPECT_EQ(screen_cell_at(pt.term, 1, 1).character, '#');
    EXPECT_EQ(screen_cell_at(pt.term, 2, 0).character, ' ');
    screen_put_cell(pt.term, 3, 0, 0xC4, ATTR_FRAME | 7);
    // Changing the attribute keeps the frame bit and replaces the colour. The call below does the
    // opposite: it takes a new character and frame setting and leaves the colour 0x21.
    screen_set_attr(pt.term, 3, 0, 0x21);
    EXPECT_EQ(screen_cell_at(pt.term, 3, 0).attribute, ATTR_FRAME | 0x21);
    screen_put_char_keep_colour(pt.term, 3, 0, 'q', 0);
    EXPECT_EQ(screen_cell_at(pt.term, 3, 0).character, 'q');
    EXPECT_EQ(screen_cell_at(pt.term, 3, 0).attribute, 0x21);
    EXPECT_EQ(screen_cell_at(pt.term, 99, -4).character, 'q');   // clamped to 3, 0
    // Runs that pass the right edge are cut there and do not go on in the next row. On this
    // screen, 4 wide, column 3 is the last one touched; of the three cells put below, a and b fit
    // and c is dropped.
    set_attr_run(pt.term, 2, 1, 5, 0x0C);
    EXPECT_EQ(screen_cell_at(pt.term, 3, 1).attribute, 0x0C);
    screen_cell run[3] = {{'a', 1}, {'b', 2}, {'c', 3}};
    screen_put_cells(pt.term, 2, 1, 3, run);
    EXPECT_EQ(screen_cell_at(pt.term, 3, 1).character, 'b');
    spec_for(pt, "utf", 0, 0, UTF8);
    screen_print_text(pt.term, 0, 0, 100, "\xc3\xa9z\xffq", 7);
    EXPECT_EQ(screen_cell_at(pt.term, 0, 0).character, 0xE9);
    EXPECT_EQ(screen_cell_at(pt.term, 1, 0).character, 'z');
    EXPECT_EQ(screen_cell_at(pt.term, 2, 0).character, ' ');   // a malformed byte ends it
    screen_print_text(pt.term, 0, 1, 2, "abc", 7);
    EXPECT_EQ(screen_cell_at(pt.term, 1, 1).character, 'b');
    // The limit of 2 counts characters, and this cell still holds the a put by screen_put_cells
    // above.
    EXPECT_EQ(screen_cell_at(pt.term, 2, 1).character, 'a');   // two characters, not three
    free_term_specs();
}

// A terminal emulator fed with what the screen output wrote. 8-bit output is turned
// into UTF-8 through the terminal's charset first, as a terminal of that charset shows it.
class Emulator {
public:
    // Without a charset the bytes are taken as UTF-8 and passed on unchanged. With one, the 128
    // high bytes are converted once here, and write() then looks each of them up.
    Emulator(int width, int height, const char *charset) : width_(width), height_(height)
    {
        vt_ = vterm_new(height, width);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        if (charset) {
            iconv_t cd = iconv_open("UTF-8", charset);
            for (int byte = 128; byte < 256; byte++) {
                char in = char(byte), out[8] = {};
                char *ip = &in, *op = out;
                size_t il = 1, ol = sizeof out;
                // Puts the converter back into its starting state, so that one byte's result does
                // not depend on the byte before it.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) out[0] = '?';
                // The buffer starts as zeros and the longest character is shorter than it, so the
                // text is always terminated.
                high_[byte - 128] = out;
            }
            iconv_close(cd);
        }
        eight_bit_ = charset != nullptr;
        // Makes the line-drawing set the second character set, which the SO byte then selects.
        // Without this, vt100 frames would show up as the letters l, q and k.
        write("\033)0");   // what the tty side sends at start
    }
    ~Emulator() { vterm_free(vt_); }
    void write(const std::string &bytes)
    {
        std::string in;
        for (unsigned char c : bytes) {
            if (eight_bit_ && c >= 128) in += high_[c - 128];
            else in += char(c);
        }
        vterm_input_write(vt_, in.data(), in.size());
    }
    VTermScreenCell cell(int x, int y) const
    {
        VTermScreenCell c;
        // The library takes the row first, so x and y swap places here.
        vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
        return c;
    }
    VTermPos cursor() const
    {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    // The code point that a byte of the charset shows.
    std::uint32_t glyph(int byte) const
    {
        if (byte < 128 || !eight_bit_) return std::uint32_t(byte);
        const std::string &u = high_[byte - 128];
        int used;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(u.data());
        if (p[0] < 0x80) return p[0];
        used = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : 2;
        // Decodes the stored UTF-8 by hand. Byte 0xB3 of code page 437 is stored as E2 94 82:
        // three bytes, so the mask is 0x0F and gives 2; then 2 * 64 + 0x14 = 0x94, and 0x94 * 64 +
        // 2 = 0x2502, the vertical line.
        std::uint32_t value = p[0] & (0x3F >> (used - 1));
        for (int i = 1; i < used; i++) value = (value << 6) | (p[i] & 0x3F);
        return value;
    }

private:
    VTerm *vt_;
    VTermScreen *screen_;
    int width_, height_;
    bool eight_bit_ = false;
    std::string high_[128];
};

// Ranks the eight colours from 0 to 7, with green counting 4, red 2 and blue 1. It decides which
// cells must be reversed on a monochrome terminal: colour 4 gives 1 and colour 2 gives 4, so 4 on
// 2 is reversed.
int brightness(int colour)
{
    return ((colour & 2) ? 4 : 0) + ((colour & 1) ? 2 : 0) + ((colour & 4) ? 1 : 0);
}

// One frame mode in the property test: the terminal's charset, the emulator's view of
// it, the characters and frame codes drawn.
struct emulated_mode {
    const char *name;
    int frame_mode;
    int charset;
    // Null means that the terminal gets UTF-8 and its bytes need no conversion.
    const char *emulator_charset;
    std::vector<int> characters;
    // May be empty, which keeps random_change from drawing frame cells in that mode.
    std::vector<int> frame_codes;
};

// The code point a frame code should show in each mode: the code page 437 glyph where
// the terminal has it, ASCII lines without frames.
std::uint32_t frame_glyph(const emulated_mode &mode, const Emulator &cp437, int code)
{
    // In the mode without frames, everything but the two straight lines is drawn as a plus sign.
    // Other modes should show the same glyph as code page 437, whatever bytes they send for it, so
    // a separate emulator of that charset supplies the answer.
    if (mode.frame_mode == 0) return code == 0xB3 ? '|' : code == 0xC4 ? '-' : '+';
    return cp437.glyph(code);
}

// The expected look of a text cell: codes 0 and 1 are blank and other controls are dots. 0x80 to
// 0x9F are blank where the charset has controls there; code pages 437 and KOI8-R have glyphs in
// that range, which must be shown.
std::uint32_t shown_character(const emulated_mode &mode, const Emulator &emulator, int c)
{
    if (c == 0 || c == 1) return ' ';
    if (c < 32 || c == 127) return '.';
    bool c1 = c >= 0x80 && c <= 0x9F;
    if (c1 && (mode.charset == UTF8 || mode.charset == ISO_8859_1)) return ' ';
    return emulator.glyph(c);
}

// Compares the emulator's screen with the terminal's own buffer, cell by cell, and then the two
// cursors. The step number in the messages tells which change of the fixed sequence went wrong.
void check_emulated_screen(const emulated_mode &mode, int colour, terminal *t,
                           const Emulator &emulator, const Emulator &cp437, int step)
{
    for (int y = 0; y < t->height; y++) {
        for (int x = 0; x < t->width; x++) {
            // This cell is never sent, so the emulator cannot know it.
            if (x == t->width - 1 && y == t->height - 1) continue;
            screen_cell want = t->screen[y * t->width + x];
            VTermScreenCell got = emulator.cell(x, y);
            // The emulator reports code 0 for a cell that has been erased and not written since;
            // it looks like a blank.
            std::uint32_t shown = got.chars[0] ? got.chars[0] : ' ';
            bool frame = want.attribute & ATTR_FRAME;
            std::uint32_t expected = frame ? frame_glyph(mode, cp437, want.character)
                                           : shown_character(mode, emulator, want.character);
            ASSERT_EQ(shown, expected) << "step " << step << " at " << x << "," << y;
            int a = want.attribute & 0x7F;
            int fg = a & 7, bg = (a >> 3) & 7;
            // Text in its own background colour would be invisible, so another foreground is
            // expected: black where the background contains green, otherwise white. Attribute 0
            // thus shows as 7 on 0, and 0x12, colour 2 on 2, as 0 on 2. Bold cells keep their
            // colours.
            if (!(a & ATTR_BOLD) && fg == bg) fg = (bg & 2) ? 0 : 7;
            bool blank = expected == ' ';
            if (colour) {
                ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.bg)) << "step " << step << " at " << x << "," << y;
                ASSERT_EQ(got.bg.indexed.idx, bg) << "step " << step << " at " << x << "," << y;
                if (blank) continue;   // a blank's foreground waits for something visible
                ASSERT_EQ(got.fg.indexed.idx, fg) << "step " << step << " at " << x << "," << y;
            } else {
                // A blank's reverse and bold settings are not compared here, because a change that
                // cannot be seen may wait until something visible is sent.
                if (blank) continue;
                ASSERT_EQ(got.attrs.reverse, brightness(fg) < brightness(bg) ? 1u : 0u)
                    << "step " << step << " at " << x << "," << y;
            }
            ASSERT_EQ(got.attrs.bold, (a & ATTR_BOLD) ? 1u : 0u) << "step " << step;
        }
    }
    VTermPos cursor = emulator.cursor();
    ASSERT_EQ(cursor.col, t->cursor_x) << "step " << step;
    ASSERT_EQ(cursor.row, t->cursor_y) << "step " << step;
}

// Makes one of seven kinds of edit, chosen by the generator. The numbers are reduced by remainder
// instead of a library distribution, whose results differ between implementations, so a failing
// step can be repeated with the same build. pick needs an n above 0.
void random_change(std::mt19937 &rng, terminal *t, const emulated_mode &mode)
{
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto character = [&] { return mode.characters[size_t(pick(int(mode.characters.size())))]; };
    auto attribute = [&] { return static_cast<unsigned char>(pick(128)); };
    int w = t->width, h = t->height;
    switch (pick(7)) {
    case 0:
        for (int i = pick(20); i >= 0; i--) screen_put_cell(t, pick(w), pick(h), character(), attribute());
        break;
    case 1:
        // The corner ranges from -2 to two cells past the screen's edge, so clipping is exercised
        // on all sides.
        screen_fill(t, pick(w + 4) - 2, pick(h + 4) - 2, pick(w), pick(h), character(), attribute());
        break;
    case 2:
        set_attr_run(t, pick(w), pick(h), pick(w), attribute());
        break;
    case 3:
        // An empty list must be skipped, as picking from it would divide by zero.
        if (!mode.frame_codes.empty()) {
            int code = mode.frame_codes[size_t(pick(int(mode.frame_codes.size())))];
            for (int i = pick(10); i >= 0; i--)
                screen_put_cell(t, pick(w), pick(h), code, ATTR_FRAME | attribute());
        }
        break;
    case 4:
        // Whole frames are drawn just in modes that list more than 20 codes, which here means the
        // two with 0xB0 to 0xDF, 48 codes. Modes with the shorter lists keep to single frame cells
        // taken from the list.
        if (mode.frame_codes.size() > 20) draw_frame(t, pick(w), pick(h), pick(w), pick(h), attribute(), pick(3));
        break;
    case 5:
        set_cursor_pos(t, pick(w), pick(h), 0, 0);
        break;
    case 6:
        screen_put_cell(t, pick(w), pick(h), ' ', attribute());
        break;
    }
}

std::vector<int> range_of(int first, int last)
{
    std::vector<int> out;
    for (int c = first; c <= last; c++) out.push_back(c);
    return out;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ScreenOutput, EmulatedScreenAlwaysShowsTheBuffer)
{
    // The extra spaces make blanks more frequent, since their delayed colours are where the sent
    // bytes and the buffer can most easily drift apart.
    const std::vector<int> ascii = joined({range_of(32, 126), {0, 1, 5, 127, ' ', ' ', ' '}});
    const std::vector<int> single_lines = {0xB3, 0xB4, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xD9, 0xDA};
    const std::vector<int> all_frames = range_of(0xB0, 0xDF);
    const std::vector<int> ascii_lines = {0xB3, 0xC4, 0xC5, 0xD9, 0xDA, 0xBF, 0xC0};
    const emulated_mode modes[] = {
        {"no frames", 0, ISO_8859_1, "ISO-8859-1", joined({ascii, range_of(0x80, 0xFF)}), ascii_lines},
        {"vt100 frames, utf-8", 1, UTF8, nullptr,
         joined({ascii, range_of(0x80, 0x9F), {0xE9, 0x3B1, 0x416, 0x20AC}}), single_lines},
        {"linux frames, cp437", 2, CP437, "CP437", joined({ascii, range_of(0x80, 0xAF)}), all_frames},
        {"koi8-r frames", 3, KOI8_R, "KOI8-R", joined({ascii, range_of(0x80, 0xFF)}), all_frames},
        {"freebsd frames", 4, ISO_8859_1, "ISO-8859-1", joined({ascii, range_of(0xA0, 0xFF)}), {}},
    };
    for (const emulated_mode &mode : modes) {
        for (int colour = 0; colour < 2; colour++) {
            SCOPED_TRACE(std::string(mode.name) + (colour ? ", colour" : ", monochrome"));
            PipeTerminal pt(-1);
            // The spec exists before the start record arrives, and the record names the same
            // terminal type. The emulator's 23 by 7 must match the size in that record.
            spec_for(pt, "emulated", mode.frame_mode, colour, mode.charset);
            Emulator emulator(23, 7, mode.emulator_charset);
            Emulator cp437(1, 1, "CP437");
            pt.feed(start_record(23, 7, "emulated", ""));
            // Each combination has its own fixed seed, so the ten runs differ from one another but
            // not from one day to the next.
            std::mt19937 rng(unsigned(mode.frame_mode * 2 + colour));
            for (int step = 0; step < 300; step++) {
                random_change(rng, pt.term, mode);
                std::string sent = pt.redraw();
                ASSERT_EQ(sent.find('\0'), std::string::npos);
                // The emulator is never reset within a run, so a wrong assumption about colour,
                // font or cursor left by one redraw shows in a later step.
                emulator.write(sent);
                check_emulated_screen(mode, colour, pt.term, emulator, cp437, step);
                // An ASSERT in a helper function ends that helper alone; the loop has to look for
                // the failure itself.
                if (HasFatalFailure()) return;
            }
        }
    }
    free_term_specs();
}

// The event stream and the window stack.

TEST(TerminalInput, StartRecordWaitsUntilComplete)
{
    PipeTerminal pt(-1);
    std::string data = "session data";
    std::string record = start_record(30, 10, "xterm", data);
    std::vector<std::string> seen;
    window_hook = [&](window *, terminal_event *event) {
        if (event->type != EVENT_START) return;
        const char *at = reinterpret_cast<const char *>(event->b);
        std::int32_t length;
        memcpy(&length, at, 4);
        seen.push_back(std::string(at + 4, size_t(length)));
    };
    // The first cut falls inside the terminal name, 4 bytes after the event. The second comes at
    // byte 320, 8 bytes into the 12 bytes of data, so the complete header has arrived and the
    // terminal must still wait.
    pt.feed(record.substr(0, 20));
    EXPECT_TRUE(event_log.empty());
    pt.feed(record.substr(20, 300));
    EXPECT_TRUE(event_log.empty());
    pt.feed(record.substr(320));
    ASSERT_EQ(event_log, std::vector<std::string>{"root 0 30 10 0"});
    EXPECT_EQ(seen, std::vector<std::string>{data});
    EXPECT_STREQ(pt.term->type_name, "xterm");
    EXPECT_EQ(pt.term->width, 30);
    // Starting sends an erase and a move to the corner, and nothing else until something is drawn.
    EXPECT_EQ(pt.output(), "\033[2J\033[1;1H");
}

TEST(TerminalInput, RefusesBadStreams)
{
    // The first stream gets its length overwritten at byte 308 with four 0xff bytes, which is -1.
    // The second announces one byte more than the cap of 1048576 and sends none of them, so it
    // must be refused on the number alone instead of waiting for data.
    struct bad_stream {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"negative start data", start_record(10, 3, "x", "", -1).replace(308, 4, std::string("\xff\xff\xff\xff", 4))},
        {"start data above the cap", start_record(10, 3, "x", "", (1 << 20) + 1)},
        {"start with a negative size", start_record(-1, 3, "x", "")},
        {"unknown event type", start_record(10, 3, "x", "") + wire_event(9, 0, 0)},
        {"close", start_record(10, 3, "x", "") + wire_event(EVENT_CLOSE, 0, 0)},
    };
    for (const bad_stream &c : cases) {
        SCOPED_TRACE(c.name);
        PipeTerminal pt(-1);
        pt.feed(c.bytes);
        EXPECT_FALSE(pt.alive());
        // Type 5 is the close event: however the stream was bad, the root window is told before
        // the terminal goes.
        EXPECT_EQ(event_log.back().substr(0, 6), "root 5");
        EXPECT_EQ(leave_event_loop, 1);
    }
}

TEST(TerminalInput, EndOfStreamDestroysTheTerminal)
{
    PipeTerminal pt;
    pt.close_stream();
    // Called directly, as feed() would first write to the closed pipe. The end of the stream
    // counts as the terminal's end, and the root gets its close event.
    handle_terminal_input(pt.term);
    EXPECT_FALSE(pt.alive());
    EXPECT_EQ(event_log.back(), "root 5 0 0 1");
}

// A negative size is dropped; a tty of more cells than a screen holds is used up to
// that many, in whole rows of its width while they fit.
TEST(TerminalInput, NegativeSizesAreDroppedAndHugeOnesClamped)
{
    // The limit is 1048576 cells. At 2000 columns 524 rows fit, and at 65536 columns 16. When not
    // even one row fits, the width itself is cut and one row is left. The product 0x10000 *
    // 0x10000 is 4294967296, which overflows an int, so it cannot be compared with the limit as
    // one.
    struct {
        int width, height;
        const char *seen;   // what the root window is told, or "" when dropped
    } cases[] = {
        {-1,      5,       ""},
        {7,       -2,      ""},
        {2000,    1000,    "root 4 2000 524 0"},
        {0x10000, 0x10000, "root 4 65536 16 0"},
        {3000000, 2,       "root 4 1048576 1 0"},
        {1,       1,       "root 4 1 1 0"},
        {12,      4,       "root 4 12 4 0"},
    };
    PipeTerminal pt;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        event_log.clear();
        pt.feed(wire_event(EVENT_RESIZE, c.width, c.height));
        std::vector<std::string> want;
        if (*c.seen) want.push_back(c.seen);
        EXPECT_EQ(event_log, want);
        EXPECT_LE(pt.term->width * pt.term->height, 1 << 20);
    }
    EXPECT_EQ(pt.term->width, 12);
}

TEST(TerminalInput, KeysReachTheRightWindow)
{
    PipeTerminal pt;
    push_window(pt.term, logging_handler, dup_string("dialog"));
    event_log.clear();
    std::vector<std::intptr_t> buttons;
    window_hook = [&](window *, terminal_event *event) {
        if (event->type == EVENT_MOUSE) buttons.push_back(event->b);
    };
    // All four events arrive in one write. The plain key and the mouse go to the top window and
    // Ctrl-C goes to the root. Ctrl-L reaches no window as a key: it gives redraw events, type 3,
    // from the root upwards.
    pt.feed(wire_event(EVENT_KEY, 'a', 0) + wire_event(EVENT_KEY, KEY_CTRL_C, 0) +
            wire_event(EVENT_MOUSE, 3, 1, B_RELEASE) + wire_event(EVENT_KEY, 'L', KBD_CTRL));
    window_hook = nullptr;
    EXPECT_EQ(buttons, std::vector<std::intptr_t>{B_RELEASE});
    EXPECT_EQ(event_log, (std::vector<std::string>{
                             "dialog 1 97 0 0",
                             "root 1 -512 0 0",
                             "dialog 2 3 1 0",
                             "root 3 10 3 0",
                             "dialog 3 10 3 0",
                         }));
    // The opening erase was dropped by the constructor, so this one comes from Ctrl-L.
    EXPECT_EQ(pt.output(), "\033[2J\033[1;1H");
}

TEST(TerminalInput, Utf8KeysAreAssembled)
{
    PipeTerminal pt;
    spec_for(pt, "utf", 0, 0, UTF8);
    event_log.clear();
    // The bytes C3 A9 join to 233, and E2 82 AC to 8192 + 128 + 44 = 8364. The lone A9 has no
    // beginning and is dropped. KEY_UP is no byte of a character and passes through as -262. F0
    // begins a character that the b cuts short; the beginning is thrown away and the b still
    // arrives.
    for (int key : {0xC3, 0xA9, int('a'), 0xA9, 0xE2, 0x82, 0xAC, int(KEY_UP), 0xF0, int('b')})
        pt.feed(wire_event(EVENT_KEY, key, 0));
    EXPECT_EQ(event_log, (std::vector<std::string>{
                             "root 1 233 0 0",
                             "root 1 97 0 0",
                             "root 1 8364 0 0",
                             "root 1 -262 0 0",
                             "root 1 98 0 0",
                         }));
    free_term_specs();
}

TEST(WindowStack, WindowsGetTheirEventsInStackOrder)
{
    PipeTerminal pt;
    window *root = root_window(pt.term);
    push_window(pt.term, logging_handler, dup_string("menu"));
    window *menu = top_window(pt.term);
    push_window(pt.term, logging_handler, dup_string("dialog"));
    window *dialog = top_window(pt.term);
    // Puts the window directly above menu and leaves dialog on top. The list runs from the top
    // down, so the entry after dialog and the one before menu must be the same window.
    push_window_at(pt.term, logging_handler, dup_string("middle"), menu);
    EXPECT_EQ(top_window(pt.term), dialog);
    EXPECT_EQ(list_item<window>(dialog->link.next)->data, list_item<window>(menu->link.prev)->data);
    EXPECT_EQ(event_log.back(), "middle 0 10 3 0");
    event_log.clear();

    remove_window(menu);   // the rest is repainted from the root up
    EXPECT_EQ(event_log, (std::vector<std::string>{
                             "menu 5 0 0 1",
                             "root 3 10 3 0",
                             "middle 3 10 3 0",
                             "dialog 3 10 3 0",
                         }));
    event_log.clear();
    terminal_event key = {EVENT_KEY, 'x', 0, 0};
    // Closes the dialog and then gives the key to the window that is now on top, middle. The last
    // field of its line is 1, marking an event passed on instead of one that came from the stream.
    remove_window_forward(dialog, &key);
    EXPECT_EQ(event_log.front(), "dialog 5 0 0 1");
    EXPECT_EQ(event_log.back(), "middle 1 120 0 1");
    EXPECT_EQ(root_window(pt.term), root);
}

TEST(WindowStack, PaintingRedrawsExactlyTheWindowsAbove)
{
    PipeTerminal pt;
    push_window(pt.term, logging_handler, dup_string("a"));
    push_window(pt.term, logging_handler, dup_string("b"));
    event_log.clear();
    int painted = 0;
    auto paint = [](terminal *, void *count) { ++*static_cast<int *>(count); };
    // On a text terminal painting is not cut around other windows, so those above are redrawn
    // afterwards, from the bottom up. Painting the top window redraws none.
    paint_window(root_window(pt.term), paint, &painted);
    EXPECT_EQ(event_log, (std::vector<std::string>{"a 3 10 3 0", "b 3 10 3 0"}));
    event_log.clear();
    paint_window(top_window(pt.term), paint, &painted);
    EXPECT_TRUE(event_log.empty());
    EXPECT_EQ(painted, 2);
    // Just the windows under the given one are told, beginning with the root.
    redraw_below_window(top_window(pt.term));
    EXPECT_EQ(event_log, (std::vector<std::string>{"root 3 10 3 0", "a 3 10 3 0"}));
    // A window that paints while a redraw is delivered does not start another.
    event_log.clear();
    window_hook = [&](window *w, terminal_event *event) {
        // Without that rule the root's painting would redraw a and b in the middle of the pass,
        // and each would be told more than once.
        if (event->type == EVENT_REDRAW) paint_window(w, paint, &painted);
    };
    full_redraw(pt.term);
    EXPECT_EQ(event_log, (std::vector<std::string>{"root 3 10 3 0", "a 3 10 3 0", "b 3 10 3 0"}));
}

TEST(WindowStack, CallbackWindowPassesTheKeyOn)
{
    PipeTerminal pt;
    set_window_position(root_window(pt.term), 4, 2);
    int calls = 0;
    // The window takes its position from the window below it, 4,2. The lambda captures nothing, so
    // it can be passed as a plain function pointer, with the counter going in as data.
    push_callback_window(pt.term, [](void *count) { ++*static_cast<int *>(count); }, &calls);
    window *cb = top_window(pt.term);
    EXPECT_EQ(cb->x, 4);
    EXPECT_EQ(cb->y, 2);
    event_log.clear();
    // A key removes the callback window, which calls the function, and then goes on to the root
    // with the forward mark set. Removing the window without a key calls the function as well,
    // hence the count of 2 at the end.
    pt.feed(wire_event(EVENT_KEY, 'q', 0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(top_window(pt.term), root_window(pt.term));
    EXPECT_EQ(event_log.back(), "root 1 113 0 1");
    push_callback_window(pt.term, [](void *count) { ++*static_cast<int *>(count); }, &calls);
    remove_window(top_window(pt.term));
    EXPECT_EQ(calls, 2);
}

TEST(Terminals, RedrawAllErasesAndResendsEverything)
{
    PipeTerminal pt(6, 2);
    screen_fill(pt.term, 0, 0, 6, 2, 'x', 7);
    pt.redraw();
    event_log.clear();
    redraw_all_terminals();
    EXPECT_EQ(event_log, std::vector<std::string>{"root 4 6 2 0"});
    EXPECT_EQ(pt.output(), "\033[2J\033[1;1H");
    screen_fill(pt.term, 0, 0, 6, 2, 'x', 7);   // what the root window paints again
    std::string sent = pt.redraw();
    // The cells hold the same x as before, yet 11 of 12 are sent again: after the erase the
    // terminal must not take the old contents as still shown.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'x'), 6 * 2 - 1);
}

// Closing the master's own terminal while a relay's terminal remains: the process that
// the shell waits for ends at once, and a child goes on serving the relay.
TEST(Terminals, MasterTtyDetachesWhileARelayRemains)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Empties the stdio buffers before the fork, or the child could write the parent's pending
    // output a second time.
    fflush(nullptr);
    pid_t shell_child = fork();
    if (shell_child == 0) {
        int screen[2], master_events[2], relay[2];
        if (pipe(screen) || pipe(master_events) || pipe(relay)) _exit(1);
        // The child's standard output becomes a pipe, so the terminal's bytes stay out of the
        // test's output.
        dup2(screen[1], 1);
        terminal *master = new_text_terminal(master_events[0], 1, logging_handler);
        new_text_terminal(relay[0], relay[1], logging_handler);
        pid_t before = getpid();
        // The process that calls this ends inside it, and a forked child returns from it. The
        // process number taken before shows the difference.
        destroy_terminal(master);
        // Only the detached child gets here.
        int facts[2] = {getpid() != before, list_size(terminals)};
        if (write(report[1], facts, sizeof facts) != sizeof facts) _exit(1);
        _exit(0);
    }
    close(report[1]);
    int status = -1;
    // Sees the end of the first process, while the detached child may still be running. The read
    // below waits for that child's report; the write end was closed above so that the read also
    // ends if no report comes.
    ASSERT_EQ(waitpid(shell_child, &status, 0), shell_child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    int facts[2] = {};
    EXPECT_EQ(read_all(report[0], facts, sizeof facts), int(sizeof facts));
    EXPECT_EQ(facts[0], 1);   // another process
    EXPECT_EQ(facts[1], 1);   // the relay's terminal
    close(report[0]);
}

TEST(TermSpecs, NamesMatchIgnoringCase)
{
    PipeTerminal pt(10, 3, "xterm");
    EXPECT_EQ(pt.term->spec, &default_term_spec);
    // Making a spec binds the terminals already open under that name, in any case of letters,
    // without a further call. Freeing the specs must send them back to the default, or they would
    // point at freed memory.
    term_spec *spec = find_term_spec("XTERM");
    spec->colour = 1;
    EXPECT_EQ(pt.term->spec, spec);
    EXPECT_EQ(find_term_spec("xTeRm"), spec);
    term_spec *long_name = find_term_spec("a-terminal-name-longer-than-thirty-one-chars");
    // The name field holds 31 characters and a terminator; longer names are cut.
    EXPECT_EQ(strlen(long_name->name), 31u);
    free_term_specs();
    EXPECT_EQ(pt.term->spec, &default_term_spec);
}

TEST(Rects, SubtractLeavesTheRest)
{
    rect_set *set = rect_set_new();
    rect_set_add(&set, {0, 10, 0, 10});
    rect_set_add(&set, {0, 0, 5, 9});   // empty: ignored
    // Cutting a 3 by 2 hole out of the middle of a 10 by 10 square leaves four pieces with 94
    // cells in all.
    rect_set_subtract(&set, {3, 6, 2, 4});
    long area = 0;
    // The loop covers the capacity, not the used count, and skips empty slots, as these may lie
    // between the filled ones.
    for (int i = 0; i < set->capacity; i++) {
        const rect &r = set->slots[i];
        if (!rect_is_nonempty(r)) continue;
        EXPECT_FALSE(rects_intersect(r, {3, 6, 2, 4}));
        area += long(r.x2 - r.x1) * (r.y2 - r.y1);
    }
    EXPECT_EQ(area, 100 - 6);
    EXPECT_EQ(set->used, 4);
    // Four pieces and 20 more need at least 24 slots. The set's address is passed so that growing
    // can replace the block; pointers into the old one must not be kept.
    for (int i = 0; i < 20; i++) rect_set_add(&set, {i, i + 1, 50, 51});
    EXPECT_GE(set->capacity, 24);
    mem_free(set);
    // An empty rectangle adds nothing: the result begins at 1, not at the empty one's 0.
    rect u = rect_union({0, 0, 0, 0}, {1, 2, 3, 4});
    EXPECT_EQ(u.x1, 1);
    EXPECT_EQ(u.y2, 4);
}

}  // namespace

// The master's own tty as the program serves it: the tty side on descriptors 0 and 1
// writes events into an internal pipe, and a text terminal reads them and draws on 1.
// Its root window paints a frame, its size, how often it was painted and the last key.
// The tests below run it in a tmux pane and on pipes.
namespace served {

terminal *first;
int redraws;
int last_key;

// A key repaints with its code as the last key, and other events except the close count as a
// repaint. Both end up in the text on the screen, so the tests can wait for an exact state such as
// "size 80x25 redraws 2".
void paint_root(window *w, terminal_event *event, int)
{
    terminal *t = w->term;
    if (event->type == EVENT_KEY) last_key = event->x;
    else if (event->type != EVENT_CLOSE) redraws++;
    else return;
    screen_fill(t, 0, 0, t->width, t->height, ' ', 7);
    draw_frame(t, 0, 0, t->width, t->height, 7, 1);
    std::string text = "size " + std::to_string(t->width) + "x" + std::to_string(t->height) +
                       " redraws " + std::to_string(redraws) + " key " + std::to_string(last_key);
    screen_print_text(t, 2, 1, int(text.size()), text.c_str(), 0x47);
    set_cursor_pos(t, 2, 2, 2, 2);
}

void start() { first = serve_own_tty(paint_root); }

}  // namespace served

// The DISABLED_ prefix keeps this out of ordinary runs. The tests below start the program again
// with this one test chosen and serve the tty from there.
TEST(ServedTty, DISABLED_Serve)
{
    // Written before the event loop starts, since the test needs the number to send the hangup
    // signal.
    if (const char *pid_file = getenv("NORFA_TEST_PID_FILE")) {
        FILE *f = fopen(pid_file, "w");
        fprintf(f, "%d\n", int(getpid()));
        fclose(f);
    }
    run_event_loop(served::start);
}

const char *const serve_arguments =
    " --gtest_filter=ServedTty.DISABLED_Serve --gtest_also_run_disabled_tests";

// A tmux pane of 80x25 that records `stty -g` before and after the served tty runs in it.
class TmuxPane : public tmux_pane {
public:
    TmuxPane()
    {
        // The file done is made after the second stty call, so once it appears, both settings can
        // be read. The error output goes to a file, where it cannot disturb the screen under test.
        start(80, 25,
              "stty -g > " + dir + "/before\n"
              "NORFA_TEST_PID_FILE=" + dir + "/pid ASAN_OPTIONS=detect_leaks=0 " +
                  test_program_path() + serve_arguments + " 2>" + dir + "/stderr\n"
              "stty -g > " + dir + "/after\n"
              "touch " + dir + "/done\n"
              "sleep 60\n");
    }
};

TEST(ServedTty, TakesTheScreenRepaintsResizesAndGivesTheTtyBack)
{
    TmuxPane pane;
    ASSERT_TRUE(pane.shows("size 80x25 redraws 1")) << pane.screen();
    std::string first = pane.screen();
    EXPECT_EQ(first.substr(0, 80), "+" + std::string(78, '-') + "+");

    // Ctrl-L raises the repaint count from 1 to 2 and leaves the last key alone; q then arrives as
    // code 113.
    pane.tmux("send-keys -t t C-l");
    ASSERT_TRUE(pane.shows("size 80x25 redraws 2")) << pane.screen();
    pane.tmux("send-keys -t t q");
    ASSERT_TRUE(pane.shows("key 113")) << pane.screen();

    pane.tmux("resize-window -t t -x 100 -y 30");
    ASSERT_TRUE(pane.shows("size 100x30")) << pane.screen();
    std::string resized = pane.screen();
    // The captured screen ends with a line break, so the search starts before it to find where the
    // last row begins.
    size_t last_line = resized.rfind('\n', resized.size() - 2);
    // The bottom-right cell is never written: that could scroll the screen.
    EXPECT_EQ(resized.substr(last_line + 1), "+" + std::string(98, '-') + "\n");

    ASSERT_TRUE(pane.file_appears("pid"));
    int pid = atoi(read_file(pane.dir + "/pid").c_str());
    ASSERT_GT(pid, 0);
    // The hangup ends the event loop, and the shell script then goes on to record the tty
    // settings.
    kill(pid, SIGHUP);
    ASSERT_TRUE(pane.file_appears("done")) << read_file(pane.dir + "/stderr");
    EXPECT_EQ(read_file(pane.dir + "/after"), read_file(pane.dir + "/before"));
    // Two empty files would be equal as well, so this shows that the settings were really
    // recorded.
    EXPECT_FALSE(read_file(pane.dir + "/before").empty());
}

TEST(ServedTty, OnPipesTheOutputIsTheSameEveryRun)
{
    // A pipe has no size, so COLUMNS and LINES supply it. The octal 014 is Ctrl-L, which gives the
    // second redraw, and the c after it is the last key, 99.
    std::string command = "printf 'ab\\014c' | COLUMNS=30 LINES=6 ASAN_OPTIONS=detect_leaks=0 " +
                          test_program_path() + serve_arguments + " 2>/dev/null";
    std::string first = run_command(command);
    // gtest's own lines are around the screen bytes; both runs print the same ones.
    EXPECT_NE(first.find("size 30x6 redraws 2 key 99"), std::string::npos);
    EXPECT_NE(first.find("\033[2J\033[1;1H"), std::string::npos);
    for (int run = 0; run < 3; run++) {
        std::string again = run_command(command);
        // The comparison runs from the first sequence the tty side sends to the one that turns the
        // mouse off, which leaves out the test framework's own lines.
        size_t a = first.find("\033)0"), b = again.find("\033)0");
        ASSERT_NE(b, std::string::npos);
        size_t end_a = first.find("\033[?1000l"), end_b = again.find("\033[?1000l");
        EXPECT_EQ(again.substr(b, end_b - b), first.substr(a, end_a - a));
    }
}
