// core/terminal.h: terminals, their window stacks, the term specs, and the text
// screen buffer with its differential output to the tty.
#pragma once

#include <cstdint>

#include "core/list.h"
#include "core/output_queue.h"

// Events of the event stream and of the window handlers.
enum event_type {
    EVENT_START  = 0,   // x, y the size; b the start data for the root window, else 0
    EVENT_KEY    = 1,   // x the key (a character or a KEY_ code), y the modifier bits
    EVENT_MOUSE  = 2,   // x, y the cell; b the button field
    EVENT_REDRAW = 3,   // x, y the size
    EVENT_RESIZE = 4,   // x, y the size
    EVENT_CLOSE  = 5,
};

// An event as windows receive it. For EVENT_START of a root window, b points at the
// start data: an int length followed by the bytes. On the stream the record is four
// 32-bit ints (EVENT_WIRE_SIZE bytes) and b is 0 there.
struct terminal_event {
    int type;
    int x;
    int y;
    std::intptr_t b;
};
constexpr int EVENT_WIRE_SIZE = 16;
// The start record: the event, TERM (32 bytes), the working directory (256 bytes), the
// environment bits and the start data length, then the data.
constexpr int START_RECORD_HEADER = 312;
constexpr int START_TERM_OFFSET = 16;
constexpr int START_TERM_SIZE = 32;
constexpr int START_CWD_OFFSET = 48;
constexpr int START_CWD_SIZE = 256;
constexpr int START_ENV_OFFSET = 304;
constexpr int START_LENGTH_OFFSET = 308;
// The most start data a terminal accepts.
constexpr int START_DATA_LIMIT = 1 << 20;

// One character cell. The character is a byte of the terminal's charset, a code point
// on a UTF-8 terminal, or a code page 437 box-drawing code 0xB0-0xDF with ATTR_FRAME.
struct screen_cell {
    int character;
    unsigned char attribute;
};
// Attribute bits: 0-2 foreground, 3-5 background (ANSI colour order), then these.
enum cell_attribute { ATTR_BOLD = 0x40, ATTR_FRAME = 0x80 };
// The ASCII stand-in ('+', '-', '|', ' ') of a box-drawing code on a terminal without
// line drawing; other characters come back unchanged.
int terminal_frame_fallback(int character);

// Display settings of one terminal type.
struct term_spec {
    list_link link;
    char name[32];      // compared ignoring case
    int frame_mode;     // 0 none, 1 VT 100, 2 Linux or OS/2, 3 KOI8-R, 4 FreeBSD
    int use_11m;
    int restrict_852;
    int block_cursor;
    int colour;
    int braille;
    int charset;        // codepage index
};

// x2 and y2 are exclusive; empty when x1 >= x2 or y1 >= y2.
struct rect {
    int x1;
    int x2;
    int y1;
    int y2;
};
// A set of rectangles; a slot of all zeros is free.
struct rect_set {
    int capacity;
    int used;
    rect slots[1];      // capacity of them, in the same block
};

struct terminal;
struct window;
struct graphics_device;
// Handles one event; forward is 1 when a window above passed the event down.
using window_handler_fn = void (*)(window *win, terminal_event *event, int forward);

struct window {
    list_link link;     // next is the window below, prev the window above
    window_handler_fn handler;
    void *data;         // owned by the window, freed with it
    int x;              // where the cursor rests
    int y;
    terminal *term;
    rect area;          // graphics mode: what the window covers
    rect pending_redraw;
};

enum redraw_state { REDRAW_NONE = 0, REDRAW_PARTIAL = 1, REDRAW_FULL = 2 };

