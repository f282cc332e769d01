// SPDX-License-Identifier: Apache-2.0
// The forwarder over a fake session: what is acknowledged, where it resumes, how it backs off.
#include "forward/forwarder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "service_fakes.h"
#include "temp_dir.h"

namespace velk {
namespace {

using namespace std::chrono;

// A peer that acknowledges a session only when told to; it records every message it got.
struct FakePeer {
    // Guards every field below; the transport, wait_until and the tests' direct writes all take
    // it, since the transport is called while the test thread reads these fields.
    std::mutex m;
    bool up = true;
    // -1 disables it; any value of 0 or more makes the next close fail once, after which it is
    // back at -1.
    int fail_close_after_sends = -1;         // a session breaks at its close after this many sends
    std::vector<std::int64_t> received;      // ids of every message that arrived
    std::vector<std::int64_t> acknowledged;  // ids of the sessions that closed well
    std::vector<steady_clock::time_point> opens;
};

// Models one session per open: ids sent since the last successful open collect in session_, and
// only a clean close copies them into acknowledged, so a failed close leaves its ids received but
// unacknowledged.
class FakeTransport : public ForwardTransport {
  public:
    explicit FakeTransport(FakePeer& p) : p_(p) {}
    // The attempt is timed before the up check, so refusals are counted too; a refused open leaves
    // session_ as it was.
    std::optional<std::string> open(const ForwardConfig&) override {
        std::lock_guard l(p_.m);
        p_.opens.push_back(steady_clock::now());
        if (!p_.up) return "connection refused";
        session_.clear();
        return std::nullopt;
    }
    // Takes the id from the JSON that starts at the message's first '{', after the header; every
    // send succeeds.
    std::optional<std::string> send(std::string_view m) override {
        std::lock_guard l(p_.m);
        const auto j = nlohmann::json::parse(m.substr(m.find('{')));
        session_.push_back(j["id"].get<std::int64_t>());
        p_.received.push_back(session_.back());
        return std::nullopt;
    }
    std::optional<std::string> close() override {
        std::lock_guard l(p_.m);
        if (p_.fail_close_after_sends >= 0) {
            p_.fail_close_after_sends = -1;
            return "error waiting on required session state, session broken";
        }
        p_.acknowledged.insert(p_.acknowledged.end(), session_.begin(), session_.end());
        return std::nullopt;
    }
    void abort() override {}

