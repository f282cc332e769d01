// SPDX-License-Identifier: Apache-2.0
#include "forward/forwarder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>

#include "platform/system.h"

#include "store_reads.h"

namespace velk {

// Turns each row's optional views into owned optional strings, keeping absent fields absent, so
// the returned events no longer depend on the read.
std::vector<StoredEvent> read_events_after(const Store& store, std::int64_t after_id,
                                           std::size_t limit) {
    std::vector<StoredEvent> out;
    // The reservation is capped at 4096 so that a large `limit` does not allocate that much up
    // front for a short read.
    out.reserve(std::min<std::size_t>(limit, 4096));
    const auto text = [](const std::optional<std::string_view>& v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        return std::string(*v);
    };
    read_events_after_id(store.path(), after_id, limit, [&](const ChainedEventView& e) {
        // The braced values must follow StoredEvent's field order: id, event_id, timestamp,
        // source, category, details, hash.
        out.push_back({e.id, text(e.event_id), text(e.timestamp), text(e.source), text(e.category),
                       text(e.details), text(e.hash)});
    });
    return out;
}

std::int64_t last_event_id(const Store& store) { return highest_event_id(store.path()); }

std::string normalised_target(const ForwardConfig& c) {
    const bool v6 = c.host.find(':') != std::string::npos;
    return "relp://" + (v6 ? "[" + c.host + "]" : c.host) + ":" + c.port;
}

HealthUpdate forward_config_fault_row(const std::string& path,
                                      const std::vector<std::string>& errors) {
    std::string text;
    // Faults are joined with "; ": {"a", "b"} gives "a; b".
    for (const auto& e : errors) text += (text.empty() ? "" : "; ") + e;
    return {FORWARD_CHECK_NAME, "FAIL",
            "Forwarding configuration invalid in " + path + ": " + text + "."};
}

Forwarder::Forwarder(const Store& store, ForwardConfig config,
                     std::unique_ptr<ForwardTransport> transport, MessageContext context,
                     const Clock& clock, ForwarderOptions options)
    : store_(store),
      config_(std::move(config)),
      target_(normalised_target(config_)),
      transport_(std::move(transport)),
      context_(std::move(context)),
      clock_(clock),
      options_(options) {}

Forwarder::~Forwarder() { stop(); }

void Forwarder::start() {
    // A second start() while the thread runs does nothing.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

// stopping_ is set under the mutex so wait()'s predicate sees it; after the join the thread is no
// longer joinable, so the destructor's call to stop() after an explicit one only sets the flag
// again.
void Forwarder::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Forwarder::Status Forwarder::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// The predicate ends the wait early on stop() and guards against spurious wake-ups; the result is
// false once stopping.
bool Forwarder::wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, d, [&] { return stopping_; });
    return !stopping_;
}

namespace {
// Accepts only a whole non-negative decimal number: "12x", "-3" or "" give nothing, which makes
// init_position treat the target as new.
std::optional<std::int64_t> read_id(const std::optional<std::string>& s) {
    if (!s || s->empty()) return std::nullopt;
    std::int64_t v = 0;
    const auto r = std::from_chars(s->data(), s->data() + s->size(), v);
    if (r.ec != std::errc() || r.ptr != s->data() + s->size() || v < 0) return std::nullopt;
    return v;
}
}  // namespace

// Resumes only when both the stored target matches and the stored position reads as a number;
// otherwise it records a fresh position and the target. It always returns true.
bool Forwarder::init_position() {
    // The position belongs to the target it was acknowledged by; another target starts anew.
    const auto known_target = store_.get_state(FORWARD_TARGET_KEY);
    const auto position = read_id(store_.get_state(FORWARD_POSITION_KEY));
    std::int64_t from = 0;
    if (known_target && *known_target == target_ && position) {
        from = *position;
        spdlog::info("Forwarding to {}: resuming after event {}.", target_, from);
    } else {
        // Without forward_from = start, events already stored are skipped: with 500 stored, the
        // first batch begins at event 501.
        from = config_.from_start ? 0 : last_event_id(store_);
        store_.set_state(FORWARD_POSITION_KEY, std::to_string(from));
        store_.set_state(FORWARD_TARGET_KEY, target_);
        spdlog::info("Forwarding to {}: new target, starting after event {}{}.", target_, from,
                     config_.from_start ? " (forward_from = start)" : "");
    }
    // The status is set only after the state is written; if set_state throws, started stays false
    // and run() tries again on its next pass.
    std::lock_guard lock(mutex_);
    status_.started = true;
    status_.position = from;
    return true;
}

