// core/error.cpp: messages on standard error and the fatal exits.
#include "core/error.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/kbd.h"
#include "graphics/drivers.h"

namespace {

void print_error(const char *format, va_list args)
{
    fputc(7, stderr);
    vfprintf(stderr, format, args);
    // A format ending in its own newline, as in fatal_out_of_memory, therefore leaves a blank
    // line.
    fputc('\n', stderr);
    fflush(stderr);
    sleep(1);
}

}  // namespace

void error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    print_error(format, args);
    va_end(args);
}

void report_internal_error_at(source_position where, const char *format, ...)
{
    // A long file name is cut to fit; the message, appended in a std::string, is not.
    char head[512];
    snprintf(head, sizeof head, "\33[1mINTERNAL ERROR\33[0m at %s:%d: ", where.file, where.line);
    // One joined format gives one line, one bell and one pause; args still match its conversions.
    std::string full = std::string(head) + format;
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    print_error(full.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);
    fprintf(stderr, "\n\33[1m%s\33[0m\n", "Forcing core dump");
    fflush(stdout);
    fflush(stderr);
    // The default action of SIGSEGV runs no atexit handlers, so the tty must be given back before
    // the raise.
    restore_tty();
    raise(SIGSEGV);
    abort();   // SIGSEGV may be blocked or caught; the process ends all the same
}

void fatal_out_of_memory(const char *function)
{
    error("ERROR: out of memory (%s returned NULL)\n", function);
    restore_tty();
    release_graphics_display();
    // Unlike the abort above, exit runs the atexit handlers and dumps no core.
    exit(4);
}

void fatal_too_large_block(const char *file, int line)
{
    error("ERROR: attempting to allocate too large block at %s:%d", file, line);
    restore_tty();
    release_graphics_display();
    exit(4);
}
