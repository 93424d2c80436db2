// core/kbd.cpp: the tty input side: raw mode and its restore, keys and mouse reports
// decoded into terminal events written to an event stream.
#include "core/kbd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "core/instance_link.h"
#include "core/memory.h"
#include "core/os_dep.h"
#include "core/output_queue.h"
#include "core/select.h"
#include "core/terminal.h"

namespace {

constexpr int KEY_BUFFER_SIZE = 16;
constexpr int ESC_TIMEOUT_MS = 200;
constexpr int EVENT_WRITE_CHUNK = 128;
// While more event bytes than this wait for the event output, the tty is not read: a
// long paste waits in the tty instead of in memory.
constexpr int EVENT_QUEUE_PAUSE = 1 << 16;
// An event output that has not taken this much ends the tty side and the event loop,
// as a failed write does.
constexpr int EVENT_QUEUE_LIMIT = 4 << 20;

struct tty_input_state {
    int tty_in;
    int tty_out;
    int control_in;
    int event_out;
    int termios_fd;         // -1 when there is no tty
    int blocked;            // the blocking level + 1, 0 when not blocked
    int have_saved_modes;
    struct termios saved_modes;
    int mouse_x10;          // ESC [ ? 9 instead of ESC [ ? 1000
    unsigned char keys[KEY_BUFFER_SIZE];
    int key_length;
    int reading;            // the tty input has its read handler
    int esc_timer;          // -1 when none
    output_queue events;    // event bytes the event output has not taken yet
    int last_press;         // button of the last press, -1 when none is known
    int held_buttons;       // ESC [ 5 M reports: bits 1 left, 2 middle, 4 right
    pid_t owner;            // the process that took the tty; its children leave it alone
};

tty_input_state *tty_side;

// One decoded sequence from the front of the key buffer.
enum decode_kind { DECODE_EVENT, DECODE_NOTHING, DECODE_RESIZE, DECODE_WAIT };
struct decoded_input {
    decode_kind kind;
    int consumed;
    int type;
    int x;
    int y;
    int b;
};

// The keys after a NUL byte (PC extended keys): codes first..last give letters[i], or
// the key itself (counting down for function keys) when there are no letters.
struct extended_key_row {
    int first;
    int last;
    int key;
    int modifiers;
    const char *letters;
};
// first, last, key, modifiers, letters
constexpr extended_key_row extended_keys[] = {
    {  2,   2, 0,             KBD_CTRL, " "},
    { 14,  14, KEY_BACKSPACE, KBD_ALT,  nullptr},
    { 16,  25, 0,             KBD_ALT,  "QWERTYUIOP"},
    { 26,  27, 0,             KBD_ALT,  "[]"},
    { 28,  28, KEY_ENTER,     KBD_ALT,  nullptr},
    { 30,  38, 0,             KBD_ALT,  "ASDFGHJKL"},
    { 39,  41, 0,             KBD_ALT,  ";'`"},
    { 43,  43, 0,             KBD_ALT,  "\\"},
    { 44,  50, 0,             KBD_ALT,  "ZXCVBNM"},
    { 51,  53, 0,             KBD_ALT,  ",./"},
    { 55,  55, 0,             KBD_ALT,  "*"},
    { 57,  57, 0,             KBD_ALT,  " "},
    { 59,  68, KEY_F1,        0,        nullptr},
    { 71,  71, KEY_HOME,      0,        nullptr},
    { 72,  72, KEY_UP,        0,        nullptr},
    { 73,  73, KEY_PAGE_UP,   0,        nullptr},
    { 74,  74, 0,             KBD_ALT,  "-"},
    { 75,  75, KEY_LEFT,      0,        nullptr},
    { 76,  76, 0,             0,        "5"},
    { 77,  77, KEY_RIGHT,     0,        nullptr},
    { 78,  78, 0,             KBD_ALT,  "+"},
    { 79,  79, KEY_END,       0,        nullptr},
    { 80,  80, KEY_DOWN,      0,        nullptr},
    { 81,  81, KEY_PAGE_DOWN, 0,        nullptr},
    { 82,  82, KEY_INSERT,    0,        nullptr},
    { 83,  83, KEY_DELETE,    0,        nullptr},
    { 94, 103, KEY_F1,        KBD_CTRL, nullptr},
    {104, 113, KEY_F1,        KBD_ALT,  nullptr},
    {115, 115, KEY_LEFT,      KBD_CTRL, nullptr},
    {116, 116, KEY_RIGHT,     KBD_CTRL, nullptr},
    {117, 117, KEY_END,       KBD_CTRL, nullptr},
    {118, 118, KEY_PAGE_DOWN, KBD_CTRL, nullptr},
    {119, 119, KEY_HOME,      KBD_CTRL, nullptr},
    {120, 128, 0,             KBD_ALT,  "123456789"},
    {129, 131, 0,             KBD_ALT,  "0-="},
    {132, 132, KEY_PAGE_UP,   KBD_CTRL, nullptr},
    {133, 134, KEY_F11,       0,        nullptr},
    {137, 138, KEY_F11,       KBD_CTRL, nullptr},
    {139, 140, KEY_F11,       KBD_ALT,  nullptr},
    {141, 141, KEY_UP,        KBD_CTRL, nullptr},
    {142, 144, 0,             KBD_CTRL, "-5+"},
    {145, 145, KEY_DOWN,      KBD_CTRL, nullptr},
    {146, 146, KEY_INSERT,    KBD_CTRL, nullptr},
    {147, 147, KEY_DELETE,    KBD_CTRL, nullptr},
    {148, 148, KEY_TAB,       KBD_CTRL, nullptr},
    {151, 151, KEY_HOME,      KBD_ALT,  nullptr},
    {152, 152, KEY_UP,        KBD_ALT,  nullptr},
    {153, 153, KEY_PAGE_UP,   KBD_ALT,  nullptr},
    {155, 155, KEY_LEFT,      KBD_ALT,  nullptr},
    {157, 157, KEY_RIGHT,     KBD_ALT,  nullptr},
    {159, 159, KEY_END,       KBD_ALT,  nullptr},
    {160, 160, KEY_DOWN,      KBD_ALT,  nullptr},
    {161, 161, KEY_PAGE_DOWN, KBD_ALT,  nullptr},
    {162, 162, KEY_INSERT,    KBD_ALT,  nullptr},
    {163, 163, KEY_DELETE,    KBD_ALT,  nullptr},
    {165, 165, KEY_TAB,       KBD_ALT,  nullptr},
    {166, 166, KEY_ENTER,     KBD_ALT,  nullptr},
};
static_assert(std::is_sorted(std::begin(extended_keys), std::end(extended_keys),
                             [](const extended_key_row &a, const extended_key_row &b) {
                                 return a.last < b.first;
                             }));

// The final byte of ESC [ n ~ by its number n.
struct tilde_key_row {
    int number;
    int key;
};
constexpr tilde_key_row tilde_keys[] = {
    { 1, KEY_HOME},   { 2, KEY_INSERT}, { 3, KEY_DELETE},    { 4, KEY_END},
    { 5, KEY_PAGE_UP}, { 6, KEY_PAGE_DOWN}, { 7, KEY_HOME},  { 8, KEY_END},
    {17, KEY_F6},     {18, KEY_F7},     {19, KEY_F8},        {20, KEY_F9},
    {21, KEY_F10},    {23, KEY_F11},    {24, KEY_F12},
};
// The final byte of ESC [ n z (Sun function keys) by its number n.
constexpr tilde_key_row sun_keys[] = {
    {214, KEY_HOME}, {216, KEY_PAGE_UP},   {220, KEY_END},
    {222, KEY_PAGE_DOWN}, {247, KEY_INSERT}, {249, KEY_DELETE},
};

// Keys by the final byte of ESC [ or ESC O alone.
struct final_key_row {
    char final_byte;
    int key;
};
constexpr final_key_row final_keys[] = {
    {'H', KEY_HOME},  {'\0', KEY_HOME}, {'@', KEY_INSERT},
    {'A', KEY_UP},    {'B', KEY_DOWN},  {'C', KEY_RIGHT},    {'D', KEY_LEFT},
    {'F', KEY_END},   {'K', KEY_END},   {'e', KEY_END},
    {'I', KEY_PAGE_UP}, {'V', KEY_PAGE_UP}, {'G', KEY_PAGE_DOWN}, {'U', KEY_PAGE_DOWN},
    {'P', KEY_F1},    {'Q', KEY_F2},    {'S', KEY_F4},       {'T', KEY_F5},
    {'W', KEY_F8},    {'X', KEY_F9},    {'Y', KEY_F11},
};

const char INIT_STRING[] = "\033)0\0337";
const char MOUSE_ON[] = "\033[?1000h";
const char MOUSE_ON_X10[] = "\033[?9h";
const char RESET_STRING[] = "\033[2J\0338\r \b";
const char MOUSE_OFF[] = "\033[?1000l\r       \r";
const char MOUSE_OFF_X10[] = "\033[?9l";

// A tcgetattr or tcsetattr call that SIGTTOU and SIGTTIN interrupt, so that a process
// in the background gets an error instead of stopping or hanging.
template <class F> int interruptible_tty_call(F call)
{
    set_signal_interruptible(SIGTTOU, 1);
    set_signal_interruptible(SIGTTIN, 1);
    int result = call();
    int saved_errno = errno;
    set_signal_interruptible(SIGTTOU, 0);
    set_signal_interruptible(SIGTTIN, 0);
    errno = saved_errno;
    return result;
}

int get_attr(int fd, struct termios *modes)
{
    return interruptible_tty_call([&] { return tcgetattr(fd, modes); });
}

void send_string(int fd, const char *text)
{
    write_all(fd, text, int(strlen(text)));
}

void send_init_strings(tty_input_state *s)
{
    send_string(s->tty_out, INIT_STRING);
    send_string(s->tty_out, s->mouse_x10 ? MOUSE_ON_X10 : MOUSE_ON);
}

void send_reset_strings(tty_input_state *s)
{
    send_string(s->tty_out, RESET_STRING);
    send_string(s->tty_out, s->mouse_x10 ? MOUSE_OFF_X10 : MOUSE_OFF);
}

void restore_saved_modes(tty_input_state *s)
{
    if (s->termios_fd >= 0 && s->have_saved_modes)
        tty_setattr(s->termios_fd, TCSANOW, &s->saved_modes);
}

// The tty side ends when its tty or its event output fails. A relay (whose control input
// is the master's stream) has nothing left to do then, so its event loop ends too.
void shutdown_handler(void *)
{
    bool relay = tty_side && tty_side->control_in != tty_side->tty_out;
    shutdown_tty_side();
    if (relay) leave_event_loop = 1;
}

void write_queued_events(void *);

void set_write_handler(int fd, handler_fn write)
{
    set_handlers(fd, reinterpret_cast<handler_fn>(get_handler(fd, H_READ)), write,
                 reinterpret_cast<handler_fn>(get_handler(fd, H_ERROR)), get_handler(fd, H_DATA));
}

// The event output took nothing for too long: the tty side ends, and the whole run,
// since no terminal can be served without its events.
void queue_overflowed(void *)
{
    shutdown_tty_side();
    leave_event_loop = 1;
}

bool events_paused(const tty_input_state *s)
{
    return s->events.length > EVENT_QUEUE_PAUSE;
}

// Writes bytes to the event output, or queues what cannot be written now. A failed
// write means the reader is gone: the tty side ends.
void queue_event(tty_input_state *s, const void *bytes, int length)
{
    const unsigned char *at = static_cast<const unsigned char *>(bytes);
    if (!s->events.length && can_write_now(s->event_out) > 0) {
        ssize_t written = write(s->event_out, at, size_t(length));
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) written = 0;
        else if (written <= 0) {
            queue_bottom_half(shutdown_handler, nullptr);
            return;
        }
        at += written;
        length -= int(written);
    }
    if (!length) return;
    if (s->events.length > EVENT_QUEUE_LIMIT - length) {
        queue_bottom_half(queue_overflowed, nullptr);
        return;
    }
    output_queue_append(&s->events, at, length);
    set_write_handler(s->event_out, write_queued_events);
}

