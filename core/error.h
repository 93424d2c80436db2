// core/error.h: reporting to the user on standard error, and the fatal exits.
#pragma once

// Where an internal error was found.
struct source_position {
    const char *file;
    int line;
};

// BEL, the formatted message and a newline on standard error, then a second's sleep.
// For start-up, -dump and fatal paths; an interactive program shows message boxes.
[[gnu::format(printf, 1, 2)]] void error(const char *format, ...);

// A program error: prints "INTERNAL ERROR at file:line: " and the message, restores the
// tty and ends the process with SIGSEGV. Use the macro, which records the caller's place.
[[noreturn, gnu::format(printf, 2, 3)]] void report_internal_error_at(source_position where,
                                                                      const char *format, ...);
#define report_internal_error(...) \
    report_internal_error_at(source_position{__FILE__, __LINE__}, __VA_ARGS__)

// Allocation failure in function ("malloc", "calloc" or "realloc"): message, tty
// restored, exit status 4.
[[noreturn]] void fatal_out_of_memory(const char *function);

// A size that is negative or overflowed, found at file:line: message, tty restored,
// exit status 4. Use the macro from the place of the check.
[[noreturn]] void fatal_too_large_block(const char *file, int line);
#define too_large_block() fatal_too_large_block(__FILE__, __LINE__)
