// SPDX-License-Identifier: Apache-2.0
// Forwarding to a real rsyslogd over loopback RELP: the rate of a backlog of a million events
// shaped like a real workstation's (users, commands, files, logons, credentials), its catch-up
// time, and what forwarding beside it adds to an ingestion pass.
//   forward_bench [events] [--batch N]
#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "audit_log_generator.h"
#include "forward/forwarder.h"
#include "ingest/linux_ingestor.h"
#include "rsyslog_peer.h"

namespace {

using Steady = std::chrono::steady_clock;
// Wall seconds since t, taken on the steady clock so that a change of the system clock during a
// run cannot skew the timings.
double s_since(Steady::time_point t) {
    return std::chrono::duration<double>(Steady::now() - t).count();
}

// The one-minute load average, the first figure in /proc/loadavg. It stays 0 when the file cannot
// be read or parsed, since l starts at 0.
double load_average() {
    double l = 0;
    std::ifstream("/proc/loadavg") >> l;
    return l;
}

// One ingestion pass: its wall time, and the id of the last event stored. The catch-up loop later
// waits for the forwarder's position to reach that id.
struct Ingested {
    double seconds;
    long long events;
};

// One first pass over `log` into a new database at `db`, optionally with a forwarder beside it.
Ingested ingest(const std::filesystem::path& dir, const std::string& log, const std::string& db,
                velk::test::RsyslogPeer* peer, std::size_t batch) {
    using namespace velk;
    // Deletes any earlier database so that each pass is a first pass from the log's start; the
    // rounds below reuse a.db and b.db.
    std::filesystem::remove(db);
    Store store(db);
    store.init_db();
    // Only the audit log exists; the page log, syslog and kmsg paths name files never created in
    // dir.
    LinuxLogPaths paths{log,
                        (dir / "no_page_log").string(),
                        {(dir / "no_syslog").string()},
                        (dir / "no_kmsg").string()};
    LinuxEventIngestor ingestor(store, paths);
    std::unique_ptr<Forwarder> fwd;
    // With a peer, the forwarder runs beside collect_logs from the first row (from_start), polling
    // the store every 50 ms for rows as chunks commit.
    if (peer) {
        ForwardConfig c;
        c.target = peer->target();
        parse_relp_target(c.target, c.host, c.port);
        c.from_start = true;
        ForwarderOptions o;
        o.batch_size = batch;
        o.idle_poll = std::chrono::milliseconds(50);
        fwd =
            std::make_unique<Forwarder>(store, c, make_relp_transport(),
                                        MessageContext{"bench-ws", ::getpid()}, system_clock(), o);
        fwd->start();
    }
    // Only collect_logs is timed; the time fwd->stop() takes falls after secs is taken and is not
    // counted.
    const auto t = Steady::now();
    ingestor.collect_logs();
    const double secs = s_since(t);
    const long long n = last_event_id(store);
    if (fwd) fwd->stop();
    return {secs, n};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velk;
    std::uint64_t want = 1000000;
    // The batch defaults to ForwarderOptions' own; --batch N overrides it, and any other argument
    // is read as the event count (strtoull gives 0 for a non-number).
    std::size_t batch = ForwarderOptions{}.batch_size;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--batch") == 0 && i + 1 < argc)
            batch = std::strtoull(argv[++i], nullptr, 10);
        else
            want = std::strtoull(argv[i], nullptr, 10);
    }
    // Prints the reason and stops when no rsyslogd peer can be run here.
    if (auto why = test::RsyslogPeer::unavailable()) {
        std::printf("forward_bench: %s\n", why->c_str());
        return 1;
    }
    spdlog::set_level(spdlog::level::warn);
    char tmpl[] = "/tmp/velk-forward-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir(tmpl);

    // A log with `want` stored events: the generator's mix keeps about one line in ...
    const std::string sample = (dir / "sample.log").string();
    // A 20,000-line sample gives the share of lines stored, e.g. 5,000 kept of 20,000 is 0.25, so
    // a million wanted events needs 4,000,000 lines, plus 1,000 to spare.
    const auto s = test::append_audit_log(sample, 20000, 1741770000.0, 7);
    const double per_line = double(s.kept_records) / double(s.lines);
    const std::string log = (dir / "audit.log").string();
    const auto gen =
        test::append_audit_log(log, std::uint64_t(want / per_line) + 1000, 1741770000.0);
    std::printf("generated: %llu lines, %.1f MiB, %llu records of stored types\n",
                static_cast<unsigned long long>(gen.lines),
                std::filesystem::file_size(log) / 1048576.0,
                static_cast<unsigned long long>(gen.kept_records));

