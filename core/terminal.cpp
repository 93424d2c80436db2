// core/terminal.cpp: terminals, their window stacks, the term specs, and the text
// screen buffer with its differential output to the tty.
#include "core/terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "core/error.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/startup.h"
#include "graphics/drivers.h"
#include "html/charsets.h"

// Keeps the terminals and their window stacks, turning input into window events and drawings into
// output. For a text terminal, handle_terminal_input gathers bytes in input_queue,
// dispatch_queued_event hands each event to the root or top window, and the windows draw into the
// cell buffer screen. redraw_screen later compares that buffer with last_screen and sends the
// differences through terminal_write. A graphics terminal has no cells: its windows paint through
// the driver, and areas to repaint collect in pending_redraw until a bottom half runs. A window
// handler may destroy its own terminal, so loops that call handlers check terminal_alive before
// they touch the terminal again.
list_link terminals = LIST_HEAD_INIT(terminals);
// Serves each text terminal whose type name matches no entry of term_specs, and is the template
// find_term_spec copies for a new entry.
term_spec default_term_spec;
// The list owns its specs while terminals hold bare pointers into it, so whoever frees entries
// must first or at once point the terminals elsewhere, as free_term_specs does.
list_link term_specs = LIST_HEAD_INIT(term_specs);

namespace {

// Ids start at 1: 0 stands for no terminal where requests remember who asked.
int next_terminal_id = 1;
int next_graphics_terminal_id = 1;

// The room added to the input queue for one read. A longer start record is therefore collected
// over several calls of handle_terminal_input.
constexpr int INPUT_READ_SIZE = 64;
// Screens are used up to this many cells: a larger tty shows the windows in its top
// rows (or left columns), and the rest stays blank.
constexpr int MAX_SCREEN_CELLS = 1 << 20;
// Slots a rect_set starts with and gains each time it is full.
constexpr int RECT_SET_STEP = 8;

bool charset_is_utf8(int codepage) { return codepage == utf8_cp_index; }

// Whether byte, 0x80-0x9F, would reach the tty as a C1 control: it has no glyph in the
// codepage (ISO 8859 and ASCII terminals), or it is UTF-8's U+0080-U+009F.
bool is_c1_control(int codepage, int byte)
{
    // The caller passes nothing outside 0x80-0x9F, and in UTF-8 those code points are exactly the
    // C1 controls, so no lookup is needed.
    if (charset_is_utf8(codepage)) return true;
    int code_point = cp_char_to_unicode(byte, codepage);
    return code_point < 0 || (code_point >= 0x80 && code_point <= 0x9F);
}

// The 7-bit stand-in sent before a UTF-8 character, for terminals that show only
// ASCII: its transliteration when that is one printable character, else "*".
char ascii_substitute(int code_point)
{
    const char *text = unicode_to_cp_text(code_point, 0, 1);
    if (text && text[0] >= 32 && text[0] < 127 && !text[1]) return text[0];
    return '*';
}

// Frame translation tables, indexed by box-drawing code - 0xB0.
constexpr int FRAME_FIRST = 0xB0;
// Covers the codes 0xB0 to 0xDF. Code c uses entry c - 0xB0, so 0xC4 reads entry 20 of whichever
// table applies.
constexpr int FRAME_COUNT = 48;
using frame_table = unsigned char[FRAME_COUNT];
constexpr frame_table no_frames = {
    0x20, 0x20, 0x20, 0x7c, 0x7c, 0x7c, 0x7c, 0x2b, 0x2b, 0x7c, 0x7c, 0x2b, 0x2b, 0x2b, 0x2b, 0x2b,
    0x2b, 0x2d, 0x2d, 0x7c, 0x2d, 0x2b, 0x7c, 0x7c, 0x2b, 0x2b, 0x2d, 0x2d, 0x7c, 0x2d, 0x2b, 0x2d,
    0x2d, 0x2d, 0x2d, 0x2b, 0x2b, 0x2b, 0x2b, 0x2b, 0x2b, 0x2b, 0x2b, 0x20, 0x20, 0x20, 0x20, 0x20,
};
constexpr frame_table vt100_frames = {
    0x61, 0x61, 0x61, 0x78, 0x75, 0x75, 0x75, 0x6b, 0x6b, 0x75, 0x78, 0x6b, 0x6a, 0x6a, 0x6a, 0x6b,
    0x6d, 0x76, 0x77, 0x74, 0x71, 0x6e, 0x74, 0x74, 0x6d, 0x6c, 0x76, 0x77, 0x74, 0x71, 0x6e, 0x76,
    0x76, 0x77, 0x77, 0x6d, 0x6d, 0x6c, 0x6c, 0x6e, 0x6e, 0x6a, 0x6c, 0x61, 0x20, 0x20, 0x20, 0x20,
};
constexpr frame_table koi8r_frames = {
    0x90, 0x91, 0x92, 0x81, 0x87, 0xb2, 0xb4, 0xa7, 0xa6, 0xb5, 0xa1, 0xa8, 0xae, 0xad, 0xac, 0x83,
    0x84, 0x89, 0x88, 0x86, 0x80, 0x8a, 0xaf, 0xb0, 0xab, 0xa5, 0xbb, 0xb8, 0xb1, 0xa0, 0xbe, 0xb9,
    0xba, 0xb6, 0xb7, 0xaa, 0xa9, 0xa2, 0xa4, 0xbd, 0xbc, 0x85, 0x82, 0x8d, 0x8c, 0x8e, 0x8f, 0x8b,
};
constexpr frame_table freebsd_frames = {
    0x82, 0x8a, 0x80, 0x99, 0x96, 0x96, 0x96, 0x8c, 0x8c, 0x96, 0x99, 0x8c, 0x8b, 0x8b, 0x8b, 0x8c,
    0x8e, 0x97, 0x98, 0x95, 0x92, 0x8f, 0x95, 0x95, 0x8e, 0x8d, 0x97, 0x98, 0x95, 0x92, 0x8f, 0x97,
    0x97, 0x98, 0x98, 0x8e, 0x8e, 0x8d, 0x8d, 0x8f, 0x8f, 0x8b, 0x8d, 0x80, 0x80, 0x80, 0x80, 0x80,
};
// cp850/852 terminals lack some of the codes; 0 keeps the code.
constexpr frame_table restrict_852_frames = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xb3, 0xba, 0xba, 0xcd, 0x00, 0x00, 0x00, 0x00, 0xba, 0xcd, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xb3, 0xba, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xcd,
    0xc4, 0xcd, 0xc4, 0xba, 0xcd, 0xcd, 0xba, 0xba, 0xb3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// The numbers are what a term spec stores in its frame_mode field, which send_frame_state casts to
// this type, so renumbering them would change the meaning of stored specs.
enum frame_mode { FRAMES_NONE = 0, FRAMES_VT100 = 1, FRAMES_LINUX = 2, FRAMES_KOI8R = 3,
                  FRAMES_FREEBSD = 4 };

// top-left, top-right, bottom-left, bottom-right, vertical, horizontal
constexpr unsigned char single_frame[6] = {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4};
// draw_frame takes this set for a kind of 2 or more. Both sets must keep the same order, since the
// corners and edges are picked by index.
constexpr unsigned char double_frame[6] = {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD};

const char SHIFT_OUT = 0x0E;
const char SHIFT_IN = 0x0F;

// Guards every lookup in the frame tables: they have no entry for a character outside this range.
bool is_frame_code(int character)
{
    return character >= FRAME_FIRST && character < FRAME_FIRST + FRAME_COUNT;
}

// Also false when the terminal has no buffer, so a writer that asks here needs no separate test
// for a screen of zero cells.
bool inside(const terminal *t, int x, int y)
{
    return t->screen && x >= 0 && y >= 0 && x < t->width && y < t->height;
}

// Rows lie one after another: with width 80, x 5 and y 2 give index 165. Nothing is checked here,
// so the caller must have made sure that the position is inside.
screen_cell &cell(terminal *t, int x, int y)
{
    return t->screen[y * t->width + x];
}

// The state of one redraw_screen pass: the bytes, where the tty's cursor stands, and
// what attribute and frame state it is in (-1: unknown).
struct screen_writer {
    terminal *term;
    char *out;
    int length;
    // Counted from 0. After a cell in the last column it equals the width, which matches no
    // column, so the next cell drawn needs a move.
    int x;
    int y;
    // Holds the attribute as sent, after the contrast change in send_attribute, so that equal
    // results are recognised.
    int attribute;
    int in_frames;
};

// The tty counts rows and columns from 1, hence the additions. The tracked position in w stays as
// it was: a caller that goes on drawing has to set it, as send_cell does.
void append_move(screen_writer &w, int x, int y)
{
    gstr_append(&w.out, &w.length, "\033[");
    gstr_append_number(&w.out, &w.length, y + 1);
    gstr_append_char(&w.out, &w.length, ';');
    gstr_append_number(&w.out, &w.length, x + 1);
    gstr_append_char(&w.out, &w.length, 'H');
}

// The 3-bit colour's brightness: green counts most, then red, then blue.
int brightness(int colour)
{
    // The weights 4, 2 and 1 keep the order strict: red with blue (5) gives 3 and is still darker
    // than green alone (2), which gives 4.
    return ((colour & 2) ? 4 : 0) + ((colour & 1) ? 2 : 0) + ((colour & 4) ? 1 : 0);
}

// Brings the tty to the wanted attribute, and sends nothing when it is already there.
void send_attribute(screen_writer &w, int attribute)
{
    // The top bit is dropped because line drawing is handled apart, in send_frame_state. Of the
    // rest, bits 0-2 are the foreground and bits 3-5 the background: 0x17 is foreground 7 on
    // background 2.
    int a = attribute & 0x7F;
    int foreground = a & 7;
    int background = (a >> 3) & 7;
    // Unreadable text (foreground equal to background) gets a contrasting colour.
    if (!(a & ATTR_BOLD) && foreground == background) {
        // A background with the green bit is bright, so it gets black text, any other gets white:
        // 0 on 0 becomes 7 on 0, and 2 on 2 becomes 0 on 2.
        foreground = (background & 2) ? 0 : 7;
        a = (a & ~7) | foreground;
    }
    // Compared after the contrast change, so two attributes that end up looking the same cost no
    // bytes.
    if (a == w.attribute) return;
    w.attribute = a;
    // The leading 0 resets everything, so bold or reverse left from the cell before needs no
    // switching off.
    gstr_append(&w.out, &w.length, "\033[0");
    if (w.term->spec->colour) {
        gstr_append(&w.out, &w.length, ";3");
        gstr_append_char(&w.out, &w.length, static_cast<unsigned char>('0' + foreground));
        gstr_append(&w.out, &w.length, ";4");
        gstr_append_char(&w.out, &w.length, static_cast<unsigned char>('0' + background));
    } else if (brightness(foreground) < brightness(background)) {
        // Without colour, text darker than its background is shown in reverse: 0 on 7 is reversed,
        // 7 on 0 is not.
        gstr_append(&w.out, &w.length, ";7");
    }
    if (a & ATTR_BOLD) gstr_append(&w.out, &w.length, ";1");
    gstr_append_char(&w.out, &w.length, 'm');
}

// Switches the tty into or out of its line-drawing set, and translates a frame code
// into what this kind of terminal shows for it.
int send_frame_state(screen_writer &w, bool frame, int character)
{
    const term_spec *spec = w.term->spec;
    // A frame cell may still hold an ordinary character, such as the '*' that send_cell puts in
    // for a wide one. That goes out untranslated.
    bool translatable = frame && is_frame_code(character);
    switch (static_cast<frame_mode>(spec->frame_mode)) {
    case FRAMES_VT100:
        // in_frames starts as -1, which equals neither state, so the first cell of a pass sends a
        // shift whatever the tty was left in.
        if (w.in_frames != int(frame)) gstr_append_char(&w.out, &w.length, frame ? SHIFT_OUT : SHIFT_IN);
        w.in_frames = frame;
        return translatable ? vt100_frames[character - FRAME_FIRST] : character;
    case FRAMES_LINUX:
        // The font switch goes out only to terminals marked for it; the others get the raw codes
        // without one.
        if (spec->use_11m && w.in_frames != int(frame))
            gstr_append(&w.out, &w.length, frame ? "\033[11m" : "\033[10m");
        w.in_frames = frame;
        if (translatable && spec->restrict_852 && restrict_852_frames[character - FRAME_FIRST])
            return restrict_852_frames[character - FRAME_FIRST];
        return character;
    case FRAMES_NONE:
        return translatable ? no_frames[character - FRAME_FIRST] : character;
    case FRAMES_KOI8R:
        return translatable ? koi8r_frames[character - FRAME_FIRST] : character;
    case FRAMES_FREEBSD:
        return translatable ? freebsd_frames[character - FRAME_FIRST] : character;
    }
    // Reached when the spec holds a number outside the enumeration; such a terminal is treated
    // like one without line drawing.
    return translatable ? no_frames[character - FRAME_FIRST] : character;
}

// Control characters as blanks or dots: never a NUL byte, which on the instance link
// would start a command record, nor a control that moves the tty's cursor.
int shown_control(int character)
{
    // visible() treats 0 and 1 as blanks too. The two must agree, or redraw_screen would judge
    // wrongly which cells need sending.
    if (character == 0 || character == 1) return ' ';
    if (character < 32 || character == 127) return '.';
    return character;
}

// What a character cell shows.
int printable_character(const terminal *t, int character)
{
    if (character < 32 || character == 127) return shown_control(character);
    bool utf8 = charset_is_utf8(t->spec->charset);
    if (character >= 0x80 && character <= 0x9F && is_c1_control(t->spec->charset, character))
        return ' ';
    // A terminal with a one-byte codepage cannot take such a code point: cut to a byte it would
    // show as some other character.
    if (!utf8 && character > 0xFF) return '*';
    return character;
}

// Sends the cell at x, y and moves the tracked cursor past it.
void send_cell(screen_writer &w, int x, int y)
{
    terminal *t = w.term;
    screen_cell c = cell(t, x, y);
    // The cell is recorded as the window drew it, before any translation, because redraw_screen
    // compares it with untranslated cells.
    t->last_screen[y * t->width + x] = c;
    bool frame = c.attribute & ATTR_FRAME;
    // A frame cell goes out as one byte: a character wider than that is no frame code,
    // and cut to a byte it could be a NUL or a control.
    int character = frame ? shown_control(c.character > 0xFF ? '*' : c.character)
                          : printable_character(t, c.character);
    character = send_frame_state(w, frame, character);
    send_attribute(w, c.attribute);
    // One byte is enough for a frame code, for ASCII and for every character of a one-byte
    // codepage. What is left is a UTF-8 sequence.
    if (frame || character < 0x80 || !charset_is_utf8(t->spec->charset)) {
        gstr_append_char(&w.out, &w.length, static_cast<unsigned char>(character ? character : ' '));
    } else {
        // The stand-in shows where the terminal knows no UTF-8; where it does, the
        // character overwrites it and the explicit move covers any width it has.
        gstr_append_char(&w.out, &w.length, static_cast<unsigned char>(ascii_substitute(character)));
        // After a character in the last column a tty may hold its cursor there or be about to
        // wrap, so a backspace would not reliably return to the cell. An absolute move does.
        if (x == t->width - 1) append_move(w, x, y);
        else gstr_append_char(&w.out, &w.length, '\b');
        gstr_append(&w.out, &w.length, utf8_encode_char(character));
        append_move(w, x + 1, y);
    }
    // redraw_screen decides from this position whether the next cell needs a move, so it has to
    // follow every byte sent.
    w.x = x + 1;
    w.y = y;
}

// 0, 1 and the space all reach the tty as blanks, so a change among them alone shows nothing.
bool visible(int character)
{
    return character != 0 && character != 1 && character != ' ';
}

// Compares field by field, because padding bytes in the struct could differ between two equal
// cells.
bool cells_equal(const screen_cell &a, const screen_cell &b)
{
    return a.character == b.character && a.attribute == b.attribute;
}

// Makes both screen buffers width x height: the screen zeroed, the copy of what was
// sent all 0xFF bytes so that every cell counts as changed.
void resize_screen_buffers(terminal *t, int width, int height)
{
    if (t->screen) mem_free(t->screen);
    if (t->last_screen) mem_free(t->last_screen);
    // The product cannot overflow for sizes that went through take_screen_size, which keeps it
    // within MAX_SCREEN_CELLS.
    int cells = width * height;
    t->width = width;
    t->height = height;
    // A screen of zero cells has no buffers at all; the drawing functions test for the null
    // pointer or clip against the size.
    t->screen = cells ? alloc_array(screen_cell, cells) : nullptr;
    t->last_screen = cells ? alloc_array(screen_cell, cells) : nullptr;
    if (cells) {
        memset(static_cast<void *>(t->screen), 0, sizeof(screen_cell) * size_t(cells));
        memset(static_cast<void *>(t->last_screen), 0xFF, sizeof(screen_cell) * size_t(cells));
    }
    // No cell has position -1, so the next redraw_screen places the cursor explicitly before it
    // relies on it.
    t->last_cursor_x = t->last_cursor_y = -1;
    t->dirty = 1;
}

// The size used for a tty of event's size: within MAX_SCREEN_CELLS, whole rows of the
// tty's width while they fit. false for a negative size, which no tty has.
bool take_screen_size(terminal_event *event)
{
    if (event->x < 0 || event->y < 0) return false;
    if (event->x > MAX_SCREEN_CELLS) event->x = MAX_SCREEN_CELLS;
    // A width of 2000 allows 1048576 / 2000 = 524 rows, so 2000 x 1000 becomes 2000 x 524. The
    // test of x keeps a zero width out of the division.
    if (event->x && event->y > MAX_SCREEN_CELLS / event->x) event->y = MAX_SCREEN_CELLS / event->x;
    return true;
}

// Faults of an event stream go to standard error, except when that is the tty the
// program has taken: there a message would land in the middle of the screen.
bool may_report_on_stderr()
{
    return !tty_side_running() || !isatty(2);
}

// Windows.

window *window_of(list_link *link) { return list_item<window>(link); }

// The list runs from the top window to the root, so next leads downwards. The root has nothing
// below it and gives null.
window *window_below(window *w)
{
    return w->link.next == &w->term->windows ? nullptr : window_of(w->link.next);
}

// The event lives on this function's stack, so a handler may change it but must not keep its
// address.
void send_to_window(window *w, int type, int x, int y, std::intptr_t b, int forward)
{
    terminal_event event = {type, x, y, b};
    w->handler(w, &event, forward);
}

// Whether t still exists, with the id it had: a window's handler may destroy it.
bool terminal_alive(terminal *t, int id)
{
    // t itself is not read until it is found in the list, so a freed pointer may be passed. The id
    // tells the old terminal from a new one allocated at the same address.
    for (terminal *other : list_elements<terminal>(terminals))
        if (other == t && other->id == id) return true;
    return false;
}

// Sends the event to every window, root first, with the redraw state set meanwhile.
void send_to_all_windows(terminal *t, terminal_event *event, int state)
{
    int id = t->id;
    int saved = t->redraw;
    t->redraw = state;
    list_link *at = t->windows.prev;
    while (at != &t->windows) {
        // Fetched before the call, because the handler may remove its own window and free the
        // link.
        list_link *above = at->prev;
        window *w = window_of(at);
        // Each window gets a fresh copy, so a handler that alters the event does not affect the
        // windows above it.
        terminal_event copy = *event;
        w->handler(w, &copy, 0);
        // The terminal is freed by then, so even the saved redraw state must not be written back.
        if (!terminal_alive(t, id)) return;
        at = above;
    }
    t->redraw = saved;
}

void free_window(window *w)
{
    // A window owns its data block, which must therefore come from the program's allocator or be
    // null. The caller unlinks the window first.
    if (w->data) mem_free(w->data);
    mem_free(w);
}

// The data of a window that waits for the first key or mouse event and then calls function. The
// block is freed with its window.
struct callback_window_data {
    void (*function)(void *data);
    void *data;
    // Set once an input event has claimed the call, so that the close event caused by removing the
    // window does not run function a second time.
    int done;
};

void callback_window_handler(window *w, terminal_event *event, int)
{
    callback_window_data *cb = static_cast<callback_window_data *>(w->data);
    switch (event->type) {
    case EVENT_START:
    case EVENT_REDRAW:
    case EVENT_RESIZE:
        // The window takes over the position of the one below, so that a window opened above it
        // finds the same anchor.
        get_parent_window_position(w, &w->x, &w->y);
        return;
    case EVENT_CLOSE:
        // Closed without any input, for instance with its terminal: function still runs, so
        // whatever data stands for gets its one call.
        if (!cb->done) cb->function(cb->data);
        return;
    case EVENT_KEY:
    case EVENT_MOUSE: {
        // remove_window frees cb together with the window, so what is needed afterwards is copied
        // out first.
        void (*function)(void *) = cb->function;
        void *data = cb->data;
        // Must come before remove_window, whose EVENT_CLOSE enters this handler again.
        cb->done = 1;
        window *below = window_below(w);
        terminal *t = w->term;
        int id = t->id;
        remove_window(w);
        function(data);
        // The event that dismissed the window also reaches the one below, unless function or the
        // redraw destroyed the terminal.
        if (below && terminal_alive(t, id)) below->handler(below, event, 1);
        return;
    }
    }
}

// Terminals.

void destroy_terminal_handler(void *data)
{
    destroy_terminal(static_cast<terminal *>(data));
}

// How much of a relay's queue one call of its write handler offers the socket.
constexpr int RELAY_WRITE_CHUNK = 1 << 16;

// The output descriptor's write handler; behind the link it is the input's socket, whose
// other handlers stay.
void set_output_handler(terminal *t, handler_fn write)
{
    int fd = t->output_fd;
    set_handlers(fd, reinterpret_cast<handler_fn>(get_handler(fd, H_READ)), write,
                 reinterpret_cast<handler_fn>(get_handler(fd, H_ERROR)), t);
}

// The write handler of a relay's socket while output waits.
void write_pending_output(void *data)
{
    terminal *t = static_cast<terminal *>(data);
    // A negative result means the socket failed, and the terminal goes with it. Nothing may touch
    // t after that.
    if (output_queue_write(&t->pending_output, t->output_fd, RELAY_WRITE_CHUNK) < 0) {
        destroy_terminal(t);
        return;
    }
    // An empty queue must give up the handler, or the event loop would call it again and again for
    // a socket that is simply writable.
    if (!t->pending_output.length) set_output_handler(t, nullptr);
}

// A relay that fell too far behind: closed outside the drawing that found it.
void close_lagging_relay(void *data)
{
    destroy_terminal(static_cast<terminal *>(data));
}

// A UTF-8 terminal's keys arrive byte by byte: joins them into code points. false
// when the event is to be swallowed (an unfinished or malformed sequence). A graphics
// terminal's keys are UTF-8 when the driver's keyboard codepage is.
bool assemble_utf8_key(terminal *t, terminal_event *event)
{
    bool utf8 = t->device ? charset_is_utf8(current_driver->keyboard_codepage)
                          : charset_is_utf8(t->spec->charset);
    if (event->type != EVENT_KEY || !utf8) return true;
    int key = event->x;
    int held = int(strlen(t->utf8_keys));
    // Function keys and other codes outside a byte are no part of a sequence: they pass as they
    // are, and an unfinished sequence before them is dropped.
    if (key < 1 || key > 255) {
        t->utf8_keys[0] = 0;
        return true;
    }
    // ASCII and lead bytes start afresh, as does a full buffer; only 0x80-0xBF continue what is
    // held. A broken sequence thus costs no more than itself.
    if (held >= 6 || key < 0x80 || key >= 0xC0) held = 0;
    t->utf8_keys[held++] = char(key);
    t->utf8_keys[held] = 0;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(t->utf8_keys);
    const unsigned char *end = bytes;
    int code_point = utf8_decode_next(&end);
    // Accepted only when decoding used up every held byte. 0xC3 alone is swallowed; with 0xA9
    // behind it the two decode to 0xE9, which replaces the key.
    if (!code_point || end != bytes + held) return false;
    event->x = code_point;
    t->utf8_keys[0] = 0;
    return true;
}

// A new size: buffers remade and cleared, the tty erased, every window told.
void resize_terminal(terminal *t, terminal_event *event)
{
    if (!take_screen_size(event)) {
        if (may_report_on_stderr()) error("ERROR: bad terminal size: %d, %d", event->x, event->y);
        return;
    }
    // The order matters: the windows told last draw into the new buffers, and the tty is erased
    // because nothing on it matches the new size.
    resize_screen_buffers(t, event->x, event->y);
    clear_screen_buffer(t);
    erase_terminal(t);
    // The partial state stops paint_window from redrawing the windows above each painter, which
    // get this event themselves in the same pass.
    send_to_all_windows(t, event, REDRAW_PARTIAL);
}

std::int32_t read_int32(const unsigned char *at)
{
    // Copied byte by byte, so the field needs no alignment; the number is taken in this machine's
    // byte order.
    std::int32_t value;
    memcpy(&value, at, sizeof value);
    return value;
}

// The start record: 0 while it is incomplete, -1 when it is refused, else its length.
int take_start_record(terminal *t, terminal_event *event)
{
    // Called again from the front of the queue each time more bytes arrive, so nothing in the
    // terminal may change before the record is known to be complete.
    if (t->input_length < START_RECORD_HEADER) return 0;
    const unsigned char *q = t->input_queue;
    std::int32_t data_length = read_int32(q + START_LENGTH_OFFSET);
    // Checked before the length is used: it bounds how far the queue grows while waiting, and
    // keeps the sum below from overflowing.
    if (data_length < 0 || data_length > START_DATA_LIMIT) {
        if (may_report_on_stderr())
            error("ERROR: error on terminal: bad start data length %d", int(data_length));
        return -1;
    }
    // The root window learns its size only from here: without one it could never start.
    if (!take_screen_size(event)) {
        if (may_report_on_stderr()) error("ERROR: bad terminal size: %d, %d", event->x, event->y);
        return -1;
    }
    int total = START_RECORD_HEADER + int(data_length);
    if (t->input_length < total) return 0;
    memcpy(t->type_name, q + START_TERM_OFFSET, START_TERM_SIZE);
    // The bytes come from the other process and may fill the whole field, so the terminator is
    // forced, here and for the directory.
    t->type_name[START_TERM_SIZE - 1] = 0;
    memcpy(t->cwd, q + START_CWD_OFFSET, START_CWD_SIZE);
    t->cwd[START_CWD_SIZE - 1] = 0;
    t->environment = read_int32(q + START_ENV_OFFSET);
    // The window gets the address of the length field with the data behind it, the layout
    // make_start_block builds too. It points into the input queue and holds only until the event
    // has been handled.
    event->b = reinterpret_cast<std::intptr_t>(q + START_LENGTH_OFFSET);
    // The type name has just become known. The spec must be chosen before the first window draws,
    // since character output depends on it.
    apply_term_specs();
    return total;
}

// Handles the event at the front of the input queue. The bytes it took, 0 when it
// waits for more, -1 when the terminal is gone.
int dispatch_queued_event(terminal *t)
{
    // The queue holds at least EVENT_WIRE_SIZE bytes here, which handle_terminal_input checks
    // before each call.
    const unsigned char *q = t->input_queue;
    terminal_event event = {read_int32(q), read_int32(q + 4), read_int32(q + 8), 0};
    int id = t->id;
    int consumed = EVENT_WIRE_SIZE;
    switch (event.type) {
    case EVENT_START:
        consumed = take_start_record(t, &event);
        // 0 leaves the record in the queue until the rest has come; -1 ends the terminal further
        // down.
        if (consumed <= 0) break;
        resize_terminal(t, &event);
        break;
    case EVENT_REDRAW:
    case EVENT_RESIZE:
        resize_terminal(t, &event);
        break;
    case EVENT_KEY:
        if ((event.x == 'l' || event.x == 'L') && (event.y & KBD_CTRL)) {
            // Ctrl-L becomes a resize to the present size: the buffers are remade and the tty
            // erased, which repairs a screen garbled from outside.
            event = {EVENT_REDRAW, t->width, t->height, 0};
            resize_terminal(t, &event);
        } else if (event.x == KEY_CTRL_C) {
            // Ctrl-C goes to the root window whichever window is on top, so a dialog or menu above
            // cannot swallow it.
            window *root = root_window(t);
            if (root) root->handler(root, &event, 0);
        } else if (assemble_utf8_key(t, &event)) {
            window *top = top_window(t);
            if (top) top->handler(top, &event, 0);
        }
        break;
    case EVENT_MOUSE: {
        event.b = read_int32(q + 12);   // the button field
        window *top = top_window(t);
        if (top) top->handler(top, &event, 0);
        break;
    }
    case EVENT_CLOSE:
        destroy_terminal(t);
        return -1;
    default:
        // A stream that sends this is out of step for good: end it, not every pass.
        if (may_report_on_stderr()) error("ERROR: error on terminal: bad event %d", event.type);
        consumed = -1;
        break;
    }
    if (consumed < 0) {
        // A refused record leaves the terminal standing, so it is destroyed here; the test covers
        // one that is already gone.
        if (terminal_alive(t, id)) destroy_terminal(t);
        return -1;
    }
    // Any handler above may have closed the terminal, and its queue with it. The caller must then
    // stop at once.
    return terminal_alive(t, id) ? consumed : -1;
}

// Graphics terminals.

bool rect_inside(const rect &inner, const rect &outer)
{
    return inner.x1 >= outer.x1 && inner.x2 <= outer.x2 && inner.y1 >= outer.y1 &&
           inner.y2 <= outer.y2;
}

void set_whole_clip(graphics_device *dev)
{
    current_driver->set_clip_area(dev, &dev->size);
}

// Repaints the windows top down, each only inside its pending rectangle. Destroying the
// terminal cancels it, so the terminal it gets exists.
void graphics_redraw_bottom_half(void *data)
{
    terminal *t = static_cast<terminal *>(data);
    graphics_device *dev = t->device;
    int id = t->id;
    // Top down works here, unlike for text, because paint_window cuts the areas of the windows
    // above out of each painting.
    for (list_link *at = t->windows.next; at != &t->windows;) {
        list_link *below = at->next;
        window *w = window_of(at);
        rect clip = w->pending_redraw;
        // Cleared before the handler runs, so an area that it or another window asks for meanwhile
        // is kept for the next pass.
        w->pending_redraw = {0, 0, 0, 0};
        current_driver->set_clip_area(dev, &clip);
        send_to_window(w, EVENT_REDRAW, t->width, t->height, 0, 0);
        if (!terminal_alive(t, id)) return;
        at = below;
    }
    set_whole_clip(dev);
}

// What win covered as area is repainted by every window below it.
void uncover_area(window *win, const rect &area)
{
    terminal *t = win->term;
    for (list_link *at = win->link.next; at != &t->windows; at = at->next) {
        window *w = window_of(at);
        w->pending_redraw = rect_union(w->pending_redraw, area);
    }
    // Painting waits for the bottom half, so several uncovered areas merge into one repaint of
    // each window.
    queue_bottom_half(graphics_redraw_bottom_half, t);
}

// The windows above cut win's area into pieces; each gets a paint call of its own.
void paint_visible_pieces(window *win, void (*paint)(terminal *term, void *data), void *data)
{
    terminal *t = win->term;
    graphics_device *dev = t->device;
    // Nothing covers the top window, so it paints once with the clip as it stands.
    if (win == top_window(t)) {
        paint(t, data);
        return;
    }
    rect_set *pieces = rect_set_new();
    rect_set_add(&pieces, rect_intersection(win->area, dev->size));
    // The link's prev direction leads upwards: each window above takes its area out of what is
    // left to paint.
    for (list_link *at = win->link.prev; at != &t->windows; at = at->prev)
        rect_set_subtract(&pieces, window_of(at)->area);
    rect saved = dev->clip;
    bool painted = false;
    // Runs over the capacity and not the number used, since subtraction leaves empty slots between
    // the pieces.
    for (int i = 0; i < pieces->capacity; i++) {
        const rect &piece = pieces->slots[i];
        if (!rect_is_nonempty(piece)) continue;
        // Narrows the present clip rather than replacing it, so a redraw of a small area stays
        // within that area.
        restrict_clip_area(dev, nullptr, piece.x1, piece.y1, piece.x2, piece.y2);
        paint(t, data);
        // Put back after each piece. Otherwise the next piece would be cut with this one, and
        // since pieces do not overlap, nothing would show.
        current_driver->set_clip_area(dev, &saved);
        painted = true;
    }
    mem_free(pieces);
    if (painted) return;
    // Nothing shows, but the window still learns that it was to paint.
    rect none = {0, 0, 0, 0};
    current_driver->set_clip_area(dev, &none);
    paint(t, data);
    current_driver->set_clip_area(dev, &saved);
}

void release_graphics_side(terminal *t)
{
    // A queued repaint holds the terminal's address, so it is cancelled before anything it uses is
    // released.
    cancel_bottom_half(graphics_redraw_bottom_half, t);
    current_driver->destroy_device(t->device);
    // A graphics terminal allocated this spec for itself. A text terminal's spec is shared and
    // must not be freed this way.
    mem_free(t->spec);
}

// The start data as the root window reads it: {int length, bytes}, new.
void *make_start_block(const void *start_data, int start_length)
{
    // Keeps the sum of the header and the data within an int. The caller frees the block returned
    // below.
    if (start_length > 0x7FFFFFFF - int(sizeof(int))) too_large_block();
    char *block = static_cast<char *>(alloc_block(int(sizeof(int)) + start_length));
    memcpy(block, &start_length, sizeof(int));
    if (start_length) memcpy(block + sizeof(int), start_data, size_t(start_length));
    return block;
}

}  // namespace