void decode_keys(tty_input_state *s);

void write_queued_events(void *)
{
    tty_input_state *s = tty_side;
    if (!s || !s->events.length) report_internal_error("event queue empty");
    if (output_queue_write(&s->events, s->event_out, EVENT_WRITE_CHUNK) < 0) {
        shutdown_handler(nullptr);
        return;
    }
    if (!s->events.length) set_write_handler(s->event_out, nullptr);
    // The keys that waited in the tty are read again once the queue has room.
    if (!s->reading && !s->blocked && !events_paused(s)) decode_keys(s);
}

void send_event(tty_input_state *s, int type, int x, int y, int b)
{
    std::int32_t record[4] = {type, x, y, b};
    static_assert(sizeof record == EVENT_WIRE_SIZE);
    queue_event(s, record, EVENT_WIRE_SIZE);
}

void queue_event_unless_blocked(tty_input_state *s, int type, int x, int y, int b)
{
    if (!s->blocked) send_event(s, type, x, y, b);
}

void resize_signal(void *)
{
    send_resize_event();
}

void start_reading(tty_input_state *s);
void stop_reading(tty_input_state *s)
{
    set_handlers(s->tty_in, nullptr, nullptr, shutdown_handler, nullptr);
    s->reading = 0;
}

decoded_input key_event(int key, int modifiers, int consumed)
{
    return {DECODE_EVENT, consumed, EVENT_KEY, key, modifiers, 0};
}