struct terminal {
    list_link link;
    int id;
    int width;
    int height;
    int master;         // 1 for this process's own tty (output 1), 0 behind the link
    int input_fd;       // the event stream
    int output_fd;      // screen bytes and control records
    int environment;
    char type_name[32];
    char cwd[256];
    screen_cell *screen;
    screen_cell *last_screen;   // what the tty shows, as far as is known
    term_spec *spec;
    int cursor_x;       // wanted
    int cursor_y;
    int last_cursor_x;  // where the tty's cursor stands, -1 when unknown
    int last_cursor_y;
    int dirty;
    int redraw;         // a redraw_state
    int program_fd;     // a foreground program's pipe, -1 when none
    unsigned char *input_queue;
    int input_length;
    list_link windows;  // next is the top window, prev the root
    char *title;
    graphics_device *device;    // graphics terminals only, else NULL
    char utf8_keys[7];  // a UTF-8 key being assembled, NUL-terminated
    output_queue pending_output;   // behind the link: what the relay has not taken yet
    int output_lost;    // behind the link: the relay fell too far behind and is closed
};

// Every terminal, newest first.
extern list_link terminals;
// The terminal with that id, or NULL (always for id 0).
terminal *terminal_by_id(int id);

// Graphics terminals.
// A terminal on a new device of the driver in use, with ids of their own; its root
// window gets EVENT_START with the device size and the block {int length, bytes} of a
// copy of the start data, borrowed for the call. NULL when the driver has no device to
// give; with no other terminal the event loop then ends.
terminal *new_graphics_terminal(window_handler_fn root_handler, const void *start_data,
                                int start_length);
// Adds area to every window's pending redraw; one redraw pass follows, however many
// invalidations come before the event loop runs it.
void invalidate_terminal_rect(graphics_device *dev, rect *area);
// The device callbacks of a graphics terminal. Keys and the mouse see the whole device
// as clip. Ctrl-L repaints everything; KEY_CTRL_C and KEY_CLOSE_REQUEST go to the root
// window, other keys and the mouse to the top one.
void graphics_resize_handler(graphics_device *dev);
void graphics_keyboard_handler(graphics_device *dev, int key, int flags);
void graphics_mouse_handler(graphics_device *dev, int x, int y, int buttons);
// Saves the clip into *saved when saved is not NULL, then narrows it to the rectangle;
// 1 when something is left.
int restrict_clip_area(graphics_device *dev, rect *saved, int x1, int y1, int x2, int y2);

// Terminals.
// A text terminal reading events from input_fd and writing to output_fd, with a root
// window whose handler learns size and start data from the first EVENT_START.
terminal *new_text_terminal(int input_fd, int output_fd, window_handler_fn root_handler);
// Closes every window (top first), frees the terminal and its descriptors (a graphics
// terminal's device); on the master's own tty also shuts the tty side down. The last
// one ends the event loop.
void destroy_terminal(terminal *term);
void destroy_all_terminals();
// Erases the tty, resets the screen to the present size and resizes every window.
void redraw_terminal(terminal *term);
// redraw_terminal for text terminals, the resize handler for graphics ones.
void redraw_all_terminals();
// "\033[2J\033[1;1H" unless the master's tty is blocked.
void erase_terminal(terminal *term);
// The read handler of a text terminal's event stream.
void handle_terminal_input(void *term);

// chdir, repeated on EINTR; NULL does nothing.
void change_directory(const char *path);
// A new string, or NULL when the directory cannot be had.
char *current_directory();
// Bytes written or -1; EINTR repeats, a write of 0 stops.
int write_all(int fd, const void *bytes, int length);
// Screen bytes and records for a terminal. The master's own tty is written at once; a
// relay is written without blocking, what it cannot take now waiting in its queue, so
// that one relay that stops reading holds up no other terminal.
void terminal_write(terminal *term, const void *bytes, int length);
// A relay whose queue holds more than this when more output comes is closed.
constexpr int RELAY_OUTPUT_LIMIT = 8 << 20;
// Bytes read until end of file, or -1.
int read_all(int fd, void *buffer, int size);

