// norfa -source of a 100 MB file from pyftpdlib on 127.0.0.1, beside curl fetching the
// same file in the same run: the times, their ratio (norfa / curl; the goal is at most
// 1.2) and norfa's peak memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/build_programs.h"
#include "tests/support/loopback.h"
#include "tests/support/process_memory.h"

namespace {

// Sets up a scratch directory with the file and an empty home, starts the server on it, then runs
// norfa and curl in turn as child processes whose output is read through a pipe and counted. The
// server must be accepting before the first run and gone before the directory is removed. This
// size, 104,857,600 bytes, is both the length given to the file and the count that the transfers
// are checked against.
constexpr std::uint64_t FILE_SIZE = 100ull << 20;

// pyftpdlib under Debian's interpreter, anonymous and read-only on root.
class ftp_server {
public:
    ftp_server(const std::string &dir, const std::string &root)
    {
        port = free_loopback_port();
        std::string passive = std::to_string(free_loopback_port()) + "," + std::to_string(free_loopback_port());
        // The temporary stream is destroyed at the end of this statement, so the script is
        // complete on disk before python is started.
        std::ofstream(dir + "/ftpd.py") << "import sys\n"
                                           "from pyftpdlib.authorizers import DummyAuthorizer\n"
                                           "from pyftpdlib.handlers import FTPHandler\n"
                                           "from pyftpdlib.servers import FTPServer\n"
                                           "users = DummyAuthorizer()\n"
                                           "users.add_anonymous(sys.argv[1])\n"
                                           "FTPHandler.authorizer = users\n"
                                           "FTPHandler.passive_ports = [int(p) for p in sys.argv[3].split(',')]\n"
                                           "FTPServer(('127.0.0.1', int(sys.argv[2])), FTPHandler).serve_forever()\n";
        std::string script = dir + "/ftpd.py", port_text = std::to_string(port);
        pid_ = fork();
        if (pid_ == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(), port_text.c_str(), passive.c_str(),
                  static_cast<char *>(nullptr));
            // Reached only when execl fails; _exit leaves without running the exit handlers or
            // flushing the stdio buffers copied from the parent.
            _exit(127);
        }
        // Up to 500 tries 10 ms apart, about 5 seconds. A server that never answers is not
        // reported here; it shows later as a wrong byte count.
        for (int i = 0; i < 500 && !loopback_port_accepts(port); i++) usleep(10000);
    }
    ~ftp_server()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int port = 0;

private:
    pid_t pid_;
};

// Runs argv with standard output drained here; the bytes read and norfa's peak memory.
std::uint64_t run_drained(const std::vector<std::string> &argv, long *peak_kb)
{
    int out[2];
    // A return of 0 differs from FILE_SIZE, so the caller's check catches this failure too.
    if (pipe(out)) return 0;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent must give up its copy of the write end, or read would never report the end of the
    // stream.
    close(out[1]);
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    ssize_t got;
    while ((got = read(out[0], buffer.data(), buffer.size())) > 0) {
        total += std::uint64_t(got);
        // Sampled only while total lies in the first 64 KiB of a 4 MiB stretch, to keep the
        // lookups few: 4,194,304 >> 16 is 64 and passes, 4,259,840 >> 16 is 65 and does not.
        if (peak_kb && (total >> 16) % 64 == 0) *peak_kb = std::max(*peak_kb, peak_rss_kb(pid));
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return total;
}

// Wall time from before the fork until the child is reaped, so program start-up counts for both
// programs.
double seconds_of(const std::vector<std::string> &argv, long *peak_kb, std::uint64_t *bytes)
{
    auto start = std::chrono::steady_clock::now();
    *bytes = run_drained(argv, peak_kb);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SourceFromFtpBesideCurl(benchmark::State &state)
{
    char dir[] = "/tmp/norfa-bench-ftp-XXXXXX";
    if (!mkdtemp(dir)) return state.SkipWithError("no scratch directory");
    std::string root = std::string(dir) + "/root";
    mkdir(root.c_str(), 0755);
    std::string file = root + "/f.bin";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    // ftruncate extends the file without writing data; it reads as zeros.
    if (fd < 0 || ftruncate(fd, off_t(FILE_SIZE))) return state.SkipWithError("no scratch file");
    close(fd);
    std::string home = std::string(dir) + "/home";
    mkdir(home.c_str(), 0700);
    // The forked programs inherit this, so a lookup through HOME lands in the empty scratch
    // directory.
    setenv("HOME", home.c_str(), 1);

    double norfa_seconds = 0, curl_seconds = 0;
    long peak_kb = 0;
    std::uint64_t norfa_bytes = 0, curl_bytes = 0;
    {
        // The inner scope ends the server, and waits for it, before the directory it serves is
        // deleted.
        ftp_server server(dir, root);
        std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/f.bin";
        for (auto _ : state) {
            // Seconds add up over the iterations and the peak keeps its maximum, while the byte
            // counts are overwritten each time.
            norfa_seconds += seconds_of({bench_norfa_path(), "-ftp.use-passive", "1", "-source", url}, &peak_kb, &norfa_bytes);
            curl_seconds += seconds_of({"curl", "-s", url}, nullptr, &curl_bytes);
        }
    }
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (system(cleanup.c_str())) {}
    if (norfa_bytes != FILE_SIZE || curl_bytes != FILE_SIZE) return state.SkipWithError("a transfer was cut short");
    state.counters["norfa_s"] = norfa_seconds;
    state.counters["curl_s"] = curl_seconds;
    state.counters["ratio"] = norfa_seconds / curl_seconds;
    state.counters["peak_rss_MB"] = double(peak_kb) / 1024;
}

// Real time is used because the work happens in child processes, whose CPU time is not this
// thread's.
BENCHMARK(SourceFromFtpBesideCurl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