// A plain byte as a key event: line ends, Tab and Backspace by name, other control
// characters as their letter with Ctrl, the rest as they are (UTF-8 bytes too: the
// terminal assembles them).
decoded_input plain_key(int byte, int modifiers, int consumed)
{
    int key = byte;
    if (byte == 8 || byte == 127) key = KEY_BACKSPACE;
    else if (byte == 9) key = KEY_TAB;
    else if (byte == 10 || byte == 13) key = KEY_ENTER;
    else if (byte < 32) {
        key = byte + 64;
        modifiers |= KBD_CTRL;
    }
    return key_event(key, modifiers, consumed);
}

decoded_input nothing(int consumed)
{
    return {DECODE_NOTHING, consumed, 0, 0, 0, 0};
}

decoded_input wait_for_more()
{
    return {DECODE_WAIT, 0, 0, 0, 0, 0};
}

decoded_input extended_key(int code)
{
    for (const extended_key_row &row : extended_keys) {
        if (code < row.first || code > row.last) continue;
        int key = row.letters ? row.letters[code - row.first] : row.key - (code - row.first);
        return key_event(key, row.modifiers, 2);
    }
    return nothing(2);
}

template <std::size_t N> int key_by_number(const tilde_key_row (&rows)[N], int number)
{
    for (const tilde_key_row &row : rows)
        if (row.number == number) return row.key;
    return 0;
}

