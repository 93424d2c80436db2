// tests/support/xvfb_server.h: an X server of the test's own (Xvfb on a free display,
// black root window, no window manager), input sent to it with xdotool and screenshots
// read back with ImageMagick's import.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The largest difference of two 0xRRGGBB colours in one channel.
inline int channel_distance(int a, int b)
{
    int d = 0;
    for (int shift : {16, 8, 0}) {
        int diff = (a >> shift & 255) - (b >> shift & 255);
        d = std::max(d, diff < 0 ? -diff : diff);
    }
    return d;
}

// The program's environment for LeakSanitizer: the strings libX11 keeps for the life of
// the process are no leak.
inline std::string x11_leak_suppressions()
{
    return "LSAN_OPTIONS=suppressions=" + std::string(NORFA_FIXTURES) + "/sdl/x11-leaks.supp";
}

struct xvfb_server {
    pid_t pid = -1;
    int display = -1;   // the display number once the server is ready

    // Starts Xvfb with one screen of that geometry ("640x480x16"); it names the free
    // display it took on a pipe once it accepts clients. false when it did not start.
    bool start(const std::string &screen)
    {
        int ready[2];
        if (pipe(ready)) return false;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-br", "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        pollfd p = {ready[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 15000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (number.empty()) return false;
        display = atoi(number.c_str());
        return true;
    }
    ~xvfb_server()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    std::string name() const { return ":" + std::to_string(display); }

    // Makes SDL in this process open its window on this server.
    void use_for_sdl() const
    {
        setenv("DISPLAY", name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }

    // Runs xdotool with the arguments on this display; true when it succeeded.
    bool xdotool(const std::string &args) const
    {
        std::string command = "DISPLAY=" + name() + " xdotool " + args + " >/dev/null 2>&1";
        return system(command.c_str()) == 0;
    }

    struct screenshot {
        int width = 0;
        int height = 0;
        std::vector<unsigned char> rgb;   // 3 bytes a pixel, rows top down
        int pixel(int x, int y) const
        {
            size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
            return rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
        }
    };
    // The root window as 8-bit RGB; empty when import failed.
    screenshot shoot() const
    {
        screenshot shot;
        std::string command = "import -display " + name() + " -window root -depth 8 ppm:- 2>/dev/null";
        FILE *in = popen(command.c_str(), "r");
        if (!in) return shot;
        int maxval = 0;
        if (fscanf(in, "P6 %d %d %d", &shot.width, &shot.height, &maxval) == 3 && maxval == 255 &&
            fgetc(in) != EOF) {
            shot.rgb.resize(size_t(shot.width) * size_t(shot.height) * 3);
            if (fread(shot.rgb.data(), 1, shot.rgb.size(), in) != shot.rgb.size()) shot.rgb.clear();
        }
        pclose(in);
        if (shot.rgb.empty()) shot.width = shot.height = 0;
        return shot;
    }
};
