// core/kbd.h: the tty: raw mode and its restore, keys and mouse reports.
#pragma once

// Puts the user's terminal back as it was found; harmless when no tty was taken.
void restore_tty();