// ESC [ M b x y: buttons 0-2, 3 for a release of whichever was pressed.
decoded_input mouse_report(tty_input_state *s, const unsigned char *p, int consumed)
{
    int code = p[0] - 32;
    if (code & 64) return nothing(consumed);   // wheel: no button of ours
    int button = (code & 0x0F) | ((p[0] & 4) ? B_DRAG : 0);
    if ((button & B_BUTTON) == 3)
        button = B_RELEASE | (s->last_press >= 0 ? s->last_press : 0);
    s->last_press = (button & B_ACTION) ? -1 : button;
    // A coordinate byte below 33 is no cell: it becomes 0, as in the wide reports.
    return {DECODE_EVENT, consumed, EVENT_MOUSE, std::max(p[1] - 33, 0), std::max(p[2] - 33, 0),
            button};
}

int wide_coordinate(int low, int high)
{
    int value = (low - 33) + 128 * (high - 33);
    return (value < 0 || (value & 0x2000)) ? 0 : value;
}

// ESC [ 5 M b x1 x2 y1 y2: b - 32 is the set of buttons now held.
decoded_input wide_mouse_report(tty_input_state *s, const unsigned char *p, int consumed)
{
    int held = (p[0] - 32) & 7;
    int changed = held ^ s->held_buttons;
    int button = B_DRAG;
    if (changed == 1) button = (held & 1) ? B_LEFT : B_RELEASE | B_LEFT;
    else if (changed == 2) button = (held & 2) ? B_MIDDLE : B_RELEASE | B_MIDDLE;
    else if (changed == 4) button = (held & 4) ? B_RIGHT : B_RELEASE | B_RIGHT;
    else if (changed) button = B_LEFT;
    s->held_buttons = held;
    return {DECODE_EVENT, consumed, EVENT_MOUSE, wide_coordinate(p[1], p[2]),
            wide_coordinate(p[3], p[4]), button};
}