// The screen buffer.

void screen_put_cell(terminal *term, int x, int y, int character, unsigned char attribute)
{
    term->dirty = 1;
    // Cells outside the screen are dropped silently, so windows may draw across its edges without
    // clipping first.
    if (!inside(term, x, y)) return;
    cell(term, x, y) = {character, attribute};
}

screen_cell screen_cell_at(terminal *term, int x, int y)
{
    term->dirty = 1;
    if (!term->screen) return {' ', 0};
    // A position outside reads the nearest edge cell: on 80 columns, x 100 reads column 79. An
    // existing buffer has at least one cell, so the result is valid.
    x = x < 0 ? 0 : x >= term->width ? term->width - 1 : x;
    y = y < 0 ? 0 : y >= term->height ? term->height - 1 : y;
    return cell(term, x, y);
}

void screen_set_attr(terminal *term, int x, int y, unsigned char attribute)
{
    term->dirty = 1;
    if (!inside(term, x, y)) return;
    screen_cell &c = cell(term, x, y);
    // The frame flag stays with the cell, so recolouring a box keeps its lines drawn as lines.
    c.attribute = static_cast<unsigned char>((c.attribute & ATTR_FRAME) | (attribute & 0x7F));
}

void set_attr_run(terminal *term, int x, int y, int count, unsigned char attribute)
{
    term->dirty = 1;
    for (int i = 0; i < count; i++) screen_set_attr(term, x + i, y, attribute);
}

