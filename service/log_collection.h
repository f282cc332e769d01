// SPDX-License-Identifier: Apache-2.0
// The pass's collection of the logs through the platform's ingestor, and how its last passes
// went: Log Continuity reads their failures, the vault asks which files are stored whole.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "ingest/event_ingestor.h"
#include "velk_utils.h"

namespace velk {

class LogCollection {
  public:
    // `ingestor` is the service's own (tests may replace it); none: nothing is collected.
    LogCollection(const std::unique_ptr<EventIngestor>& ingestor, const Clock& clock)
        : ingestor_(ingestor), clock_(clock) {}

    bool has_ingestor() const { return ingestor_ != nullptr; }
    // collect_logs of the ingestor, keeping its outcome; true when no log failed (no
    // ingestor: nothing to fail).
    bool collect_logs() {
        if (!ingestor_) return true;
        ingestor_->collect_logs();
        failures_ = ingestor_->last_failures();
        if (failures_.empty()) {
            failing_since_.reset();
            return true;
        }
        if (!failing_since_) failing_since_ = clock_.now();
        return false;
    }
    // Whether the ingestor has stored this rotated file whole (none: never).
    bool stored_whole(const FileExtent& file) const {
        return ingestor_ && ingestor_->stored_whole(file);
    }
    // The last pass's failures, and since when passes have been failing.
    const std::vector<IngestFailure>& failures() const { return failures_; }
    std::optional<std::chrono::system_clock::time_point> failing_since() const {
        return failing_since_;
    }

  private:
    const std::unique_ptr<EventIngestor>& ingestor_;
    const Clock& clock_;
    std::vector<IngestFailure> failures_;
    std::optional<std::chrono::system_clock::time_point> failing_since_;
};

}  // namespace velk