// What ESC [ or ESC O with the number and final byte means. Sequences with
// parameters after a ';' (modified keys) are read by their first number.
decoded_input csi_key(tty_input_state *s, const unsigned char *keys, int length, int number,
                      int final_at, bool bracket)
{
    int final_byte = keys[final_at];
    int consumed = final_at + 1;
    if (final_byte == 'M' && bracket && (number < 0 || number == 5)) {
        int needed = number == 5 ? 5 : 3;
        if (length < consumed + needed) return wait_for_more();
        const unsigned char *p = keys + consumed;
        return number == 5 ? wide_mouse_report(s, p, consumed + needed)
                           : mouse_report(s, p, consumed + needed);
    }
    if (final_byte == 'R') return {DECODE_RESIZE, consumed, 0, 0, 0, 0};
    if (final_byte == '~') {
        int key = key_by_number(tilde_keys, number);
        return key ? key_event(key, 0, consumed) : nothing(consumed);
    }
    if (final_byte == 'z') {
        int key = key_by_number(sun_keys, number);
        return key ? key_event(key, 0, consumed) : nothing(consumed);
    }
    for (const final_key_row &row : final_keys)
        if (row.final_byte == final_byte) return key_event(row.key, 0, consumed);
    return nothing(consumed);
}

// ESC [ or ESC O, up to 6 digits and a final byte; with ';' parameters, everything up
// to a real final byte (0x40-0x7E). A sequence longer than the buffer is dropped.
decoded_input escape_sequence(tty_input_state *s, const unsigned char *keys, int length)
{
    bool bracket = keys[1] == '[';
    int i = 2;
    int number = -1;
    while (i < length && i < 8 && keys[i] >= '0' && keys[i] <= '9') {
        number = (number < 0 ? 0 : number * 10) + (keys[i] - '0');
        i++;
    }
    if (i >= length) return length >= KEY_BUFFER_SIZE ? nothing(length) : wait_for_more();
    if (keys[i] == ';' && i < 8) {
        while (i < length && !(keys[i] >= 0x40 && keys[i] <= 0x7E)) i++;
        if (i >= length) return length >= KEY_BUFFER_SIZE ? nothing(length) : wait_for_more();
    }
    return csi_key(s, keys, length, number, i, bracket);
}

