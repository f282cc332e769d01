// SPDX-License-Identifier: Apache-2.0
#include "windows_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include "forward/forwarder.h"
#include "service_fakes.h"

namespace velk {
namespace {

using namespace test;
using ::testing::ElementsAre;

// The stop event: every wait is put on the timeline; `on_wait` decides its result.
class FakeStopEvent : public StopEvent {
  public:
    explicit FakeStopEvent(Timeline& t) : timeline_(t) {}
    void signal() override {
        timeline_.push_back("SetEvent");
        signalled_ = true;
    }
    bool wait(std::chrono::milliseconds timeout) override {
        timeline_.push_back("wait " + std::to_string(timeout.count()));
        if (on_wait) on_wait(++waits);
        // Auto-reset: a signal is consumed by the wait that sees it.
        return std::exchange(signalled_, false);
    }
    std::function<void(int)> on_wait;
    int waits = 0;

  private:
    Timeline& timeline_;
    bool signalled_ = false;
};

class FakeHost : public ServiceHost {
  public:
    explicit FakeHost(Timeline& t) : timeline_(t) {}
    void report_status(WindowsServiceState state, std::uint32_t exit_code) override {
        timeline_.push_back("status " + std::to_string(static_cast<int>(state)) + " " +
                            std::to_string(exit_code));
    }
    void report_service_started(const std::string& name) override {
        timeline_.push_back("event log: " + name + " started");
    }

  private:
    Timeline& timeline_;
};

struct WinRig {
    ServiceRig rig{Platform::Windows};
    FakeStopEvent stop{rig.timeline};
    FakeHost host{rig.timeline};
    std::unique_ptr<WindowsAuditService> svc;
    WinRig() {
        rig.env.pass_interval = std::chrono::milliseconds(5000);
        rig.set_state("hardware_baseline", "[]");
        rig.set_state("policy_baseline", "[]");
    }
    WindowsAuditService& service() {
        if (!svc)
            svc = std::make_unique<WindowsAuditService>(
                stop, host, rig.env, std::make_unique<CountingIngestor>(&rig.timeline));
        return *svc;
    }
    // Positions of entries on the timeline.
    std::vector<std::size_t> where(const std::string& entry) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < rig.timeline.size(); ++i)
            if (rig.timeline[i] == entry) out.push_back(i);
        return out;
    }
};

TEST(WindowsService, FirstPassComesAfterTheWaitAndAStopDuringTheWaitEndsAtOnce) {
    WinRig w;
    auto& svc = w.service();
    w.stop.on_wait = [&](int n) {
        if (n == 3) svc.SvcStop();
    };
    svc.SvcDoRun();
    // Two passes: after the first and the second wait; the third wait was stopped.
    EXPECT_EQ(w.rig.count("collect_logs"), 2);
    const auto waits = w.where("wait 5000");
    const auto passes = w.where("collect_logs");
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_LT(waits[0], passes[0]);
    EXPECT_LT(waits[1], passes[1]);
    EXPECT_LT(passes[1], waits[2]);
    EXPECT_EQ(w.rig.timeline.back(), "SetEvent");
    // The start-up steps run before the first wait (icacls grants, auditpol probe ...).
    EXPECT_EQ(w.rig.timeline[0], "event log: VelkAuditSvc started");
    EXPECT_EQ(w.rig.timeline[1],
              "icacls " + w.rig.env.paths.vault_path + " /grant Auditors:(OI)(CI)R /Q");
    EXPECT_LT(w.where("auditpol /get /category:Logon/Logoff")[0], waits[0]);
    EXPECT_FALSE(svc.running.load());
    const auto infos = w.rig.log.infos();
    EXPECT_EQ(infos.front(), "Service started.");
    EXPECT_EQ(infos.back(), "Service stop requested.");
    EXPECT_EQ(w.rig.file_security.calls.size(), 1u);  // the vault's audit entry
}

TEST(WindowsService, StopDuringAPassLetsItFinishWithoutAnotherWait) {
    WinRig w;
    auto& svc = w.service();
    auto ingestor = std::make_unique<CountingIngestor>(&w.rig.timeline);
    ingestor->hook = [&] { svc.SvcStop(); };
    svc.ingestor = std::move(ingestor);
    svc.main_windows();
    EXPECT_EQ(w.where("wait 5000").size(), 1u);
    EXPECT_EQ(w.rig.count("collect_logs"), 1);
    // The rest of the pass ran: its check run follows the stop.
    EXPECT_LT(w.where("SetEvent")[0], w.where("auditpol /get /category:Logon/Logoff").back());
}

