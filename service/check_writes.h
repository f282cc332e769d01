// SPDX-License-Identifier: Apache-2.0
// The health rows and state keys the collector's steps write. During a check run they are
// gathered and committed together at its end (one write, and a reader never sees half a run);
// outside a check run they go to the store at once.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk_db.h"

namespace velk {

class CheckWrites {
  public:
    explicit CheckWrites(const Store& store) : store_(store) {}

    void put_health(const std::string& name, const std::string& status,
                    const std::string& details) {
        if (!pending_) return store_.update_health_check(name, status, details);
        auto& rows = pending_->rows;
        // A check that rewrote its row (an error row after a failure) keeps only the last one.
        std::erase_if(rows, [&](const HealthUpdate& r) { return r.check_name == name; });
        rows.push_back({name, status, details});
    }
    void put_state(const std::string& key, const std::string& value) {
        if (!pending_) return store_.set_state(key, value);
        auto& states = pending_->states;
        std::erase_if(states, [&](const StateUpdate& s) { return s.key == key; });
        states.push_back({key, value});
    }

    // A check run begins: writes are gathered from now on.
    void begin_run() { pending_.emplace(); }
    // The check run ends: what it gathered goes to the store in one transaction, even after a
    // failure of the run (what ran before it is written, as it would have been row by row).
    void end_run() {
        Pending writes = std::move(*pending_);
        pending_.reset();
        store_.update_health_checks(writes.rows, writes.states);
    }

  private:
    struct Pending {
        std::vector<HealthUpdate> rows;
        std::vector<StateUpdate> states;
    };
    const Store& store_;
    std::optional<Pending> pending_;
};

}  // namespace velk