void screen_put_char_keep_colour(terminal *term, int x, int y, int character,
                                 unsigned char attribute)
{
    term->dirty = 1;
    if (!inside(term, x, y)) return;
    screen_cell &c = cell(term, x, y);
    c.character = character;
    // The reverse of screen_set_attr: the character and its frame flag are new, the colours stay
    // those of the cell.
    c.attribute = static_cast<unsigned char>((attribute & ATTR_FRAME) | (c.attribute & 0x7F));
}

void screen_fill(terminal *term, int x, int y, int width, int height, int character,
                 unsigned char attribute)
{
    term->dirty = 1;
    int x1 = x < 0 ? 0 : x, y1 = y < 0 ? 0 : y;
    // The sums are made in 64 bits, as a large width added to x could overflow an int. With x -2
    // and width 5 the end is 3, so columns 0 to 2 are filled.
    long long x2 = (long long)x + width, y2 = (long long)y + height;
    if (x2 > term->width) x2 = term->width;
    if (y2 > term->height) y2 = term->height;
    if (!term->screen) return;
    for (int row = y1; row < y2; row++)
        for (int column = x1; column < x2; column++) cell(term, column, row) = {character, attribute};
}

void screen_put_cells(terminal *term, int x, int y, int count, const screen_cell *cells)
{
    term->dirty = 1;
    if (!term->screen || y < 0 || y >= term->height) return;
    // A column left of the screen is skipped along with its source cell, so a clipped run keeps
    // its alignment.
    for (int i = 0; i < count; i++)
        if (x + i >= 0 && x + i < term->width) cell(term, x + i, y) = cells[i];
}