TEST(WindowsService, StopReportsPendingSignalsAndClearsTheFlag) {
    WinRig w;
    auto& svc = w.service();
    svc.SvcStop();
    EXPECT_THAT(w.rig.timeline, ElementsAre("status 3 0", "SetEvent"));
    EXPECT_FALSE(svc.running.load());
    EXPECT_THAT(w.rig.log.infos(), ElementsAre("Service stop requested."));
}

TEST(WindowsService, MissingVaultIsCreatedAndAFailureEndsTheRun) {
    WinRig w;
    std::filesystem::remove_all(w.rig.env.paths.vault_path);
    w.rig.env.paths.vault_path = w.rig.dir.file("data/new/Vault");
    auto& svc = w.service();
    w.stop.on_wait = [&](int) { svc.SvcStop(); };
    svc.serve();
    EXPECT_TRUE(std::filesystem::is_directory(w.rig.env.paths.vault_path));
    EXPECT_EQ(w.rig.timeline.front(), "status 4 0");
    EXPECT_EQ(w.rig.timeline.back(), "status 1 0");

    // The vault cannot be created (a file stands in its way): no step runs, the run ends.
    WinRig f;
    f.rig.env.paths.vault_path = f.rig.dir.write("blocker", "x") + "/Vault";
    f.service().serve();
    EXPECT_THAT(f.rig.timeline,
                ElementsAre("status 4 0", "event log: VelkAuditSvc started", "status 1 1"));
    const auto errors = f.rig.log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Service run failed: ", 0), 0u) << errors[0];
}

// A forwarding target has no transport on Windows: refused once at start-up with its reason,
// on the log and in the forwarding row, and the passes go on; no transport is ever asked for.
std::unique_ptr<ForwardTransport> no_transport_expected() {
    ADD_FAILURE() << "the Windows collector asked for a RELP transport";
    return nullptr;
}

TEST(WindowsService, AForwardTargetIsRefusedAtStartUpAndThePassesGoOn) {
    WinRig w;
    w.rig.dir.write("etc/velkaudit/velk_svc.conf", "forward_target = relp://127.0.0.1:2514\n");
    w.rig.env.forward_transport = &no_transport_expected;
    auto& svc = w.service();
    w.stop.on_wait = [&](int n) {
        if (n == 3) svc.SvcStop();
    };
    svc.SvcDoRun();
    EXPECT_EQ(w.rig.count("collect_logs"), 2);
    const std::string conf = w.rig.env.paths.config_file;
    EXPECT_THAT(w.rig.log.errors(),
                ElementsAre("Forwarding is off: forwarding over RELP runs on Linux only; the "
                            "forward_target in " +
                            conf + " is not used."));
    EXPECT_EQ(w.rig.row(FORWARD_CHECK_NAME),
              "FAIL | Forwarding configuration invalid in " + conf +
                  ": forward_target is set, but forwarding over RELP runs on Linux only.");

    // Without a target nothing is said about forwarding.
    WinRig quiet;
    quiet.rig.env.forward_transport = &no_transport_expected;
    auto& other = quiet.service();
    other.SvcStop();
    other.SvcDoRun();
    EXPECT_TRUE(quiet.rig.log.errors().empty());
    EXPECT_FALSE(quiet.rig.row(FORWARD_CHECK_NAME));
}

// A stop event on a condition variable, signalled from another thread as the dispatcher's
// control thread does.
class ThreadStopEvent : public StopEvent {
  public:
    void signal() override {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout) override {
        std::unique_lock<std::mutex> l(m_);
        const bool got = cv_.wait_for(l, timeout, [&] { return set_; });
        set_ = false;
        return got;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

TEST(WindowsService, StopFromTheControlThreadEndsTheWaitAtOnce) {
    ServiceRig rig(Platform::Windows);
    rig.env.pass_interval = std::chrono::milliseconds(60000);
    ThreadStopEvent stop;
    FakeHost host(rig.timeline);
    WindowsAuditService svc(stop, host, rig.env, std::make_unique<CountingIngestor>(&rig.timeline));
    const auto start = std::chrono::steady_clock::now();
    std::thread control([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        svc.SvcStop();
    });
    svc.main_windows();
    control.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(rig.count("collect_logs"), 0);
}

}  // namespace
}  // namespace velk
