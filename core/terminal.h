// core/terminal.h: terminals, their window stacks and the text-mode screen output.
#pragma once

// Sends every text terminal's screen changes to its output; the event loop calls it
// once a pass.
void redraw_all_terminals();
