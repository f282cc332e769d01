// SPDX-License-Identifier: Apache-2.0
// Event chain verification: the Event Store check's per-run cost (the rows added since the last
// row verified, 1,000 by default) beside the whole chain's daily verification, on a store of
// generated events with their raw texts.
//
//   chain_bench [--events N] [--new M]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "event_chain.h"
#include "velk_db.h"

namespace {

using namespace velk;
using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

void add_events(const Store& store, long from, long n) {
    auto batch = store.begin_batch();
    for (long i = from; i < from + n; ++i) {
        const std::string user = "user" + std::to_string(i % 50);
        EventRecord r{"4624",
                      "2026-03-11 14:00:00",
                      {},
                      "LinuxAudit",
                      "Logon Success",
                      "User: " + user + " | Exe: /usr/sbin/sshd | Outcome: Success",
                      {}};
        r.raw = "type=USER_LOGIN msg=audit(1773237600." + std::to_string(i % 1000) + ":" +
                std::to_string(i) + "): pid=" + std::to_string(1000 + i % 30000) +
                " uid=0 auid=1001 ses=3 msg='op=login acct=\"" + user +
                "\" exe=\"/usr/sbin/sshd\" hostname=10.0.0.7 addr=10.0.0.7 terminal=ssh "
                "res=success'";
        batch.add(r);
    }
    batch.commit();
}

}  // namespace

int main(int argc, char** argv) {
    long events = 200000, added = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--events") == 0) events = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--new") == 0) added = std::atol(argv[i + 1]);
    }
    const auto dir =
        std::filesystem::temp_directory_path() / ("chain_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Store store((dir / "velk_audit.db").string());
    store.init_db();
    add_events(store, 0, events);

    auto t = Steady::now();
    const auto whole = verify_event_chain(store.path());
    const double whole_ms = ms_since(t);
    if (!whole.ok() || !whole.last) {
        std::fprintf(stderr, "chain_bench: the generated chain does not verify\n");
        return 1;
    }
    add_events(store, events, added);
    // The best of five: the figure of the check itself, not of a machine busy elsewhere.
    double best = 1e30;
    EventChainVerification v;
    for (int i = 0; i < 5; ++i) {
        t = Steady::now();
        v = verify_events_after(store.path(), *whole.last);
        best = std::min(best, ms_since(t));
    }
    std::filesystem::remove_all(dir);
    if (!v.ok() || v.rows_read != added) {
        std::fprintf(stderr, "chain_bench: the rows added do not verify\n");
        return 1;
    }
    std::printf("whole chain: %ld events verified in %.1f ms\n", events, whole_ms);
    std::printf("rows added since the last verified: %ld of %ld verified in %.2f ms\n", added,
                events + added, best);
    return 0;
}
