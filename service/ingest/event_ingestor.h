// What every ingestor offers to the service loop.
#pragma once

namespace velk {

class EventIngestor {
  public:
    virtual ~EventIngestor() = default;
    // Stores the new events of the platform's logs; catches and logs its own failures.
    virtual void collect_logs() = 0;
};

}  // namespace velk