// Decodes one key, mouse report or resize request from the front of the buffer.
decoded_input decode_key_sequence(tty_input_state *s)
{
    const unsigned char *keys = s->keys;
    int length = s->key_length;
    if (!length) return nothing(0);
    if (keys[0] == 0) return length < 2 ? wait_for_more() : extended_key(keys[1]);
    if (keys[0] != 27) return plain_key(keys[0], 0, 1);
    if (length < 2) return wait_for_more();
    int second = keys[1];
    if (second != '[' && second != 'O') {
        if (second == 27) {
            bool sequence_follows = length >= 3 && (keys[2] == '[' || keys[2] == 'O');
            return key_event(KEY_ESC, 0, sequence_follows ? 1 : 2);
        }
        if (second == 127) return key_event(KEY_DELETE, 0, 2);
        return plain_key(second, KBD_ALT, 2);
    }
    if (second == '[' && length >= 3 && keys[2] == '[') {
        // Linux console function keys ESC [ [ A ... ESC [ [ L.
        if (length < 4) return wait_for_more();
        if (keys[3] >= 'A' && keys[3] <= 'L') return key_event(KEY_F1 - (keys[3] - 'A'), 0, 4);
        return nothing(4);
    }
    return escape_sequence(s, keys, length);
}

void drop_keys(tty_input_state *s, int count)
{
    s->key_length -= count;
    memmove(s->keys, s->keys + count, size_t(s->key_length));
}

void esc_timeout(void *);

void decode_keys(tty_input_state *s)
{
    while (tty_side == s) {
        decoded_input d = decode_key_sequence(s);
        if (d.kind == DECODE_WAIT) {
            if (s->esc_timer == -1) s->esc_timer = start_timer(ESC_TIMEOUT_MS, esc_timeout, nullptr);
            break;
        }
        if (!d.consumed) break;
        drop_keys(s, d.consumed);
        if (d.kind == DECODE_EVENT) send_event(s, d.type, d.x, d.y, d.b);
        if (d.kind == DECODE_RESIZE) send_resize_event();
    }
    if (tty_side == s && !s->reading && !s->blocked && s->key_length < KEY_BUFFER_SIZE &&
        !events_paused(s))
        start_reading(s);
}

void read_tty_keys(void *)
{
    tty_input_state *s = tty_side;
    if (!s || can_read_now(s->tty_in) <= 0) return;
    if (s->esc_timer != -1) {
        cancel_timer(s->esc_timer);
        s->esc_timer = -1;
    }
    if (s->key_length >= KEY_BUFFER_SIZE) {
        stop_reading(s);
        decode_keys(s);
        return;
    }
    if (events_paused(s)) {
        stop_reading(s);
        return;
    }
    ssize_t got = read(s->tty_in, s->keys + s->key_length, size_t(KEY_BUFFER_SIZE - s->key_length));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        stop_reading(s);
        send_event(s, EVENT_CLOSE, 0, 0, 0);
        return;
    }
    s->key_length += int(got);
    if (s->key_length > KEY_BUFFER_SIZE) {
        error("ERROR: too many bytes read");
        s->key_length = KEY_BUFFER_SIZE;
    }
    decode_keys(s);
}

void start_reading(tty_input_state *s)
{
    set_handlers(s->tty_in, read_tty_keys, nullptr, shutdown_handler, nullptr);
    s->reading = 1;
}

// After ESC and a pause: the ESC was typed alone, unless more bytes are waiting.
void esc_timeout(void *)
{
    tty_input_state *s = tty_side;
    s->esc_timer = -1;
    if (can_read_now(s->tty_in) > 0) {
        read_tty_keys(nullptr);
        return;
    }
    if (!s->key_length) report_internal_error("timeout on empty queue");
    int drop = 1;
    // A NUL whose extended-key byte never came (Ctrl-Space on most terminals) is no
    // ESC: it is dropped alone.
    if (s->keys[0] == 27) {
        send_event(s, EVENT_KEY, KEY_ESC, 0, 0);
        if (s->key_length >= 3 && (s->keys[1] == '[' || s->keys[1] == 'O')) {
            int i = 2;
            while (i < s->key_length && i < 8 && s->keys[i] >= '0' && s->keys[i] <= '9') i++;
            if (i < s->key_length) drop = i + 1;
        }
    }
    drop_keys(s, drop);
    decode_keys(s);
}