void screen_print_text(terminal *term, int x, int y, int length, const char *text,
                       unsigned char attribute)
{
    term->dirty = 1;
    bool utf8 = charset_is_utf8(term->spec->charset);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    // length counts characters, one cell each, and not bytes. In UTF-8 the pointer may advance by
    // several bytes in a step.
    for (int i = 0; i < length && *p; i++) {
        int character = utf8 ? utf8_get_char(&p) : *p++;
        if (!character) break;   // a malformed sequence ends the text as a NUL does
        screen_put_cell(term, x + i, y, character, attribute);
    }
}

void draw_frame(terminal *term, int x, int y, int width, int height, unsigned char attribute,
                int kind)
{
    const unsigned char *set = kind >= 2 ? double_frame : single_frame;
    // The frame flag makes send_cell translate the codes into what the terminal's frame mode can
    // show.
    unsigned char a = static_cast<unsigned char>(attribute | ATTR_FRAME);
    // Both are the last column and row of the box itself. The loops below run strictly between the
    // corners, so no corner is overwritten.
    int right = x + width - 1, bottom = y + height - 1;
    screen_put_cell(term, x, y, set[0], a);
    screen_put_cell(term, right, y, set[1], a);
    screen_put_cell(term, x, bottom, set[2], a);
    screen_put_cell(term, right, bottom, set[3], a);
    for (int row = y + 1; row < bottom; row++) {
        screen_put_cell(term, x, row, set[4], a);
        screen_put_cell(term, right, row, set[4], a);
    }
    for (int column = x + 1; column < right; column++) {
        screen_put_cell(term, column, y, set[5], a);
        screen_put_cell(term, column, bottom, set[5], a);
    }
}

