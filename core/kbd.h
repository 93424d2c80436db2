// core/kbd.h: the tty input side: raw mode and its restore, keys and mouse reports
// decoded into terminal events written to an event stream.
#pragma once

struct termios;

// Key codes of EVENT_KEY events; a plain character is its own code.
enum key_code {
    KEY_ENTER     = -256,
    KEY_BACKSPACE = -257,
    KEY_TAB       = -258,
    KEY_ESC       = -259,
    KEY_LEFT      = -260,
    KEY_RIGHT     = -261,
    KEY_UP        = -262,
    KEY_DOWN      = -263,
    KEY_INSERT    = -264,
    KEY_DELETE    = -265,
    KEY_HOME      = -266,
    KEY_END       = -267,
    KEY_PAGE_UP   = -268,
    KEY_PAGE_DOWN = -269,
    KEY_F1        = -288,   // KEY_F1 - n is function key n + 1, up to KEY_F12
    KEY_F2        = -289,
    KEY_F3        = -290,
    KEY_F4        = -291,
    KEY_F5        = -292,
    KEY_F6        = -293,
    KEY_F7        = -294,
    KEY_F8        = -295,
    KEY_F9        = -296,
    KEY_F10       = -297,
    KEY_F11       = -298,
    KEY_F12       = -299,
    KEY_CTRL_C    = -512,   // the interrupt: sent by the SIGINT handler in text mode
};

// Modifier bits in the y of a key event.
enum key_modifier { KBD_SHIFT = 1, KBD_CTRL = 2, KBD_ALT = 4 };

// The b of a mouse event: bits 0-3 the button, then what happened to it. A plain 0
// is a press of the left button.
enum mouse_button {
    B_LEFT     = 0,
    B_MIDDLE   = 1,
    B_RIGHT    = 2,
    B_BUTTON   = 0x0F,
    B_RELEASE  = 0x10,
    B_DRAG     = 0x20,
    B_MOVE     = 0x30,
    B_ACTION   = 0x30,
};

// Starts the tty input side (at most one per process): raw mode on termios_fd (-1 for
// none), keys read from tty_in, the init strings written to tty_out, and events, the
// start record with the start data first, written to event_out. control_in is the
// master's output stream in a relay, which the instance link reads; else equal to
// tty_out. 0, or -1 when no terminal size can be had ("ERROR: could not get terminal
// size") and nothing was started.
int handle_tty_input(int tty_in, int tty_out, int control_in, int event_out, int termios_fd,
                     const void *start_data, int start_length);

// Writes an EVENT_RESIZE with the tty's present size; the SIGWINCH function.
void send_resize_event();
// 1 while the tty is blocked; 0 otherwise and without a tty input side.
int tty_blocked();
// 1 while a tty input side runs (the tty is taken, or lent to a program), else 0.
int tty_side_running();
// Unless blocked, sends a KEY_CTRL_C key: what the SIGINT handler does.
void queue_ctrl_c();
// Gives the tty back to the user (screen cleared, mouse off, saved modes, reading
// stopped) until unblock_tty names the same level: 0. Already blocked: level + 1 and
// nothing changes; without a tty side: level.
int block_tty(int level);
// Takes the tty again: 0; -1 without a tty side or when raw mode cannot be set; -2 when
// the tty is not blocked at this level (raw mode is set all the same).
int unblock_tty(int level);
// Puts the tty's saved modes back; harmless when no tty was taken. Every exit path,
// the fatal ones too, calls it.
void restore_tty();
// Ends the tty input side: saved modes back, reset strings sent, handlers removed.
void shutdown_tty_side();

// Raw mode on fd that keeps signals (ISIG), output processing and TOSTOP; the old modes
// go to saved when it is not NULL. 0, also when fd is no tty (EIO, ENXIO); -1 on error.
int tty_setraw(int fd, struct termios *saved);
// tcsetattr that fails with EINTR instead of stopping a process in the background.
int tty_setattr(int fd, int when, const struct termios *modes);