  private:
    FakePeer& p_;
    std::vector<std::int64_t> session_;
};

class ForwarderTest : public ::testing::Test {
  protected:
    void SetUp() override { store.init_db(); }
    // All n rows go in one committed batch; in a fresh store the tests expect their ids to run
    // from 1 to n in order.
    void add_events(int n) {
        auto batch = store.begin_batch();
        for (int i = 0; i < n; ++i)
            batch.add({"4624", "2026-12-15 10:00:00", std::nullopt, "LinuxAudit", "Logon Success",
                       "User: u" + std::to_string(i) + " | Exe: /usr/sbin/sshd", ""});
        batch.commit();
    }
    ForwardConfig config(const std::string& target = "relp://127.0.0.1:2514",
                         bool from_start = false) {
        ForwardConfig c;
        c.target = target;
        parse_relp_target(target, c.host, c.port);
        c.from_start = from_start;
        return c;
    }
    // Every forwarder built here talks to the fixture's one peer and shares its clock, so
    // successive forwarders add to the same received lists.
    std::unique_ptr<Forwarder> forwarder(ForwardConfig c, ForwarderOptions o = fast()) {
        return std::make_unique<Forwarder>(store, std::move(c),
                                           std::make_unique<FakeTransport>(peer),
                                           MessageContext{"ws", 1}, clock, o);
    }
    // Batches of 100 make 250 events travel as 100, 100 and 50; backoff starts at 5 ms and doubles
    // to a 40 ms ceiling, which keeps the tests short.
    static ForwarderOptions fast() {
        ForwarderOptions o;
        o.batch_size = 100;
        o.idle_poll = 5ms;
        o.backoff_first = 5ms;
        o.backoff_max = 40ms;
        return o;
    }
    std::optional<std::string> state(const char* key) { return store.get_state(key); }
    // Polls every 2 ms, evaluating the predicate under peer.m so it may read the peer's vectors
    // safely; one last check after the deadline still counts.
    bool wait_until(const std::function<bool()>& f, milliseconds limit = 30s) {
        const auto until = steady_clock::now() + limit;
        while (steady_clock::now() < until) {
            {
                std::lock_guard l(peer.m);
                if (f()) return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        std::lock_guard l(peer.m);
        return f();
    }

    test::TempDir dir;
    Store store{dir.file("velk_audit.db")};
    // The forwarder reads time from this fixed clock, which moves only when a test calls advance.
    FixedClock clock{system_clock::now()};
    FakePeer peer;
};

// With forward_from = start the forwarder sends ids 1 to 250 in order, and the position key holds
// the last acknowledged id as text, next to the target it belongs to.
TEST_F(ForwarderTest, SendsEveryEventOnceInIdOrderAndKeepsTheAcknowledgedPosition) {
    add_events(250);
    auto f = forwarder(config("relp://127.0.0.1:2514", true));
    f->start();
    ASSERT_TRUE(wait_until([&] { return peer.acknowledged.size() >= 250; }));
    f->stop();
    std::vector<std::int64_t> want(250);
    for (int i = 0; i < 250; ++i) want[i] = i + 1;
    EXPECT_EQ(peer.received, want);
    EXPECT_EQ(state(FORWARD_POSITION_KEY), "250");
    EXPECT_EQ(state(FORWARD_TARGET_KEY), "relp://127.0.0.1:2514");

    // A restart resumes after the acknowledged position: only new events go out.
    add_events(3);
    // The new forwarder reads the stored position 250 and sends only 251 to 253; the peer's lists
    // keep growing across both, hence 253 in all.
    auto again = forwarder(config("relp://127.0.0.1:2514", true));
    again->start();
    ASSERT_TRUE(wait_until([&] { return peer.acknowledged.size() >= 253; }));
    again->stop();
    EXPECT_EQ(peer.received.size(), 253u);
    EXPECT_EQ(peer.received.back(), 253);
    EXPECT_EQ(state(FORWARD_POSITION_KEY), "253");
}

// The first close fails, so the first batch of 100 arrives unacknowledged and is sent again: 100
// plus 150 gives 250 received, and the position ends at 150.
TEST_F(ForwarderTest, AnUnacknowledgedSessionIsSentAgainAndThePositionWaits) {
    add_events(150);
    peer.fail_close_after_sends = 0;  // the first session breaks at its close
    auto f = forwarder(config("relp://127.0.0.1:2514", true));
    f->start();
    ASSERT_TRUE(wait_until([&] { return peer.acknowledged.size() >= 150; }));
    f->stop();
    // The broken session's 100 arrived twice; nothing was lost, the acknowledged ids once each.
    EXPECT_EQ(peer.received.size(), 250u);
    std::vector<std::int64_t> want(150);
    for (int i = 0; i < 150; ++i) want[i] = i + 1;
    EXPECT_EQ(peer.acknowledged, want);
    EXPECT_EQ(state(FORWARD_POSITION_KEY), "150");
}

// Capture starts before the forwarder so its first retry messages are kept; six opens give the
// five gaps checked below.
TEST_F(ForwarderTest, BacksOffDoublingUpToTheLimitWhileThePeerIsDown) {
    add_events(5);
    peer.up = false;
    const test::LogCapture log;
    auto f = forwarder(config("relp://127.0.0.1:2514", true));
    f->start();
    ASSERT_TRUE(wait_until([&] { return peer.opens.size() >= 6; }, 60s));
    {
        std::lock_guard l(peer.m);
        peer.up = true;
    }
    ASSERT_TRUE(wait_until([&] { return peer.acknowledged.size() >= 5; }, 60s));
    f->stop();
    // Gaps of 5, 10, 20, 40, 40 ms: no retry comes before its backoff (a busy machine only
    // makes them later), and the backoffs announced double up to the limit and stay there.
    const milliseconds want[] = {5ms, 10ms, 20ms, 40ms, 40ms};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto gap = duration_cast<milliseconds>(peer.opens[i + 1] - peer.opens[i]);
        EXPECT_GE(gap, want[i]) << i;
    }
    // Only the repeat-failure lines are collected; their announced waits begin at the second
    // backoff, so 10 ms prints as 0.01 s and the 40 ms limit appears twice.
    std::vector<std::string> retries;
    for (const auto& m : log.messages(spdlog::level::debug))
        if (m.find(" failed again: ") != std::string::npos) retries.push_back(m);
    ASSERT_GE(retries.size(), 4u);
    const char* announced[] = {"0.01 s.", "0.02 s.", "0.04 s.", "0.04 s."};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NE(retries[i].find(std::string("next try in ") + announced[i]), std::string::npos)
            << retries[i];
    EXPECT_EQ(state(FORWARD_POSITION_KEY), "5");
}

// The first target without forward_from = start begins at the current end, so the 40 existing
// events are skipped and the position is 40.
TEST_F(ForwarderTest, ANewTargetStartsAtTheEndUnlessForwardFromStart) {
    add_events(40);
    {
        auto f = forwarder(config("relp://a.example:2514"));
        f->start();
        // Stopped once it has taken its place, not after a moment it may not have had.
        ASSERT_TRUE(wait_until([&] { return state(FORWARD_POSITION_KEY).has_value(); }, 60s));
        f->stop();
    }
    // First target, default: from the current end; nothing of the backlog is sent.
    EXPECT_TRUE(peer.received.empty());
    EXPECT_EQ(state(FORWARD_POSITION_KEY), "40");
    add_events(2);
    {
        // Port 02514 names the same target as 2514, so the stored position holds and only ids 41
        // and 42 go out.
        auto f = forwarder(config("relp://a.example:02514"));  // the same target, spelt otherwise
        f->start();
        ASSERT_TRUE(wait_until([&] { return peer.acknowledged.size() >= 2; }));
        f->stop();
    }
    EXPECT_EQ(peer.received, (std::vector<std::int64_t>{41, 42}));
    {
        // A different target with from_start begins again at id 1: received grows from 2 to 44,
        // and its third entry is id 1.
        auto f = forwarder(config("relp://b.example:2514", true));
        f->start();
        ASSERT_TRUE(wait_until([&] { return peer.acknowledged.size() >= 44; }));
        f->stop();
    }
    EXPECT_EQ(peer.received.size(), 44u);  // the new target got all 42 from the first
    EXPECT_EQ(peer.received[2], 1);
    EXPECT_EQ(state(FORWARD_TARGET_KEY), "relp://b.example:2514");
}

// health_row takes the current backlog. While the peer has only just refused, the row stays PASS;
// more than 100000 events behind turns it to WARNING.
TEST_F(ForwarderTest, HealthRowTexts) {
    add_events(10);
    peer.up = false;
    auto f = forwarder(config("relp://logs.example:2514", true));
    f->start();
    ASSERT_TRUE(wait_until([&] { return peer.opens.size() >= 2; }));
    // Disconnected for now: still PASS with the backlog.
    EXPECT_EQ(f->health_row(10), (HealthUpdate{FORWARD_CHECK_NAME, "PASS",
                                               "Forwarding to relp://logs.example:2514: 10 "
                                               "events behind."}));
    EXPECT_EQ(f->health_row(100001).status, "WARNING");
    EXPECT_EQ(f->health_row(100000).status, "PASS");
    // Moving the fixed clock eleven minutes past the disconnection turns the row to WARNING,
    // naming the time since, the transport's error and the backlog.
    clock.advance(minutes(11));
    const auto row = f->health_row(10);
    EXPECT_EQ(row.status, "WARNING");
    EXPECT_NE(row.details.find("disconnected since "), std::string::npos) << row.details;
    EXPECT_NE(row.details.find("(connection refused), 10 events behind."), std::string::npos)
        << row.details;
    f->stop();

    EXPECT_EQ(
        forward_config_fault_row("/etc/velkaudit/velk_svc.conf",
                                 {"line 1: unknown key 'x'", "line 2: expected 'key = value'"}),
        (HealthUpdate{FORWARD_CHECK_NAME, "FAIL",
                      "Forwarding configuration invalid in /etc/velkaudit/velk_svc.conf: "
                      "line 1: unknown key 'x'; line 2: expected 'key = value'."}));
}

// The collector with its configuration file: off, invalid, on.
FakePeer g_service_peer;
// A plain function serves as the service's transport factory, so the peer it uses has to be a
// global; its lists persist across the tests in the process.
std::unique_ptr<ForwardTransport> fake_service_transport() {
    return std::make_unique<FakeTransport>(g_service_peer);
}

TEST(ServiceForwarding, AnAbsentFileMeansNoForwardingAndNoRow) {
    test::ServiceRig rig;
    rig.service().start_forwarding();
    rig.service().run_pass();
    rig.service().stop_forwarding();
    EXPECT_FALSE(rig.row(FORWARD_CHECK_NAME));
    EXPECT_TRUE(rig.log.errors().empty());
    EXPECT_FALSE(rig.state(FORWARD_POSITION_KEY));
}

TEST(ServiceForwarding, ARowFromAnEarlierTargetSaysThatForwardingIsOff) {
    test::ServiceRig rig;
    rig.store().update_health_check(FORWARD_CHECK_NAME, "PASS",
                                    "Forwarding to relp://a:1: 0 events behind.");
    rig.dir.write("etc/velkaudit/velk_svc.conf", "# forward_target = relp://a:1\n");
    rig.service().start_forwarding();
    rig.service().run_pass();
    EXPECT_EQ(rig.row(FORWARD_CHECK_NAME), "WARNING | Forwarding is off: no forward_target in " +
                                               rig.env.paths.config_file + ".");
}

// Every configuration error goes into the FAIL row, joined in line order; the log's first error
// carries the 'Configuration <path>: ' prefix, and the unknown key's value appears in neither.
TEST(ServiceForwarding, AnInvalidFileIsLoggedAndFailsTheRowWhileTheCollectorRuns) {
    test::ServiceRig rig;
    rig.dir.write("etc/velkaudit/velk_svc.conf",
                  "forward_target = relp://127.0.0.1:2514\nforward_tls = yes\nsecret = s3cr3t\n");
    rig.env.forward_transport = &fake_service_transport;
    rig.service().start_forwarding();
    rig.service().run_pass();
    rig.service().stop_forwarding();
    const std::string conf = rig.env.paths.config_file;
    EXPECT_EQ(rig.row(FORWARD_CHECK_NAME),
              "FAIL | Forwarding configuration invalid in " + conf +
                  ": line 2: forward_tls must be on or off, not 'yes'; line 3: unknown key "
                  "'secret'.");
    const auto errors = rig.log.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(),
              "Configuration " + conf + ": line 2: forward_tls must be on or off, not 'yes'");
    for (const auto& e : errors) EXPECT_EQ(e.find("s3cr3t"), std::string::npos) << e;
    // The pass ran its steps all the same.
    EXPECT_EQ(rig.count("collect_logs"), 1);
    std::lock_guard l(g_service_peer.m);
    // The bad file kept the transport from ever being opened, while the pass itself still ran
    // collect_logs.
    EXPECT_TRUE(g_service_peer.opens.empty());
}

TEST(ServiceForwarding, AValidFileStartsTheForwarderAndItsRow) {
    test::ServiceRig rig;
    rig.dir.write("etc/velkaudit/velk_svc.conf",
                  "# central tier\nforward_target = relp://127.0.0.1:2514\nforward_from = start\n");
    rig.env.forward_transport = &fake_service_transport;
    {
        auto batch = rig.store().begin_batch();
        for (int i = 0; i < 3; ++i)
            batch.add({"4624", "2026-12-15 10:00:00", std::nullopt, "LinuxAudit", "Logon Success",
                       "User: alice | Exe: /usr/sbin/sshd", ""});
        batch.commit();
    }
    rig.service().start_forwarding();
    // Waits up to 60 s for the forwarder to store position 3, so the pass that follows writes a
    // row with nothing behind.
    for (const auto until = steady_clock::now() + 60s;
         rig.state(FORWARD_POSITION_KEY) != "3" && steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    rig.service().run_pass();
    rig.service().stop_forwarding();
    EXPECT_EQ(rig.row(FORWARD_CHECK_NAME),
              "PASS | Forwarding to relp://127.0.0.1:2514: 0 events behind.");
    std::lock_guard l(g_service_peer.m);
    // Exactly 1, 2 and 3 holds because the only other test using this peer never opens a session.
    EXPECT_EQ(g_service_peer.acknowledged, (std::vector<std::int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace velk
