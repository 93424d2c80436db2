// A 1 GiB body from nginx on loopback: Norfa's HTTP reader beside curl on the same URL.
// The load drops what it has stored at every report, as a download does, so the cache
// stays small. Skipped when nginx or curl is not installed.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/nginx_big_file.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/sched.h"

namespace {

constexpr long long BODY_BYTES = 1LL << 30;

// nginx serving one 1 GiB file, for the whole run.
nginx_big_file &server()
{
    static nginx_big_file instance(BODY_BYTES);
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