// SIGTERM and SIGQUIT: the tty is given back as at a normal end, mouse reporting off
// and the saved modes restored; then the signal takes its default course, so the
// process ends as it would have (a core dump for SIGQUIT where they are enabled).
void end_by_signal(void *data)
{
    int signal_number = int(reinterpret_cast<std::intptr_t>(data));
    shutdown_tty_side();
    restore_default_signal(signal_number);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signal_number);
    sigprocmask(SIG_UNBLOCK, &pending, nullptr);
    raise(signal_number);
}

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGQUIT};

void send_start_record(tty_input_state *s, int columns, int rows, const void *data, int length)
{
    int total = START_RECORD_HEADER + length;
    if (length < 0 || total < length) too_large_block();
    unsigned char *record = static_cast<unsigned char *>(alloc_zeroed(total));
    std::int32_t head[4] = {EVENT_START, columns, rows, 0};
    memcpy(record, head, sizeof head);
    const char *term = getenv("TERM");
    if (term) strncpy(reinterpret_cast<char *>(record + START_TERM_OFFSET), term, START_TERM_SIZE);
    char *cwd = current_directory();
    if (cwd) {
        strncpy(reinterpret_cast<char *>(record + START_CWD_OFFSET), cwd, START_CWD_SIZE);
        mem_free(cwd);
    }
    std::int32_t bits = environment_bits();
    std::int32_t data_length = length;
    memcpy(record + START_ENV_OFFSET, &bits, 4);
    memcpy(record + START_LENGTH_OFFSET, &data_length, 4);
    if (length) memcpy(record + START_RECORD_HEADER, data, size_t(length));
    s->mouse_x10 = (bits & ENV_TWIN) && term && !strcmp(term, "linux");
    queue_event(s, record, total);
    mem_free(record);
}

}  // namespace

int tty_setattr(int fd, int when, const struct termios *modes)
{
    return interruptible_tty_call([&] { return tcsetattr(fd, when, modes); });
}

int tty_setraw(int fd, struct termios *saved)
{
    struct termios modes;
    if (get_attr(fd, &modes)) return (errno == EIO || errno == ENXIO) ? 0 : -1;
    if (saved) *saved = modes;
    struct termios raw = modes;
    make_raw(&raw);
    raw.c_lflag |= modes.c_lflag & (ISIG | TOSTOP);
    raw.c_oflag |= modes.c_oflag & OPOST;
    raw.c_cc[VTIME] = 0;
    return tty_setattr(fd, TCSANOW, &raw);
}

