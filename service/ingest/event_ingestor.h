// SPDX-License-Identifier: Apache-2.0
// What every ingestor offers to the service loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk {

// One log whose pass failed: the file (or channel) and the error text.
struct IngestFailure {
    std::string source;
    std::string error;
};

// A file by its identity and the length of it that was read.
struct FileExtent {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    bool operator==(const FileExtent&) const = default;
};

class EventIngestor {
  public:
    virtual ~EventIngestor() = default;
    // Stores the new events of the platform's logs; catches and logs its own failures.
    virtual void collect_logs() = 0;
    // The logs whose pass failed in the last collect_logs; empty when every pass succeeded.
    virtual std::vector<IngestFailure> last_failures() const = 0;
    // Whether every record of this rotated audit log file, at this length, is stored and the
    // log's position has moved past it: only then may the file leave the log directory.
    virtual bool stored_whole(const FileExtent& file) const = 0;
};

}  // namespace velk