void set_cursor_pos(terminal *term, int x, int y, int alt_x, int alt_y)
{
    term->dirty = 1;
    // A terminal with a block cursor gets the alternative position, except in braille mode, where
    // the true position counts.
    if (term->spec->block_cursor && !term->spec->braille) {
        x = alt_x;
        y = alt_y;
    }
    // The upper bound comes first: on a screen of width 0 it gives -1, which the test against 0
    // then corrects.
    if (x >= term->width) x = term->width - 1;
    if (y >= term->height) y = term->height - 1;
    term->cursor_x = x < 0 ? 0 : x;
    term->cursor_y = y < 0 ? 0 : y;
}

// Clears the buffer alone; the tty keeps its picture until redraw_screen or erase_terminal. With
// zero cells the loop does not run and the null buffer is not touched.
void clear_screen_buffer(terminal *term)
{
    term->dirty = 1;
    for (int i = 0; i < term->width * term->height; i++) term->screen[i] = {' ', 0};
    term->cursor_x = term->cursor_y = 0;
}

void redraw_screen(terminal *term)
{
    if (!term->dirty) return;
    // Returns with dirty still set, so the changes are sent by a later call once the tty is ours
    // again.
    if (term->master && tty_blocked()) return;
    // Attribute and frame state start unknown, as another pass or other output may have left the
    // tty in any state.
    screen_writer w = {term, nullptr, 0, term->last_cursor_x, term->last_cursor_y, -1, -1};
    gstr_init(&w.out, &w.length);
    int width = term->width, height = term->height;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if (x == width - 1 && y == height - 1) break;   // writing it could scroll
            int i = y * width + x;
            const screen_cell &now = term->screen[i];
            const screen_cell &sent = term->last_screen[i];
            if (cells_equal(now, sent)) continue;
            // 0x38 are the background bits: a new background shows even on a blank, a new
            // foreground does not. The cursor's cell is sent in any case where it differs.
            bool needed = ((now.attribute ^ sent.attribute) & 0x38) || visible(now.character) ||
                          visible(sent.character) || (x == term->cursor_x && y == term->cursor_y);
            if (!needed) continue;   // only the colour of a blank: wait for more
            // A short gap is closed by sending the unchanged cells again. From column 10 to 14
            // that is four cells, where a move such as ESC [ 5 ; 15 H takes seven bytes.
            if (w.y == y && w.x < x && x - w.x <= 9) {
                while (w.x < x) send_cell(w, w.x, y);
            } else if (w.y != y || w.x != x) {
                append_move(w, x, y);
            }
            send_cell(w, x, y);
        }
    }
    if (w.length) {
        // The tty is left in plain colours and out of line drawing, so whatever is written between
        // two passes looks normal.
        if (term->spec->colour) gstr_append(&w.out, &w.length, "\033[37;40m");
        gstr_append(&w.out, &w.length, "\033[0m");
        if (term->spec->frame_mode == FRAMES_LINUX && term->spec->use_11m)
            gstr_append(&w.out, &w.length, "\033[10m");
        if (term->spec->frame_mode == FRAMES_VT100) gstr_append_char(&w.out, &w.length, SHIFT_IN);
    }
    // Skipped when the last cell sent already left the cursor in place. A screen without cells has
    // no place to put it.
    if (width && height && (w.x != term->cursor_x || w.y != term->cursor_y))
        append_move(w, term->cursor_x, term->cursor_y);
    term->last_cursor_x = term->cursor_x;
    term->last_cursor_y = term->cursor_y;
    if (w.length) {
        if (term->master) before_tty_escape();
        // The whole pass goes out in one call, which keeps half-drawn states short.
        terminal_write(term, w.out, w.length);
        if (term->master) after_tty_escape();
    }
    mem_free(w.out);
    term->dirty = 0;
}

void send_all_screens()
{
    for (terminal *t : list_elements<terminal>(terminals))
        if (!t->device) redraw_screen(t);
}

// Terminals.

terminal *new_text_terminal(int input_fd, int output_fd, window_handler_fn root_handler)
{
    terminal *t = static_cast<terminal *>(alloc_zeroed(sizeof(terminal)));
    t->id = next_terminal_id++;
    // Holds until the start record brings the type name and apply_term_specs looks for a better
    // match.
    t->spec = &default_term_spec;
    t->cursor_x = t->cursor_y = -1;
    t->last_cursor_x = t->last_cursor_y = -1;
    t->program_fd = -1;
    t->dirty = 1;
    // Descriptor 1 marks the terminal on this process's own tty; any other output is a relay's
    // link, written without blocking.
    t->master = output_fd == 1;
    t->input_fd = input_fd;
    t->output_fd = output_fd;
    // An empty queue that mem_realloc replaces at the first read.
    t->input_queue = static_cast<unsigned char *>(zero_size_sentinel);
    list_init(t->windows);
    window *root = static_cast<window *>(alloc_zeroed(sizeof(window)));
    // The root window gets no start event here: it comes with the start record, which carries the
    // size and the data it needs.
    root->handler = root_handler;
    root->term = t;
    list_add_first(t->windows, list_link_of(root));
    list_add_first(terminals, list_link_of(t));
    set_handlers(input_fd, handle_terminal_input, nullptr, destroy_terminal_handler, t);
    // Behind the link the output is written without blocking (terminal_write).
    if (!t->master) fcntl(output_fd, F_SETFL, fcntl(output_fd, F_GETFL) | O_NONBLOCK);
    return t;
}

