// A 1 GiB body from nginx on loopback: Norfa's HTTP reader beside curl on the same URL.
// The load drops what it has stored at every report, as a download does, so the cache
// stays small. Skipped when nginx or curl is not installed.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/sched.h"
#include "tests/support/loopback.h"

namespace {

constexpr long long BODY_BYTES = 1LL << 30;

// nginx serving one 1 GiB file, for the whole run.
class nginx_server {
public:
    nginx_server()
    {
        if (access("/usr/sbin/nginx", X_OK)) return;
        char pattern[] = "/tmp/norfa-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        mkdir((dir_ + "/www").c_str(), 0755);
        // Real data, not a sparse file: reading holes costs the server more than sending.
        int fd = open((dir_ + "/www/big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        std::string block(1 << 20, 0);
        for (size_t i = 0; i < block.size(); i++) block[i] = char(i * 7 + i / 251);
        for (long long done = 0; done < BODY_BYTES; done += std::int64_t(block.size()))
            if (write(fd, block.data(), block.size()) != ssize_t(block.size())) break;
        close(fd);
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
    ~nginx_server()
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
    std::string url;   // empty when nginx did not start

private:
    std::string dir_;
    pid_t pid_ = -1;
};

nginx_server &server()
{
    static nginx_server instance;
    return instance;
}

connection_status status;
std::uint64_t fetched;

void on_report(connection_status *s, void *)
{
    if (s->connection) {
        fetched = s->connection->position;
        connection_detach_consumed(s, s->connection->position);
    }
    if (s->state < 0) leave_event_loop = 1;
}

void BM_NorfaFetch(benchmark::State &state)
{
    if (server().url.empty()) return state.SkipWithError("nginx is not available");
    async_dns = 0;
    for (auto _ : state) {
        fetched = 0;
        status = {};
        status.end = on_report;
        leave_event_loop = 0;
        run_event_loop([] {
            start_url_load(server().url.c_str(), nullptr, &status, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        });
        if (status.state != CS_OK) return state.SkipWithError(connection_state_text(status.state));
        shrink_caches(SHRINK_ALL);
    }
    drop_all_keepalive_sockets();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * BODY_BYTES);
}
BENCHMARK(BM_NorfaFetch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlFetch(benchmark::State &state)
{
    if (server().url.empty()) return state.SkipWithError("nginx is not available");
    if (access("/usr/bin/curl", X_OK)) return state.SkipWithError("curl is not installed");
    std::string command = "/usr/bin/curl -s -o /dev/null '" + server().url + "'";
    for (auto _ : state) {
        int status_code = system(command.c_str());
        if (status_code) return state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * BODY_BYTES);
}
BENCHMARK(BM_CurlFetch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
