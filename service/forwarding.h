// SPDX-License-Identifier: Apache-2.0
// Forwarding to the central log tier: the configuration read at start-up, the forwarder's
// thread, and its health row.
#pragma once

#include <memory>

#include "forward/forward_config.h"
#include "service_environment.h"
#include "velk_db.h"

namespace velk {

class Forwarder;

class Forwarding {
  public:
    Forwarding(const ServiceEnvironment& env, const Store& store);
    ~Forwarding();
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;

    // Reads the configuration file and starts the forwarder's thread when a target is set;
    // faults of the file are logged and leave forwarding off.
    void start_forwarding();
    void stop_forwarding();
    // Writes the health row "Forwarding: Central Collector" (none while forwarding is off).
    void report_forwarding();

  private:
    const ServiceEnvironment& env_;
    const Store& store_;
    ForwardSettings forward_settings_;
    std::unique_ptr<Forwarder> forwarder_;
};

}  // namespace velk