int handle_tty_input(int tty_in, int tty_out, int control_in, int event_out, int termios_fd,
                     const void *start_data, int start_length)
{
    int columns, rows;
    if (get_terminal_size(tty_out, &columns, &rows) || columns <= 0 || rows <= 0) {
        error("ERROR: could not get terminal size");
        return -1;
    }
    if (tty_side) report_internal_error("a second tty input side");
    tty_input_state *s = static_cast<tty_input_state *>(alloc_zeroed(sizeof(tty_input_state)));
    s->tty_in = tty_in;
    s->tty_out = tty_out;
    s->control_in = control_in;
    s->event_out = event_out;
    s->termios_fd = termios_fd;
    s->esc_timer = -1;
    s->last_press = -1;
    s->owner = getpid();
    tty_side = s;
    // Whatever calls exit, the user's tty is given back.
    static bool restore_registered;
    if (!restore_registered) restore_registered = atexit(restore_tty) == 0;
    if (termios_fd >= 0) {
        // A tty that cannot be made raw works on with the modes it has. A descriptor
        // without modes is no tty: taking the tty back must not wait for raw mode there.
        s->have_saved_modes = get_attr(termios_fd, &s->saved_modes) == 0;
        if (s->have_saved_modes) tty_setraw(termios_fd, nullptr);
        else s->termios_fd = -1;
    }
    set_window_title("Norfa");
    start_reading(s);
    // A relay: the master's output arrives on the control input.
    if (control_in != tty_out)
        set_handlers(control_in, read_master_output, nullptr, read_master_output,
                     reinterpret_cast<void *>(std::intptr_t{control_in}));
    handle_resize_signal(resize_signal, nullptr);
    for (int signal_number : ENDING_SIGNALS)
        install_signal_handler(signal_number, end_by_signal,
                               reinterpret_cast<void *>(std::intptr_t{signal_number}), 0);
    send_start_record(s, columns, rows, start_data, start_length);
    send_init_strings(s);
    return 0;
}

void send_resize_event()
{
    tty_input_state *s = tty_side;
    if (!s) return;
    int columns, rows;
    get_terminal_size(s->tty_out, &columns, &rows);
    send_event(s, EVENT_RESIZE, columns, rows, 0);
}

int tty_blocked()
{
    return tty_side && tty_side->blocked ? 1 : 0;
}

int tty_side_running()
{
    return tty_side ? 1 : 0;
}

void queue_ctrl_c()
{
    if (tty_side) queue_event_unless_blocked(tty_side, EVENT_KEY, KEY_CTRL_C, 0, 0);
}

int block_tty(int level)
{
    tty_input_state *s = tty_side;
    if (!s) return level;
    if (s->blocked) return level + 1;
    s->blocked = level + 1;
    // Keys typed before the program starts belong to nobody.
    if (s->esc_timer != -1) cancel_timer(s->esc_timer);
    s->esc_timer = -1;
    s->key_length = 0;
    ignore_resize_signal();
    send_reset_strings(s);
    restore_saved_modes(s);
    stop_reading(s);
    on_tty_blocked();
    return 0;
}

int unblock_tty(int level)
{
    tty_input_state *s = tty_side;
    if (!s) return -1;
    if (s->termios_fd >= 0 && tty_setraw(s->termios_fd, nullptr)) return -1;
    if (s->blocked != level + 1) return -2;
    s->blocked = 0;
    on_tty_unblocked();
    send_init_strings(s);
    start_reading(s);
    handle_resize_signal(resize_signal, nullptr);
    send_resize_event();
    return 0;
}

void restore_tty()
{
    tty_input_state *s = tty_side;
    if (!s || s->owner != getpid()) return;
    // Only mouse reporting goes off here: clearing the screen would wipe the message
    // that a fatal exit has just printed.
    if (!s->blocked) send_string(s->tty_out, s->mouse_x10 ? "\033[?9l" : "\033[?1000l");
    restore_saved_modes(s);
}

void shutdown_tty_side()
{
    tty_input_state *s = tty_side;
    if (!s) return;
    set_window_title(nullptr);
    ignore_resize_signal();
    for (int signal_number : ENDING_SIGNALS) restore_default_signal(signal_number);
    if (!s->blocked) send_reset_strings(s);
    restore_saved_modes(s);
    for (int fd : {s->tty_in, s->tty_out, s->control_in, s->event_out})
        if (fd >= 0) set_handlers(fd, nullptr, nullptr, nullptr, nullptr);
    if (s->esc_timer != -1) cancel_timer(s->esc_timer);
    cancel_bottom_half(shutdown_handler, nullptr);
    cancel_bottom_half(queue_overflowed, nullptr);
    output_queue_free(&s->events);
    mem_free(s);
    tty_side = nullptr;
}
