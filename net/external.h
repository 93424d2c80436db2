// net/external.h: the schemes that are not fetched but handed to outside programs:
// mailto, telnet, tn3270, mms and magnet. Each builds an argument from the URL and runs
// the command configured for its scheme in the foreground of the session's terminal.
#pragma once

#include "core/list.h"

struct browser_session;
struct terminal;

// Runs this system's command of programs with every '%' replaced by argument, in the
// foreground of term; without a command a "No program" box names kind (a text id).
// argument must be safe for the shell: the handlers below make it so.
void run_external_program(terminal *term, list_link *programs, const char *argument,
                          const char *kind);

// The external handlers of the protocol table. A URL they cannot turn into a safe
// argument gets a "Bad URL syntax" box and runs nothing.
// mailto: user@host, characters unsafe for the shell written as '_'.
void mailto_external(browser_session *ses, const char *url);
// telnet, tn3270: the host and, when the URL names one, a blank and the port.
void telnet_external(browser_session *ses, const char *url);
void tn3270_external(browser_session *ses, const char *url);
// mms: the URL itself, refused when it holds a character that is not URL-safe.
void mms_external(browser_session *ses, const char *url);
// magnet: the URL, in single quotes for the shell when it holds any character that is
// not URL-safe.
void magnet_external(browser_session *ses, const char *url);
