// What every ingestor offers to the service loop.
#pragma once

#include <string>
#include <vector>

namespace velk {

// One log whose pass failed: the file (or channel) and the error text.
struct IngestFailure {
    std::string source;
    std::string error;
};

class EventIngestor {
  public:
    virtual ~EventIngestor() = default;
    // Stores the new events of the platform's logs; catches and logs its own failures.
    virtual void collect_logs() = 0;
    // The logs whose pass failed in the last collect_logs; empty when every pass succeeded.
    virtual std::vector<IngestFailure> last_failures() const = 0;
};

}  // namespace velk
