// Name lookup: dotted quads, the system resolver, the forked child, the cache and its
// shrinker.
#include "net/dns.h"

#include <cstring>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"

namespace {

// result is the expected return value, 0 for success and -1 for failure. The address is compared
// only after a success, so a failing case leaves it empty.
struct quad_case {
    const char *name;
    int result;
    unsigned char address[4];
};

TEST(ResolveHostBlocking, DottedQuadsAndNames)
{
    // name, result, address
    const quad_case cases[] = {
        {"127.0.0.1",   0,  {127, 0, 0, 1}},
        {"10.20.30.40", 0,  {10, 20, 30, 40}},
        {"localhost",   0,  {127, 0, 0, 1}},
        // Three parts are no dotted quad: the resolver reads them as 1.2.0.3.
        {"1.2.3",       0,  {1, 2, 0, 3}},
        {"",            -1, {}},
    };
    for (const quad_case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char address[4] = {};
        EXPECT_EQ(resolve_host_blocking(c.name, address), c.result);
        if (!c.result) {
            EXPECT_EQ(memcmp(address, c.address, 4), 0);
        }
    }
}

// Collects what a lookup reports. result starts at -2, so a callback that has not run cannot pass
// for a success, and calls shows whether it ran more than once. done is static because the lookup
// takes a plain function and hands the object back through data.
struct lookup_result {
    int calls = 0;
    int result = -2;
    unsigned char address[4] = {};
    host_lookup *handle = nullptr;

    static void done(void *data, int result)
    {
        auto *self = static_cast<lookup_result *>(data);
        self->calls++;
        self->result = result;
    }
};

// The cache outlives a test, so it is emptied on both sides: an entry left over would answer a
// lookup that is meant to run. TearDown also sets async_dns back to 1 for tests that switch it
// off.
class DnsCache : public ::testing::Test {
protected:
    void SetUp() override { dns_shrinker(SHRINK_ALL); }
    void TearDown() override
    {
        dns_shrinker(SHRINK_ALL);
        async_dns = 1;
    }
};

TEST_F(DnsCache, BlockingLookupIsCached)
{
    async_dns = 0;
    lookup_result first;
    // A return of 0 means that the answer is already there: done has run before the call returns,
    // and no handle is left to cancel.
    EXPECT_EQ(lookup_host_cached("localhost", first.address, &first.handle, lookup_result::done, &first), 0);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.handle, nullptr);
    EXPECT_EQ(first.address[0], 127);
    // Names compare ignoring case.
    lookup_result second;
    EXPECT_EQ(lookup_host_cached("LocalHost", second.address, &second.handle, lookup_result::done, &second), 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(memcmp(first.address, second.address, 4), 0);
}

TEST_F(DnsCache, ChildLookupThenCache)
{
    async_dns = 1;
    // A lambda without captures can use a static object but not a local one. Statics keep their
    // values when the test is repeated in one process, hence the reset that follows.
    static lookup_result first;
    first = {};
    net_harness::run_loop_until([] { return first.calls > 0; }, 5000, [] {
        // A return of 1 means that the lookup is pending: the handle is set and done runs later
        // from the event loop. Once the result is reported the handle is null again.
        EXPECT_EQ(lookup_host_cached("localhost", first.address, &first.handle, lookup_result::done, &first), 1);
        EXPECT_NE(first.handle, nullptr);
        EXPECT_EQ(first.calls, 0);
    });
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.handle, nullptr);
    unsigned char loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(memcmp(first.address, loopback, 4), 0);

    // The second time no child runs.
    lookup_result second;
    // async_dns is still 1, so the immediate 0 can only come from the cache.
    EXPECT_EQ(lookup_host_cached("localhost", second.address, &second.handle, lookup_result::done, &second), 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(memcmp(second.address, loopback, 4), 0);

    // A fresh lookup skips the cache.
    static lookup_result fresh;
    fresh = {};
    net_harness::run_loop_until([] { return fresh.calls > 0; }, 5000, [] {
        // localhost is cached by now, yet the return is 1: start_host_lookup begins a new lookup
        // where lookup_host_cached would have answered at once.
        EXPECT_EQ(start_host_lookup("localhost", fresh.address, &fresh.handle, lookup_result::done, &fresh), 1);
    });
    EXPECT_EQ(fresh.result, 0);
}

TEST_F(DnsCache, ChildLookupFails)
{
    static lookup_result failed;
    failed = {};
    // An empty name fails in the child without asking any resolver.
    net_harness::run_loop_until([] { return failed.calls > 0; }, 5000, [] {
        EXPECT_EQ(start_host_lookup("", failed.address, &failed.handle,
                                    lookup_result::done, &failed), 1);
    });
    EXPECT_EQ(failed.calls, 1);
    // Only a nonzero result is required, since a child's failure need not be the -1 of the
    // blocking call.
    EXPECT_NE(failed.result, 0);
}

TEST_F(DnsCache, CancelledLookupIsNeverReported)
{
    static lookup_result cancelled;
    cancelled = {};
    // The child's answer arrives and is dropped; the loop ends when nothing is left.
    net_harness::run_loop_until([] { return event_loop_info(INFO_QUERY_ITEMS) <= 1; }, 5000, [] {
        EXPECT_EQ(start_host_lookup("localhost", cancelled.address, &cancelled.handle,
                                    lookup_result::done, &cancelled), 1);
        // Cancelling clears the handle at once. No callback will tell the caller, so the loop has
        // to be ended by its count of items instead of by calls.
        cancel_host_lookup(&cancelled.handle);
        EXPECT_EQ(cancelled.handle, nullptr);
    });
    EXPECT_EQ(cancelled.calls, 0);
    // Nothing was learned either.
    async_dns = 0;
    lookup_result later;
    lookup_host_cached("127.0.0.1", later.address, &later.handle, lookup_result::done, &later);
    // Freeing the one entry just added leaves the cache empty, which shows that the cancelled
    // lookup did not store localhost.
    EXPECT_EQ(dns_shrinker(SHRINK_SOME), SHRINK_FREED | SHRINK_EMPTY);
}

TEST_F(DnsCache, ShrinkerModes)
{
    async_dns = 0;
    for (const char *name : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        // r may go out of scope after each pass because a blocking lookup is finished when the
        // call returns.
        lookup_result r;
        lookup_host_cached(name, r.address, &r.handle, lookup_result::done, &r);
    }
    EXPECT_EQ(dns_shrinker(SHRINK_TO_LIMITS), 0);   // all fresh
    // With three entries a partial shrink frees something but does not empty the cache, so
    // SHRINK_EMPTY is missing. On the empty cache below, that flag comes back without
    // SHRINK_FREED.
    EXPECT_EQ(dns_shrinker(SHRINK_SOME), SHRINK_FREED);
    EXPECT_EQ(dns_shrinker(SHRINK_ALL), SHRINK_FREED | SHRINK_EMPTY);
    EXPECT_EQ(dns_shrinker(SHRINK_ALL), SHRINK_EMPTY);
}

}  // namespace
