// bench/nginx_big_file.h: a large file of real data in a scratch directory, served by
// nginx on a free loopback port for as long as the object lives.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/loopback.h"

class nginx_big_file {
public:
    explicit nginx_big_file(std::int64_t size) : size_(size)
    {
        char pattern[] = "/tmp/norfa-bench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        mkdir((dir_ + "/www").c_str(), 0755);
        // Real data, not a sparse file: reading holes costs the server and the file
        // reader less than reading pages.
        std::string file = dir_ + "/www/big";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        std::string block(1 << 20, 0);
        for (size_t i = 0; i < block.size(); i++) block[i] = char(i * 7 + i / 251);
        std::int64_t done = 0;
        while (done < size_) {
            size_t count = size_t(std::min<std::int64_t>(std::int64_t(block.size()), size_ - done));
            if (write(fd, block.data(), count) != ssize_t(count)) break;
            done += std::int64_t(count);
        }
        // Written back before anything is timed, so that no run pays for the writeback.
        if (fsync(fd)) done = -1;
        close(fd);
        if (done == size_) path = file;
        if (path.empty() || access("/usr/sbin/nginx", X_OK)) return;

        int port = free_loopback_port();
        std::ofstream(dir_ + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir_ << "/pid;\n"
            << "error_log " << dir_ << "/error.log;\nevents { worker_connections 16; }\n"
            << "http { access_log off; sendfile on; client_body_temp_path " << dir_ << "/body;\n"
            << "  server { listen 127.0.0.1:" << port << "; root " << dir_ << "/www; } }\n";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(),
                  "-e", (dir_ + "/error.log").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !loopback_port_accepts(port); i++) usleep(10000);
        if (loopback_port_accepts(port)) url = "http://127.0.0.1:" + std::to_string(port) + "/big";
    }
    ~nginx_big_file()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            int status = system(("rm -rf '" + dir_ + "'").c_str());
            (void)status;
        }
    }
    nginx_big_file(const nginx_big_file &) = delete;
    nginx_big_file &operator=(const nginx_big_file &) = delete;

    std::string path;   // the file, empty when it could not be written
    std::string url;    // its URL on nginx, empty when nginx did not start

private:
    std::int64_t size_;
    std::string dir_;
    pid_t pid_ = -1;
};
