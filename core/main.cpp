// core/main.cpp: the entry point of each program; the build variant is fixed here.
#include "core/startup.h"
#include "graphics/img.h"

int main(int argc, char **argv)
{
    image_tiff_support = NORFA_TIFF;
    return run_program(argc, argv);
}
