// SPDX-License-Identifier: Apache-2.0
// The forwarder: a thread of its own that sends every stored event, in id order, to the central
// log tier and keeps the last acknowledged id in `forward_position`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "forward/forward_config.h"
#include "forward/forward_message.h"
#include "state_keys.h"
#include "velk_db.h"

namespace velk {

inline constexpr const char* FORWARD_CHECK_NAME = "Forwarding: Central Collector";

// One session with the central collector. A batch is acknowledged only when close() reports
// no fault: the peer answered every message of the session and its close.
class ForwardTransport {
  public:
    virtual ~ForwardTransport() = default;
    // Each returns the fault's text, or nothing when it went well.
    virtual std::optional<std::string> open(const ForwardConfig& config) = 0;
    virtual std::optional<std::string> send(std::string_view message) = 0;
    virtual std::optional<std::string> close() = 0;
    // Drops the session after a fault, acknowledging nothing.
    virtual void abort() = 0;
};

// The RELP transport over librelp; nothing where the collector was built without it.
std::unique_ptr<ForwardTransport> make_relp_transport();

struct ForwarderOptions {
    std::size_t batch_size = 1000;                  // events per session at most
    std::chrono::milliseconds idle_poll{1000};      // look for new events this often
    std::chrono::milliseconds backoff_first{1000};  // after a failure, doubling ...
    std::chrono::milliseconds backoff_max{60000};   // ... up to this
};

// The events after `after_id`, in id order, at most `limit`.
std::vector<StoredEvent> read_events_after(const Store& store, std::int64_t after_id,
                                           std::size_t limit);
// The largest row id stored, 0 when there is none.
std::int64_t last_event_id(const Store& store);
// "relp://HOST:PORT" in one spelling for one target.
std::string normalised_target(const ForwardConfig& config);

class Forwarder {
  public:
    Forwarder(const Store& store, ForwardConfig config, std::unique_ptr<ForwardTransport> transport,
              MessageContext context, const Clock& clock = system_clock(),
              ForwarderOptions options = {});
    ~Forwarder();  // stops and joins
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    void start();
    // Ends the thread after its current step; a batch not yet acknowledged is sent again later.
    void stop();

    struct Status {
        bool started = false;  // the position is known
        std::int64_t position = 0;
        std::optional<std::chrono::system_clock::time_point> failing_since;
        std::string last_error;
        std::uint64_t batches = 0;  // acknowledged sessions
    };
    Status status() const;
    const ForwardConfig& config() const { return config_; }

    // The health row for `last_id` stored events at the clock's now.
    HealthUpdate health_row(std::int64_t last_id) const;

  private:
    void run();
    bool init_position();
    // One session: true when it was acknowledged (or there was nothing to send).
    bool deliver(const std::vector<StoredEvent>& events);
    void failed(const std::string& error);
    // Waits `d` or until stop(); false when stopping.
    bool wait(std::chrono::milliseconds d);

    const Store& store_;
    ForwardConfig config_;
    std::string target_;
    std::unique_ptr<ForwardTransport> transport_;
    MessageContext context_;
    const Clock& clock_;
    ForwarderOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    Status status_;
    std::chrono::milliseconds backoff_{0};
    bool store_failing_ = false;
    std::thread thread_;
};

// The row when the file itself is at fault: FAIL with every fault named.
HealthUpdate forward_config_fault_row(const std::string& path,
                                      const std::vector<std::string>& errors);

}  // namespace velk
