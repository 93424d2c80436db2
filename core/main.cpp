// core/main.cpp: the entry point of each program; the build variant is fixed here.
#include "core/startup.h"

int main(int argc, char **argv)
{
    return run_program(argc, argv);
}
