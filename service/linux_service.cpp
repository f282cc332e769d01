// SPDX-License-Identifier: Apache-2.0
#include "linux_service.h"

#include <signal.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace velk {

namespace {

// Only lock-free atomics are touched from the handler.
std::atomic<VelkAuditServiceBase*> g_service{nullptr};
std::atomic<unsigned> g_stop_requests{0};
// Requests that came before the service object existed (a stop right after the start).
std::atomic<unsigned> g_early_stops{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<VelkAuditServiceBase*>::is_always_lock_free);

struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

void install_handler(struct sigaction* previous_int, struct sigaction* previous_term) {
    struct sigaction sa {};
    sa.sa_handler = &VelkAuditService::stop;
    sigemptyset(&sa.sa_mask);
    // Restarted system calls: a stop request must not make a step's read or wait fail.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, previous_int);
    sigaction(SIGTERM, &sa, previous_term);
}

}  // namespace

void VelkAuditService::catch_stop_signals() { install_handler(nullptr, nullptr); }

VelkAuditService::VelkAuditService(ServiceEnvironment env, std::unique_ptr<EventIngestor> ingestor)
    : VelkAuditServiceBase(std::move(env), std::move(ingestor)) {
    VelkAuditServiceBase* expected = nullptr;
    if (!g_service.compare_exchange_strong(expected, this))
        throw std::logic_error("a service object already handles the stop signals");
    // A request caught before this object existed still stops it, and is still logged.
    const unsigned early = g_early_stops.exchange(0);
    reported_ = g_stop_requests.load() - early;
    if (early) running.store(false);
    install_handler(&g_previous_int, &g_previous_term);
}

VelkAuditService::~VelkAuditService() {
    sigaction(SIGINT, &g_previous_int, nullptr);
    sigaction(SIGTERM, &g_previous_term, nullptr);
    g_service.store(nullptr);
}

void VelkAuditService::stop(int) {
    if (auto* service = g_service.load())
        service->running.store(false);
    else
        g_early_stops.fetch_add(1);
    g_stop_requests.fetch_add(1);
}

void VelkAuditService::report_stop_requests() {
    const unsigned seen = g_stop_requests.load();
    for (; reported_ != seen; ++reported_) spdlog::info("Service stop requested.");
}

}  // namespace velk
