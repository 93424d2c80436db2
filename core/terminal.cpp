// core/terminal.cpp: terminals, their window stacks and the text-mode screen output.
#include "core/terminal.h"

void redraw_all_terminals()
{
    // No terminal exists yet.
}