    const std::string db = (dir / "velk_audit.db").string();
    // Ingestion alone comes first; its database then holds the backlog the forwarder below sends.
    const auto alone = ingest(dir, log, db, nullptr, batch);
    std::printf("ingestion pass:    %8.2f s  (%lld events stored)\n", alone.seconds, alone.events);

    test::RsyslogPeer peer(dir / "peer");
    if (!peer.start()) {
        std::printf("forward_bench: rsyslogd did not start; see %s\n", peer.daemon_log().c_str());
        return 1;
    }
    {
        Store store(db);
        ForwardConfig c;
        c.target = peer.target();
        parse_relp_target(c.target, c.host, c.port);
        c.from_start = true;
        ForwarderOptions o;
        o.batch_size = batch;
        Forwarder fwd(store, c, make_relp_transport(), MessageContext{"bench-ws", ::getpid()},
                      system_clock(), o);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto t = Steady::now();
        fwd.start();
        double first_100k = 0;
        // Polls every 5 ms until the forwarder's position reaches the last stored id. first_100k
        // stays 0 when there are no more than 100,000 events, as the loop ends first.
        while (fwd.status().position < alone.events) {
            if (!first_100k && fwd.status().position >= 100000) first_100k = s_since(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double secs = s_since(t);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        fwd.stop();
        const double peer_cpu = peer.cpu_seconds();
        // User plus system CPU in seconds, joining each field's seconds and microseconds.
        auto cpu = [](const rusage& r) {
            return r.ru_utime.tv_sec + r.ru_stime.tv_sec +
                   (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        std::size_t lines = 0, bytes = 0;
        std::ifstream in(peer.output(), std::ios::binary);
        // Counts the lines rsyslogd wrote and their bytes with each newline, for the average
        // message size.
        for (std::string l; std::getline(in, l);) ++lines, bytes += l.size() + 1;
        std::printf(
            "backlog catch-up:  %8.2f s  for %lld events = %.0f events/s (target >= 50000/s)"
            "; first 100,000 in %.2f s\n",
            secs, alone.events, alone.events / secs, first_100k);
        // RUSAGE_SELF covers every thread of this process, so this includes the forwarder's own
        // threads over the catch-up.
        const double own = cpu(after) - cpu(before);
        std::printf(
            "CPU:               %8.2f s  collector side (%.1f us an event), %.2f s rsyslogd "
            "(%.1f us an event); load average now %.1f on %u cores\n",
            own, 1e6 * own / alone.events, peer_cpu, 1e6 * peer_cpu / alone.events, load_average(),
            std::thread::hardware_concurrency());
        std::printf(
            "received by rsyslogd: %zu lines, %.1f bytes a message on average (batch %zu, "
            "%llu sessions)\n",
            lines, lines ? double(bytes) / lines : 0.0, batch,
            static_cast<unsigned long long>(fwd.status().batches));
    }

    // What forwarding beside it adds to one ingestion pass: the same 200,000-line log, alone
    // and with a forwarder sending each chunk as it commits; the best of three each.
    const std::string small = (dir / "small.log").string();
    test::append_audit_log(small, 200000, 1741770000.0, 3);
    double best_alone = 1e9, best_with = 1e9;
    long long n = 0;
    // Each of three rounds runs one pass alone and one with forwarding, keeping the fastest of
    // each so a passing load affects both alike; n keeps the last forwarding pass's event count.
    for (int round = 0; round < 3; ++round) {
        best_alone = std::min(best_alone,
                              ingest(dir, small, (dir / "a.db").string(), nullptr, batch).seconds);
        const auto w = ingest(dir, small, (dir / "b.db").string(), &peer, batch);
        best_with = std::min(best_with, w.seconds);
        n = w.events;
    }
    std::printf(
        "ingestion of 200,000 lines (%lld events): %.3f s alone, %.3f s with forwarding "
        "beside it (%+.1f%%)\n",
        n, best_alone, best_with, 100.0 * (best_with - best_alone) / best_alone);
    // The peer stops before dir, which holds its files, is removed.
    peer.stop();
    std::filesystem::remove_all(dir);
    return 0;
}
