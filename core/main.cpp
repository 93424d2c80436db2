// core/main.cpp: the entry point of each program; the build variant is fixed here.
#include <cstdio>
#include <cstring>

#include "core/select.h"

namespace {

void start_program()
{
    leave_event_loop = 1;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-version")) {
            printf("Norfa 2.3\n");
            return 3;
        }
    }
    run_event_loop(start_program);
    return exit_status;
}
