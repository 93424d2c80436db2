// core/main.cpp: the entry point of each program; the build variant is fixed here.
#include "core/startup.h"
#include "graphics/img.h"
#if NORFA_TIFF
#include "graphics/tiff.h"
#endif

int main(int argc, char **argv)
{
#if NORFA_TIFF
    register_tiff_decoder(&tiff_decoder);
#endif
    return run_program(argc, argv);
}
