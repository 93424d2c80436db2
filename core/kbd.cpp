// core/kbd.cpp: the tty: raw mode and its restore, keys and mouse reports.
#include "core/kbd.h"

void restore_tty()
{
    // No tty is ever taken yet, so there is nothing to put back.
}