// Windows.
// A new window on top; it gets EVENT_START with the terminal size first.
void push_window(terminal *term, window_handler_fn handler, void *data);
// The same, inserted right above position (a window of the stack).
void push_window_at(terminal *term, window_handler_fn handler, void *data, window *position);
// Sends EVENT_CLOSE, unstacks and frees the window and its data; repaints the rest (on a
// graphics terminal only what the window covered).
void remove_window(window *win);
// Removes the window and hands event, when not NULL, to the window that was below.
void remove_window_forward(window *win, terminal_event *event);
// An invisible window that calls function(data) when it is closed or when a key or
// mouse event arrives (which it then passes to the window below).
void push_callback_window(terminal *term, void (*function)(void *data), void *data);
// Moves the cursor anchor. On a graphics terminal the window above, if any, is repainted.
void set_window_position(window *win, int x, int y);
// Graphics: the window now covers x1..x2-1, y1..y2-1; what it no longer covers is
// repainted by the windows below.
void set_window_rect(window *win, int x1, int y1, int x2, int y2);
// The position of the window below, 0, 0 for the root.
void get_parent_window_position(window *win, int *x, int *y);
// Text: calls paint(term, data), then repaints every window above win over it.
// Graphics: calls paint once per visible piece of win's area with the clip narrowed to
// it, once with an empty clip when nothing shows; the top window paints unclipped.
void paint_window(window *win, void (*paint)(terminal *term, void *data), void *data);
// Sends EVENT_REDRAW to every window below win, root first.
void redraw_below_window(window *win);
// Clears the screen buffer and sends EVENT_REDRAW (or EVENT_RESIZE) to every window.
void full_redraw(terminal *term);
void full_resize(terminal *term);
// The window on top of the stack, the root window.
window *top_window(terminal *term);
window *root_window(terminal *term);

// Rectangles.
int rect_is_nonempty(const rect &r);
int rects_intersect(const rect &a, const rect &b);
rect rect_intersection(const rect &a, const rect &b);
// The bounding box; an empty operand gives the other.
rect rect_union(const rect &a, const rect &b);
// A new set of 8 free slots, freed with mem_free.
rect_set *rect_set_new();
// Adds a non-empty r into the first free slot, growing the set (which may move).
void rect_set_add(rect_set **set, const rect &r);
// Cuts r out of every rectangle of the set.
void rect_set_subtract(rect_set **set, const rect &r);

// Term specs.
// The term spec of that name, made from the default one when there is none.
term_spec *find_term_spec(const char *name);
// Gives every terminal the term spec of its type, or the default one.
void apply_term_specs();
void free_term_specs();
// The term spec that terminals without one of their own use.
extern term_spec default_term_spec;
// Every other spec, newest first (the configuration writes them from the last).
extern list_link term_specs;

// The screen buffer. Every change sets the dirty flag; cells outside are ignored.
void screen_put_cell(terminal *term, int x, int y, int character, unsigned char attribute);
// The cell at x, y clamped into the screen; a blank on a screen of no cells.
screen_cell screen_cell_at(terminal *term, int x, int y);
// Sets bits 0-6 of the attribute and keeps the frame bit.
void screen_set_attr(terminal *term, int x, int y, unsigned char attribute);
void set_attr_run(terminal *term, int x, int y, int count, unsigned char attribute);
// The character with the frame bit of attribute and the colours the cell has.
void screen_put_char_keep_colour(terminal *term, int x, int y, int character,
                                 unsigned char attribute);
void screen_fill(terminal *term, int x, int y, int width, int height, int character,
                 unsigned char attribute);
void screen_put_cells(terminal *term, int x, int y, int count, const screen_cell *cells);
// Up to length characters of text (UTF-8 on a UTF-8 terminal); a NUL ends it early.
void screen_print_text(terminal *term, int x, int y, int length, const char *text,
                       unsigned char attribute);
// kind 2 or more draws the double frame, else the single one.
void draw_frame(terminal *term, int x, int y, int width, int height, unsigned char attribute,
                int kind);
// The wanted cursor; a block-cursor terminal takes the alternative position.
void set_cursor_pos(terminal *term, int x, int y, int alt_x, int alt_y);
// Spaces of attribute 0, cursor at 0, 0.
void clear_screen_buffer(terminal *term);
// Sends what changed on the screen since the last call, in one write.
void redraw_screen(terminal *term);
// redraw_screen for every text terminal; the event loop calls it once a pass.
void send_all_screens();
