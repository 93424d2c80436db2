// net/external.cpp: argument builders and the program runner of the external schemes.
#include "net/external.h"

#include <memory>

#include "browse/associations.h"
#include "browse/session.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/os_dep.h"
#include "net/url.h"

namespace {

// Frees a heap string when a handler returns.
struct text_freer {
    // unique_ptr does not call this for NULL, so an owned_text may hold the NULL of a missing URL
    // part.
    void operator()(char *text) const { mem_free(text); }
};
using owned_text = std::unique_ptr<char, text_freer>;

void bad_url_box(browser_session *ses, text_id message)
{
    // The box has one button, which both Enter and Esc press; it has no handler, as there is
    // nothing to undo.
    message_box(ses->terminal, nullptr, TXT(T_BAD_URL_SYNTAX), ALIGN_CENTER, {TXT(message)},
                nullptr, {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

// The host, shell-safe, then a blank and the port when the URL names one; NULL when the
// URL does not parse, has no host, or the argument would begin with '-' and so read as
// an option of the program.
char *host_and_port_argument(const char *url)
{
    // Only the verdict of the parser is wanted here, so every output is NULL; non-zero means that
    // the URL does not parse.
    if (split_url_parts(url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr))
        return nullptr;
    owned_text host(url_host_copy(url));
    if (!*host || *host == '-') return nullptr;
    // Host and port are cleaned separately and joined afterwards, so the blank between them
    // remains a separator: host "example.org" with port "2323" becomes "example.org 2323", two
    // arguments for the program.
    make_shell_safe(host.get());
    owned_text port(url_port_text_copy(url));
    if (port) make_shell_safe(port.get());
    char *argument;
    int length;
    gstr_init(&argument, &length);
    gstr_append(&argument, &length, host.get());
    if (port) {
        gstr_append_char(&argument, &length, ' ');
        gstr_append(&argument, &length, port.get());
    }
    // The caller owns the string and frees it with mem_free.
    return argument;
}

// The common path of telnet and tn3270, which differ only in their program list and texts. A NULL
// argument ends in the box, before any command is looked up.
void host_scheme_external(browser_session *ses, const char *url, list_link *programs,
                          text_id bad_url, text_id kind)
{
    owned_text argument(host_and_port_argument(url));
    if (!argument) {
        bad_url_box(ses, bad_url);
        return;
    }
    run_external_program(ses->terminal, programs, argument.get(), TXT(kind));
}

}  // namespace

void run_external_program(terminal *term, list_link *programs, const char *argument,
                          const char *kind)
{
    // An empty text, not NULL, means that no command is configured.
    const char *command = get_program(programs);
    if (!*command) {
        message_box(term, nullptr, TXT(T_NO_PROGRAM), TEXT_LIST | ALIGN_CENTER,
                    {TXT(T_NO_PROGRAM_SPECIFIED_FOR), " ", kind, "."}, nullptr,
                    {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
        return;
    }
    // The argument becomes part of a command line, which is why callers must have made it fit for
    // the shell before this point.
    owned_text line(subst_file_name(command, argument));
    run_on_terminal(term, line.get(), "", 1);
}

void mailto_external(browser_session *ses, const char *url)
{
    owned_text user(url_user_copy(url));
    owned_text host(url_host_copy(url));
    // Only the user is tested for '-', because it begins the argument; the host comes after '@'
    // and cannot be read as an option.
    if (!user || !*host || *user == '-') {
        bad_url_box(ses, T_BAD_MAILTO_URL);
        return;
    }
    char *argument;
    int length;
    gstr_init(&argument, &length);
    gstr_append(&argument, &length, user.get());
    gstr_append_char(&argument, &length, '@');
    gstr_append(&argument, &length, host.get());
    // Ownership is taken only once the text is complete, since appending may move the block and
    // change argument.
    owned_text address(argument);
    // One pass over the joined text covers user and host together.
    make_shell_safe(address.get());
    run_external_program(ses->terminal, &mailto_programs, address.get(), TXT(T_KIND_MAIL));
}

void telnet_external(browser_session *ses, const char *url)
{
    host_scheme_external(ses, url, &telnet_programs, T_BAD_TELNET_URL, T_KIND_TELNET);
}

void tn3270_external(browser_session *ses, const char *url)
{
    host_scheme_external(ses, url, &tn3270_programs, T_BAD_TN3270_URL, T_KIND_TN3270);
}

void mms_external(browser_session *ses, const char *url)
{
    // The URL goes into the command unquoted and unchanged, so one with an unacceptable character
    // is refused rather than rewritten.
    if (check_url_chars(url)) {
        bad_url_box(ses, T_MMS_URL_INACCEPTABLE_CHARACTERS);
        return;
    }
    run_external_program(ses->terminal, &mms_programs, url, TXT(T_KIND_MMS));
}

void magnet_external(browser_session *ses, const char *url)
{
    // Quoting keeps each character of the link, so unlike the other handlers this one has no URL
    // to refuse and shows no bad URL box.
    owned_text argument(quote_if_unsafe(url));
    run_external_program(ses->terminal, &magnet_programs, argument.get(), TXT(T_KIND_MAGNET));
}