void destroy_terminal(terminal *term)
{
    // In this state set_window_rect and redraw_below_window ask for no repaint, so windows that
    // close one by one do not redraw those about to follow.
    term->redraw = REDRAW_FULL;
    while (!list_empty(term->windows)) {
        // The top is looked up anew each round because a close handler may open or remove windows.
        // The window is still linked while its handler runs.
        window *top = window_of(term->windows.next);
        send_to_window(top, EVENT_CLOSE, 0, 0, 0, 1);
        list_unlink(list_link_of(top));
        free_window(top);
    }
    // From here on terminal_alive denies this terminal, which is how the callers up the stack
    // learn that it is gone.
    list_unlink(list_link_of(term));
    if (term->program_fd >= 0) {
        set_handlers(term->program_fd, nullptr, nullptr, nullptr, nullptr);
        close(term->program_fd);
    }
    if (term->title) mem_free(term->title);
    if (term->device) {
        release_graphics_side(term);
        mem_free(term);
        if (list_empty(terminals)) leave_event_loop = 1;
        return;
    }
    if (term->screen) mem_free(term->screen);
    if (term->last_screen) mem_free(term->last_screen);
    // dispatch_queued_event may be working from this queue further up the stack, so a handler that
    // ends its terminal must not read the event's start data afterwards.
    mem_free(term->input_queue);
    output_queue_free(&term->pending_output);
    cancel_bottom_half(close_lagging_relay, term);
    // The handlers go before the descriptor is closed, so that a later file with the same number
    // does not inherit them.
    set_handlers(term->input_fd, nullptr, nullptr, nullptr, nullptr);
    close(term->input_fd);
    if (term->output_fd == 1) {
        // The signal handlers hold this terminal's address, so they are taken out before it is
        // freed.
        ignore_job_control_signals();
        shutdown_tty_side();
        // The shell gets its prompt back while a child goes on serving the relays.
        if (!list_empty(terminals)) {
            pid_t child = fork();
            // _exit leaves without the exit handlers, as the child still uses all the program's
            // state. If fork failed, this process simply goes on.
            if (child > 0) _exit(0);
        }
    } else if (term->output_fd != term->input_fd) {
        // Where a relay uses one socket for both directions, it was closed above and must not be
        // closed twice.
        set_handlers(term->output_fd, nullptr, nullptr, nullptr, nullptr);
        close(term->output_fd);
    }
    mem_free(term);
    if (list_empty(terminals)) leave_event_loop = 1;
}

// Ends because each call unlinks the terminal at the front; the list is read afresh every round.
void destroy_all_terminals()
{
    while (!list_empty(terminals)) destroy_terminal(list_item<terminal>(terminals.next));
}

void redraw_terminal(terminal *term)
{
    erase_terminal(term);
    // The same size, but the copy of what was sent is invalidated, so the next redraw_screen
    // compares every cell as changed.
    resize_screen_buffers(term, term->width, term->height);
    full_resize(term);
}

void redraw_all_terminals()
{
    for (terminal *t : list_elements<terminal>(terminals)) {
        // Leads to graphics_resize_handler, which new_graphics_terminal installed there.
        if (t->device) t->device->resize(t->device);
        else redraw_terminal(t);
    }
}

void erase_terminal(terminal *term)
{
    if (term->master && tty_blocked()) return;
    static const char erase[] = "\033[2J\033[1;1H";
    // The length leaves out the string's closing NUL, which on the link would begin a command
    // record.
    terminal_write(term, erase, int(sizeof erase - 1));
}

void handle_terminal_input(void *data)
{
    terminal *t = static_cast<terminal *>(data);
    // Keeps the new queue size within an int before room for one more read is added.
    if (t->input_length > 0x7FFFFFFF - INPUT_READ_SIZE) too_large_block();
    t->input_queue = static_cast<unsigned char *>(
        mem_realloc(t->input_queue, t->input_length + INPUT_READ_SIZE));
    ssize_t got = read(t->input_fd, t->input_queue + t->input_length, INPUT_READ_SIZE);
    // Nothing was read and nothing is wrong; the event loop calls again when there is input.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        // A reset connection is an ordinary end of a relay, like a read of 0 bytes, so neither is
        // reported.
        if (got < 0 && errno != ECONNRESET && may_report_on_stderr())
            error("ERROR: error %d on terminal: could not read event", errno);
        destroy_terminal(t);
        return;
    }
    t->input_length += int(got);
    // One read may bring several events or part of one. What is shorter than an event stays at the
    // front for the next call.
    while (t->input_length >= EVENT_WIRE_SIZE) {
        int consumed = dispatch_queued_event(t);
        // The terminal has been freed, so its queue and length must not be touched any more.
        if (consumed < 0) return;
        if (consumed == 0) break;
        t->input_length -= consumed;
        // Overwrites the handled event, which ends the life of any pointer into it, such as the
        // one to the start data.
        memmove(t->input_queue, t->input_queue + consumed, size_t(t->input_length));
    }
}

// A null path does nothing, and a failure other than an interruption is dropped: the process stays
// where it was.
void change_directory(const char *path)
{
    if (!path) return;
    while (chdir(path) && errno == EINTR) {
    }
}

// Tries buffers of 128, 256, 384 bytes and so on while the path does not fit. The caller frees the
// result with mem_free; null means the directory could not be found out.
char *current_directory()
{
    for (int size = 128;; size += 128) {
        char *buffer = static_cast<char *>(alloc_block(size));
        char *got;
        do got = getcwd(buffer, size_t(size));
        while (!got && errno == EINTR);
        if (got) return buffer;
        mem_free(buffer);
        if (errno != ERANGE || size > 0x7FFFFFFF - 128) return nullptr;
    }
}

