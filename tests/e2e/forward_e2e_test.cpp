// SPDX-License-Identifier: Apache-2.0
// Forwarding against the real engine: velk_svc (in a private mount namespace, as the other
// end-to-end tests) forwards a log of 10,000 records to a real rsyslogd over RELP; rsyslogd is
// killed with SIGKILL in the middle of the stream and started again. Every stored event must
// arrive, as valid JSON equal to its row; how many arrived twice is reported.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "audit_daemon_lock.h"
#include "audit_log_generator.h"
#include "detail_escape.h"
#include "details.h"
#include "e2e_rig.h"
#include "forward/forwarder.h"
#include "platform/process.h"
#include "rsyslog_peer.h"
#include "temp_dir.h"
#include "velk_config.h"

namespace velk {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

std::size_t line_count(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

std::optional<std::string> state(const std::string& db, const char* key) {
    try {
        SQLite::Database d(db, SQLite::OPEN_READONLY, 5000);
        SQLite::Statement st(d, "SELECT value FROM service_state WHERE key = ?");
        st.bind(1, key);
        if (st.executeStep()) return st.getColumn(0).getString();
    } catch (const std::exception&) {
        // not created yet
    }
    return std::nullopt;
}

TEST(ForwardEndToEnd, EveryStoredEventReachesRsyslogAcrossItsSigkill) {
#ifndef VELK_HAVE_RELP
    GTEST_SKIP() << "velk_svc was built without librelp (package librelp-dev)";
#endif
    if (auto why = test::RsyslogPeer::unavailable()) GTEST_SKIP() << *why;
    if (auto why = test::e2e_unavailable({})) GTEST_SKIP() << *why;
    // velk_svc sets the vault's audit rule at start-up: one such test at a time.
    const test::AuditDaemonLock one_daemon;

    test::E2eRoot root;
    test::RsyslogPeer peer(fs::path(root.path()) / "peer");
    ASSERT_TRUE(peer.start()) << test::read_file(peer.daemon_log());

    const std::string data = root.data();
    // 10,000 records of the stored types, in a real workstation's mix and format.
    const auto gen = test::append_audit_log(root.audit_log(), 50000, 1765000000.0, 5);
    ASSERT_GE(gen.kept_records, 10000u);
    const fs::path conf = fs::path(root.etc()) / fs::path(CONFIG_PATH).lexically_relative("/etc");
    ASSERT_EQ(fs::path(CONFIG_PATH).parent_path().parent_path(), "/etc") << CONFIG_PATH;
    fs::create_directories(conf.parent_path());
    std::ofstream(conf) << "# the test's own central collector\nforward_target = " << peer.target()
                        << "\nforward_from = start\nforward_hostname = e2e-ws\n";

    const std::string out = root.dir().file("svc.txt");
    const pid_t pid = root.start_svc(out);
    ASSERT_GE(pid, 0);
    const std::string db = data + "/velk_audit.db";

    // In the middle of the stream: rsyslogd dies at once, then comes back on the same port
    // once the collector has seen it gone.
    const auto until = steady_clock::now() + 120s;
    while (line_count(peer.output()) < 2500 && steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    const std::size_t before_kill = line_count(peer.output());
    peer.kill9();
    EXPECT_GT(before_kill, 0u) << test::read_file(data + "/Logs/velk_svc.log");
    EXPECT_LT(before_kill, gen.kept_records) << "the stream had ended before the kill";
    const std::string failed = "Forwarding to " + peer.target() + " failed: ";
    const auto lost = steady_clock::now() + 120s;
    while (test::read_file(data + "/Logs/velk_svc.log").find(failed) == std::string::npos &&
           steady_clock::now() < lost)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(test::read_file(data + "/Logs/velk_svc.log").find(failed), std::string::npos)
        << test::read_file(data + "/Logs/velk_svc.log");
    ASSERT_TRUE(peer.start()) << test::read_file(peer.daemon_log());

    // Every stored event acknowledged: the position reaches the last row id.
    long long last = 0;
    bool caught_up = false;
    for (auto t = steady_clock::now(); steady_clock::now() < t + 180s;) {
        try {
            SQLite::Database d(db, SQLite::OPEN_READONLY, 5000);
            last = d.execAndGet("SELECT max(id) FROM audit_events").getInt64();
        } catch (const std::exception&) {
        }
        if (last >= static_cast<long long>(gen.kept_records) &&
            state(db, FORWARD_POSITION_KEY) == std::to_string(last)) {
            caught_up = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    // The health row of a pass after that: nothing behind.
    std::string health;
    for (auto t = steady_clock::now(); caught_up && steady_clock::now() < t + 120s;) {
        try {
            SQLite::Database d(db, SQLite::OPEN_READONLY, 5000);
            SQLite::Statement st(d,
                                 "SELECT status || ' ' || details FROM system_health WHERE "
                                 "check_name = 'Forwarding: Central Collector'");
            if (st.executeStep()) health = st.getColumn(0).getString();
        } catch (const std::exception&) {
        }
        if (health.find(" 0 events behind.") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    test::take_back_vault_rules(VAULT_PATH);
    peer.stop();
    const std::string svc_log = test::read_file(data + "/Logs/velk_svc.log");
    ASSERT_TRUE(caught_up) << "position " << state(db, FORWARD_POSITION_KEY).value_or("none")
                           << " of " << last << "\n"
                           << svc_log;
    EXPECT_EQ(health, "PASS Forwarding to " + peer.target() + ": 0 events behind.") << svc_log;
    EXPECT_EQ(last, static_cast<long long>(gen.kept_records));

    // What rsyslogd wrote: each line one message; its MSG the JSON of one row.
    std::map<long long, nlohmann::json> got;
    std::size_t lines = 0, twice = 0, bad = 0;
    std::ifstream in(peer.output(), std::ios::binary);
    for (std::string l; std::getline(in, l);) {
        ++lines;
        const std::string prefix = "<110>1 ";
        const auto brace = l.find(" - {");
        if (l.rfind(prefix, 0) != 0 || l.find(" e2e-ws velk_svc ") == std::string::npos ||
            brace == std::string::npos) {
            ++bad;
            continue;
        }
        const auto j = nlohmann::json::parse(l.substr(brace + 3), nullptr, false);
        if (j.is_discarded()) {
            ++bad;
            continue;
        }
        const long long id = j["id"].get<long long>();
        if (got.count(id)) {
            ++twice;
            EXPECT_EQ(got[id], j) << "the same id twice with different content: " << id;
        }
        got[id] = j;
        // MSGID is the event id.
        EXPECT_NE(l.find(" " + j["event_id"].get<std::string>() + " - {"), std::string::npos) << l;
    }
    EXPECT_EQ(bad, 0u);
    for (std::size_t p = 0, q; (q = svc_log.find("Forwarding", p)) != std::string::npos; p = q + 1)
        if (q > 24)
            std::printf("  %s\n", svc_log.substr(q - 24, svc_log.find('\n', q) - q + 24).c_str());
    std::printf(
        "forward e2e: %lld events stored, %zu lines received (%zu before the SIGKILL), "
        "%zu arrived twice\n",
        last, lines, before_kill, twice);
    ::testing::Test::RecordProperty("arrived_twice", static_cast<int>(twice));

    SQLite::Database d(db, SQLite::OPEN_READONLY);
    SQLite::Statement st(d,
                         "SELECT id, event_id, timestamp, source, category, details FROM "
                         "audit_events ORDER BY id");
    long long expect_id = 1, missing = 0;
    while (st.executeStep()) {
        const long long id = st.getColumn(0).getInt64();
        EXPECT_EQ(id, expect_id++);
        const auto it = got.find(id);
        if (it == got.end()) {
            ++missing;
            continue;
        }
        const auto& j = it->second;
        EXPECT_EQ(j["event_id"], st.getColumn(1).getString()) << id;
        EXPECT_EQ(j["timestamp"], st.getColumn(2).getString()) << id;
        EXPECT_EQ(j["source"], st.getColumn(3).getString()) << id;
        EXPECT_EQ(j["category"], st.getColumn(4).getString()) << id;
        const std::string details = st.getColumn(5).getString();
        EXPECT_EQ(j["details"], details) << id;
        DetailsFields fields;
        for (const auto& [k, v] : j["fields"].items()) fields[k] = v.get<std::string>();
        EXPECT_EQ(fields, unescape_detail_fields(fields_from_details(details))) << id;
        EXPECT_EQ(j["host"], "e2e-ws");
    }
    EXPECT_EQ(missing, 0) << "stored events that never arrived";
    EXPECT_EQ(got.size(), static_cast<std::size_t>(last));
    // Duplicates come only from the session that was open when rsyslogd died.
    EXPECT_LE(twice, ForwarderOptions{}.batch_size);
}

}  // namespace
}  // namespace velk