void Forwarder::failed(const std::string& error) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = !status_.failing_since;
        if (first) status_.failing_since = clock_.now();
        status_.last_error = error;
    }
    // With the default options the waits run 1000, 2000, 4000 ... 32000, then 60000 ms, as 64000
    // is capped.
    backoff_ = backoff_.count() == 0 ? options_.backoff_first
                                     : std::min(backoff_ * 2, options_.backoff_max);
    // Once per outage at warning level; the retries of the same outage at debug level.
    if (first)
        spdlog::warn("Forwarding to {} failed: {}; retrying with backoff.", target_, error);
    else
        spdlog::debug("Forwarding to {} failed again: {}; next try in {} s.", target_, error,
                      backoff_.count() / 1000.0);
}

bool Forwarder::deliver(const std::vector<StoredEvent>& events) {
    // A failed open is aborted as well, dropping any half-built session.
    if (auto err = transport_->open(config_)) {
        transport_->abort();
        failed(*err);
        return false;
    }
    for (const auto& e : events) {
        if (auto err = transport_->send(build_forward_message(e, context_))) {
            transport_->abort();
            failed(*err);
            return false;
        }
    }
    // Only a close without fault counts as acknowledged; on any failure the position stays
    // unchanged, so the next pass reads and sends the same events again.
    if (auto err = transport_->close()) {
        failed(*err);
        return false;
    }
    return true;
}

void Forwarder::run() {
    // A peer that went away must fail the write (EPIPE), not end the collector: the signal is
    // blocked in this thread only, so the other threads and the commands keep the default.
    prepare_worker_thread("velk_forward");
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        std::vector<StoredEvent> events;
        try {
            // status() takes the mutex; the position is written only by this thread.
            if (!status().started) init_position();
            events = read_events_after(store_, status().position, options_.batch_size);
            // Recovery is logged once, on the first good read after a failing one.
            if (store_failing_) spdlog::info("Forwarding: the store is readable again.");
            store_failing_ = false;
        } catch (const std::exception& e) {
            if (!store_failing_) spdlog::error("Forwarding: cannot read the store: {}", e.what());
            store_failing_ = true;
            // A failing store is retried every backoff_max / 6, 10 s with the defaults.
            if (!wait(options_.backoff_max / 6)) return;
            continue;
        }
        if (events.empty()) {
            if (!wait(options_.idle_poll)) return;
            continue;
        }
        if (!deliver(events)) {
            if (!wait(backoff_)) return;
            continue;
        }
        // Events arrive in id order, so the last one holds the highest acknowledged id.
        const std::int64_t acked = events.back().id;
        bool recovered = false;
        {
            std::lock_guard lock(mutex_);
            recovered = status_.failing_since.has_value();
            status_.failing_since.reset();
            status_.last_error.clear();
            status_.position = acked;
            ++status_.batches;
        }
        // Reset so the next outage starts again at backoff_first.
        backoff_ = std::chrono::milliseconds(0);
        if (recovered) spdlog::info("Forwarding to {} resumed.", target_);
        try {
            // The in-memory position already counts the batch as sent, whether or not this write
            // succeeds.
            store_.set_state(FORWARD_POSITION_KEY, std::to_string(acked));
        } catch (const std::exception& e) {
            // The events stay acknowledged here; after a restart they would be sent again.
            spdlog::error("Forwarding: cannot store the position {}: {}", acked, e.what());
        }
    }
}

HealthUpdate Forwarder::health_row(std::int64_t last_id) const {
    using namespace std::chrono;
    const auto s = status();
    // Clamped at zero: last_id 1500 at position 1200 gives 300 behind.
    const std::int64_t behind = std::max<std::int64_t>(0, last_id - s.position);
    const std::string head = "Forwarding to " + target_ + ": ";
    // A failure lasting over ten minutes is a warning; otherwise more than 100000 events behind
    // is.
    if (s.failing_since && clock_.now() - *s.failing_since > minutes(10))
        return {FORWARD_CHECK_NAME, "WARNING",
                head + "disconnected since " + format_timestamp(to_local(*s.failing_since)) + " (" +
                    s.last_error + "), " + std::to_string(behind) + " events behind."};
    const std::string text = head + std::to_string(behind) + " events behind.";
    return {FORWARD_CHECK_NAME, behind > 100000 ? "WARNING" : "PASS", text};
}

#ifndef VELK_HAVE_RELP
// Without librelp there is no transport; callers get a null pointer.
std::unique_ptr<ForwardTransport> make_relp_transport() { return nullptr; }
#endif

}  // namespace velk