// Returns length on success, less when write accepts nothing more, and -1 on an error, when part
// of the bytes may already be out. errno then tells the cause.
int write_all(int fd, const void *bytes, int length)
{
    const char *at = static_cast<const char *>(bytes);
    int done = 0;
    while (done < length) {
        ssize_t written = write(fd, at + done, size_t(length - done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return -1;
        if (written == 0) break;
        done += int(written);
    }
    return done;
}

void terminal_write(terminal *term, const void *bytes, int length)
{
    if (term->master) {
        write_all(term->output_fd, bytes, length);
        return;
    }
    // After the relay was given up its output is dropped until the bottom half has destroyed the
    // terminal.
    if (term->output_lost || length <= 0) return;
    const char *at = static_cast<const char *>(bytes);
    // A direct write is allowed only while nothing is waiting; otherwise new bytes would overtake
    // the queued ones.
    if (!term->pending_output.length) {
        ssize_t written = write(term->output_fd, at, size_t(length));
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
            // The relay is gone; its stream's end destroys the terminal.
            return;
        }
        if (written > 0) {
            at += written;
            length -= int(written);
        }
        if (!length) return;
    }
    // Tested before appending, so the queue can exceed the limit by one write. A relay that cannot
    // keep up thus uses a bounded amount of memory per terminal.
    if (term->pending_output.length > RELAY_OUTPUT_LIMIT) {
        term->output_lost = 1;
        output_queue_free(&term->pending_output);
        set_output_handler(term, nullptr);
        // The caller, for example redraw_screen, goes on using the terminal after this returns, so
        // its end is postponed.
        queue_bottom_half(close_lagging_relay, term);
        return;
    }
    output_queue_append(&term->pending_output, at, length);
    set_output_handler(term, write_pending_output);
}

// Less than size means that the stream ended first; -1 is an error, with the bytes read so far
// left in the buffer.
int read_all(int fd, void *buffer, int size)
{
    char *at = static_cast<char *>(buffer);
    int done = 0;
    while (done < size) {
        ssize_t got = read(fd, at + done, size_t(size - done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += int(got);
    }
    return done;
}

// Windows.

window *top_window(terminal *term)
{
    return list_empty(term->windows) ? nullptr : window_of(term->windows.next);
}

window *root_window(terminal *term)
{
    return list_empty(term->windows) ? nullptr : window_of(term->windows.prev);
}

void push_window(terminal *term, window_handler_fn handler, void *data)
{
    window *w = static_cast<window *>(alloc_zeroed(sizeof(window)));
    w->handler = handler;
    // The window takes ownership of data, which free_window releases after the close event.
    w->data = data;
    w->term = term;
    list_add_first(term->windows, list_link_of(w));
    // Sent after linking, so the handler can already look at the window below, for instance
    // through get_parent_window_position.
    send_to_window(w, EVENT_START, term->width, term->height, 0, 0);
}

void push_window_at(terminal *term, window_handler_fn handler, void *data, window *position)
{
    window *w = static_cast<window *>(alloc_zeroed(sizeof(window)));
    w->handler = handler;
    w->data = data;
    w->term = term;
    // Before position in the list means directly above it on the screen.
    list_insert_before(list_link_of(position), list_link_of(w));
    send_to_window(w, EVENT_START, term->width, term->height, 0, 0);
}

void remove_window(window *win)
{
    terminal *t = win->term;
    // The window is still linked, with its data intact, while it handles its close event.
    send_to_window(win, EVENT_CLOSE, 0, 0, 0, 1);
    // Must run before the unlinking, since it walks down the list from this window's own link.
    if (t->device) uncover_area(win, win->area);
    list_unlink(list_link_of(win));
    free_window(win);
    // Cells keep no copy of what they covered, so a text terminal redraws all windows. Their
    // handlers may end the terminal, so callers check before using it again.
    if (!t->device) full_redraw(t);
}

void remove_window_forward(window *win, terminal_event *event)
{
    window *below = window_below(win);
    terminal *t = win->term;
    int id = t->id;
    remove_window(win);
    // A null event means that nothing is passed on. The window below is told by the 1 that the
    // event came through another window.
    if (event && below && terminal_alive(t, id)) below->handler(below, event, 1);
}

void push_callback_window(terminal *term, void (*function)(void *data), void *data)
{
    callback_window_data *cb = alloc_array(callback_window_data, 1);
    *cb = {function, data, 0};
    push_window(term, callback_window_handler, cb);
}

void set_window_position(window *win, int x, int y)
{
    // An unchanged position must cause no repaint, as windows set theirs while they are being
    // redrawn.
    if (win->x == x && win->y == y) return;
    win->x = x;
    win->y = y;
    terminal *t = win->term;
    if (!t->device || win == top_window(t)) return;
    // The anchor may be drawn by the window above (a menu's highlight follows it).
    window_of(win->link.prev)->pending_redraw = t->device->size;
    queue_bottom_half(graphics_redraw_bottom_half, t);
}

void set_window_rect(window *win, int x1, int y1, int x2, int y2)
{
    rect old = win->area;
    // The struct keeps both x values before the y values, an order different from that of the
    // parameters.
    win->area = {x1, x2, y1, y2};
    // Only an old area that sticks out of the new one leaves something to repaint: growing in
    // place uncovers nothing.
    if (rect_is_nonempty(old) && !rect_inside(old, win->area) && win->term->redraw != REDRAW_FULL)
        uncover_area(win, old);
}

void get_parent_window_position(window *win, int *x, int *y)
{
    window *below = window_below(win);
    *x = below ? below->x : 0;
    *y = below ? below->y : 0;
}

// Calls paint so that the windows above stay intact: graphics cuts their areas out beforehand,
// text paints over them and then redraws them.
void paint_window(window *win, void (*paint)(terminal *term, void *data), void *data)
{
    terminal *t = win->term;
    if (t->device) {
        paint_visible_pieces(win, paint, data);
        return;
    }
    paint(t, data);
    // In any redraw pass the windows above get their own turn, so redrawing them here would be
    // wasted.
    if (win == top_window(t) || t->redraw != REDRAW_NONE) return;
    int id = t->id;
    // The handlers called below paint through this function themselves; the changed state keeps
    // them from starting the same loop again.
    t->redraw = REDRAW_PARTIAL;
    for (list_link *at = win->link.prev; at != &t->windows;) {
        list_link *above = at->prev;
        send_to_window(window_of(at), EVENT_REDRAW, t->width, t->height, 0, 0);
        if (!terminal_alive(t, id)) return;
        at = above;
    }
    t->redraw = REDRAW_NONE;
}

void redraw_below_window(window *win)
{
    terminal *t = win->term;
    // A full pass, or a terminal being destroyed, is already dealing with the windows below.
    if (t->redraw == REDRAW_FULL) return;
    int id = t->id;
    int saved = t->redraw;
    t->redraw = REDRAW_FULL;
    // Starts at the root and stops short of win, whose own drawing is left to the caller.
    for (list_link *at = t->windows.prev; at != list_link_of(win) && at != &t->windows;) {
        list_link *above = at->prev;
        send_to_window(window_of(at), EVENT_REDRAW, t->width, t->height, 0, 0);
        if (!terminal_alive(t, id)) return;
        at = above;
    }
    t->redraw = saved;
}

void full_redraw(terminal *term)
{
    // Works on the cell buffer, so it is meant for text terminals; remove_window takes another way
    // for graphics.
    clear_screen_buffer(term);
    terminal_event event = {EVENT_REDRAW, term->width, term->height, 0};
    send_to_all_windows(term, &event, REDRAW_FULL);
}

void full_resize(terminal *term)
{
    clear_screen_buffer(term);
    terminal_event event = {EVENT_RESIZE, term->width, term->height, 0};
    send_to_all_windows(term, &event, REDRAW_FULL);
}

// Rectangles.

int rect_is_nonempty(const rect &r)
{
    // The end coordinates lie just outside the rectangle, so {0, 0, 0, 0} is empty, and so is one
    // whose ends are reversed.
    return r.x1 < r.x2 && r.y1 < r.y2;
}

int rects_intersect(const rect &a, const rect &b)
{
    // Rectangles that merely touch do not intersect: x 0-10 and x 10-20 give x 10-10, which is
    // empty.
    return rect_is_nonempty(rect_intersection(a, b));
}

// Without overlap the result has its ends reversed: x 0-5 and x 8-12 give x1 8 and x2 5. Test it
// with rect_is_nonempty before using its size.
rect rect_intersection(const rect &a, const rect &b)
{
    rect r = {a.x1 > b.x1 ? a.x1 : b.x1, a.x2 < b.x2 ? a.x2 : b.x2,
              a.y1 > b.y1 ? a.y1 : b.y1, a.y2 < b.y2 ? a.y2 : b.y2};
    return r;
}

// The bounding box, which may cover ground that neither rectangle does: x 0-10 and x 20-30 give x
// 0-30.
rect rect_union(const rect &a, const rect &b)
{
    // An empty one must be left out, or {0, 0, 0, 0} would stretch every result to the origin.
    if (!rect_is_nonempty(a)) return b;
    if (!rect_is_nonempty(b)) return a;
    rect r = {a.x1 < b.x1 ? a.x1 : b.x1, a.x2 > b.x2 ? a.x2 : b.x2,
              a.y1 < b.y1 ? a.y1 : b.y1, a.y2 > b.y2 ? a.y2 : b.y2};
    return r;
}

rect_set *rect_set_new()
{
    // The struct already contains the first slot, so one less than the capacity is added behind
    // it.
    int size = array_size(RECT_SET_STEP - 1, sizeof(rect)) + int(sizeof(rect_set));
    rect_set *set = static_cast<rect_set *>(alloc_zeroed(size));
    set->capacity = RECT_SET_STEP;
    return set;
}

void rect_set_add(rect_set **set, const rect &r)
{
    if (!rect_is_nonempty(r)) return;
    rect_set *s = *set;
    for (int i = 0; i < s->capacity; i++) {
        rect &slot = s->slots[i];
        // All zeros mark a free slot. No stored rectangle looks like that, because empty ones were
        // turned away above.
        if (slot.x1 || slot.x2 || slot.y1 || slot.y2) continue;
        slot = r;
        s->used++;
        return;
    }
    int old = s->capacity;
    if (old > 0x7FFFFFFF - RECT_SET_STEP) too_large_block();
    int capacity = old + RECT_SET_STEP;
    int size = array_size(capacity - 1, sizeof(rect)) + int(sizeof(rect_set));
    s = static_cast<rect_set *>(mem_realloc(s, size));
    // The added slots must read as free, as mem_realloc leaves their content open. The set may
    // have moved, so callers go on with the updated pointer.
    memset(static_cast<void *>(&s->slots[old]), 0, sizeof(rect) * RECT_SET_STEP);
    s->capacity = capacity;
    s->slots[old] = r;
    s->used++;
    *set = s;
}

// Replaces each piece that meets r by up to four: the bands above and below r in full width, and
// the parts left and right between them. Taking x 3-6, y 4-8 out of x 0-10, y 0-10 leaves y 0-4, y
// 8-10, then x 0-3 and x 6-10 for y 4-8.
void rect_set_subtract(rect_set **set, const rect &r)
{
    if (!rect_is_nonempty(r)) return;
    // New pieces may land in slots already passed, so the scan repeats until one finds nothing to
    // cut. It ends because no new piece meets r.
    for (bool again = true; again;) {
        again = false;
        for (int i = 0; i < (*set)->capacity; i++) {
            // A copy, because its slot is cleared and rect_set_add may move the whole set.
            rect piece = (*set)->slots[i];
            if (!rects_intersect(piece, r)) continue;
            (*set)->slots[i] = {0, 0, 0, 0};
            (*set)->used--;
            // The band is cut to the piece, so where r reaches beyond an edge the part there is
            // empty and rect_set_add ignores it.
            int top = r.y1 > piece.y1 ? r.y1 : piece.y1;
            int bottom = r.y2 < piece.y2 ? r.y2 : piece.y2;
            rect_set_add(set, {piece.x1, piece.x2, piece.y1, top});
            rect_set_add(set, {piece.x1, piece.x2, bottom, piece.y2});
            rect_set_add(set, {piece.x1, r.x1 < piece.x2 ? r.x1 : piece.x2, top, bottom});
            rect_set_add(set, {r.x2 > piece.x1 ? r.x2 : piece.x1, piece.x2, top, bottom});
            again = true;
        }
    }
}

// Term specs.

term_spec *find_term_spec(const char *name)
{
    for (term_spec *spec : list_elements<term_spec>(term_specs))
        if (!strcasecmp(spec->name, name)) return spec;
    term_spec *spec = alloc_array(term_spec, 1);
    *spec = default_term_spec;
    // A name too long for the field is cut, and later lookups compare against the cut name.
    copy_bounded(spec->name, name, int(sizeof spec->name));
    list_add_first(term_specs, list_link_of(spec));
    // Terminals of this type have been using the default spec until now and must switch to the new
    // entry.
    apply_term_specs();
    return spec;
}

void apply_term_specs()
{
    for (terminal *t : list_elements<terminal>(terminals)) {
        if (t->device) continue;   // it keeps its own spec
        // The default is set first, so a terminal whose type matches nothing is left with a valid
        // spec.
        t->spec = &default_term_spec;
        for (term_spec *spec : list_elements<term_spec>(term_specs)) {
            if (strcasecmp(spec->name, t->type_name)) continue;
            t->spec = spec;
            break;
        }
    }
}

void free_term_specs()
{
    for (term_spec *spec : list_elements<term_spec>(term_specs)) mem_free(spec);
    list_init(term_specs);
    // Their specs have just been freed, so the pointers are turned to the default, which is
    // static.
    for (terminal *t : list_elements<terminal>(terminals))
        if (!t->device) t->spec = &default_term_spec;
}

// Graphics terminals.

terminal *new_graphics_terminal(window_handler_fn root_handler, const void *start_data,
                                int start_length)
{
    terminal *t = static_cast<terminal *>(alloc_zeroed(sizeof(terminal)));
    t->id = next_graphics_terminal_id++;
    graphics_device *dev = current_driver->create_device();
    if (!dev) {
        mem_free(t);
        // With no other terminal there is nothing left to run, so the failure ends the program.
        if (list_empty(terminals)) leave_event_loop = 1;
        return nullptr;
    }
    // The driver's callbacks receive only the device and find their terminal through this field.
    dev->user_data = t;
    t->device = dev;
    t->width = dev->size.x2 - dev->size.x1;
    t->height = dev->size.y2 - dev->size.y1;
    t->master = 1;
    t->input_fd = -1;
    t->output_fd = -1;
    t->program_fd = -1;
    t->cursor_x = t->cursor_y = -1;
    t->last_cursor_x = t->last_cursor_y = -1;
    t->input_queue = static_cast<unsigned char *>(zero_size_sentinel);
    t->environment = (current_driver->flags & DRIVER_ONE_WINDOW ? 0 : ENV_GRAPHICS) |
                     (!strcasecmp(current_driver->name, "x") ? ENV_XWIN : 0);
    // A spec of its own, zeroed but for the charset, which release_graphics_side frees;
    // apply_term_specs leaves it alone.
    t->spec = alloc_array(term_spec, 1);
    *t->spec = {};
    t->spec->charset = utf8_cp_index < 0 ? 0 : utf8_cp_index;
    if (char *directory = current_directory()) {
        copy_bounded(t->cwd, directory, int(sizeof t->cwd));
        mem_free(directory);
    }
    list_init(t->windows);
    window *root = static_cast<window *>(alloc_zeroed(sizeof(window)));
    root->handler = root_handler;
    root->term = t;
    root->area = dev->size;
    list_add_first(t->windows, list_link_of(root));
    list_add_first(terminals, list_link_of(t));
    // All callbacks are in place before the start event, during which the root window may already
    // draw or open others.
    dev->redraw = invalidate_terminal_rect;
    dev->resize = graphics_resize_handler;
    dev->keyboard = graphics_keyboard_handler;
    dev->mouse = graphics_mouse_handler;
    void *block = make_start_block(start_data, start_length);
    int id = t->id;
    send_to_window(root, EVENT_START, t->width, t->height, reinterpret_cast<std::intptr_t>(block), 0);
    // Freed straight after the event, so the root window has to copy whatever it wants to keep.
    mem_free(block);
    // Handling the start data may already have closed the terminal, in which case the caller gets
    // null.
    return terminal_alive(t, id) ? t : nullptr;
}

void invalidate_terminal_rect(graphics_device *dev, rect *area)
{
    terminal *t = static_cast<terminal *>(dev->user_data);
    // Every window is charged with the area, whether visible there or not; painting later cuts
    // away what others cover.
    for (window *w : list_elements<window>(t->windows))
        w->pending_redraw = rect_union(w->pending_redraw, *area);
    queue_bottom_half(graphics_redraw_bottom_half, t);
}

void graphics_resize_handler(graphics_device *dev)
{
    terminal *t = static_cast<terminal *>(dev->user_data);
    t->width = dev->size.x2 - dev->size.x1;
    t->height = dev->size.y2 - dev->size.y1;
    // The device has a new size, so the clip must follow before any window paints.
    set_whole_clip(dev);
    int id = t->id;
    for (list_link *at = t->windows.next; at != &t->windows;) {
        list_link *below = at->next;
        send_to_window(window_of(at), EVENT_RESIZE, t->width, t->height, 0, 0);
        if (!terminal_alive(t, id)) return;
        at = below;
    }
    set_whole_clip(dev);
}

void graphics_keyboard_handler(graphics_device *dev, int key, int flags)
{
    terminal *t = static_cast<terminal *>(dev->user_data);
    // Only Ctrl-L without other modifiers repaints; no window sees the key.
    if ((key == 'l' || key == 'L') && flags == KBD_CTRL) {
        rect whole = dev->size;
        invalidate_terminal_rect(dev, &whole);
        return;
    }
    set_whole_clip(dev);
    if (list_empty(t->windows)) return;
    terminal_event event = {EVENT_KEY, key, flags, 0};
    // Both go to the root window, so a window on top cannot hold up a Ctrl-C or the closing of the
    // window.
    if (key == KEY_CTRL_C || key == KEY_CLOSE_REQUEST) {
        window *root = root_window(t);
        root->handler(root, &event, 0);
        return;
    }
    // False while a UTF-8 sequence is unfinished; the key is delivered with the byte that
    // completes it.
    if (!assemble_utf8_key(t, &event)) return;
    window *top = top_window(t);
    top->handler(top, &event, 0);
}

void graphics_mouse_handler(graphics_device *dev, int x, int y, int buttons)
{
    terminal *t = static_cast<terminal *>(dev->user_data);
    set_whole_clip(dev);
    window *top = top_window(t);
    if (!top) return;
    // The button state travels in b, as it does for a text terminal's mouse events.
    terminal_event event = {EVENT_MOUSE, x, y, buttons};
    top->handler(top, &event, 0);
}

// Can only shrink the clip, never widen it. To undo it the caller passes saved and later sets that
// clip again. When the result is 0 the clip is empty and painting can be skipped.
int restrict_clip_area(graphics_device *dev, rect *saved, int x1, int y1, int x2, int y2)
{
    if (saved) *saved = dev->clip;
    rect narrowed = rect_intersection(dev->clip, {x1, x2, y1, y2});
    current_driver->set_clip_area(dev, &narrowed);
    return rect_is_nonempty(narrowed);
}

int terminal_frame_fallback(int character)
{
    return is_frame_code(character) ? no_frames[character - FRAME_FIRST] : character;
}

terminal *terminal_by_id(int id)
{
    // Lets a request that remembered no terminal ask without a test of its own; an id whose
    // terminal has gone gives null as well.
    if (!id) return nullptr;
    for (terminal *t : list_elements<terminal>(terminals))
        if (t->id == id) return t;
    return nullptr;
}
