// SPDX-License-Identifier: Apache-2.0
// The Windows event log as the ingestion reads it: a query on one channel with an XPath text,
// fetched in batches of XML renderings. The real one lives in platform/windows; tests give fakes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velk {

// An open query; owns its handle.
class EventLogQuery {
  public:
    virtual ~EventLogQuery() = default;
    // The XML renderings of up to `max_events` further events, in the log's order; empty at
    // the end of the query. WindowsError when fetching or rendering fails.
    virtual std::vector<std::string> next_batch(std::size_t max_events) = 0;
};

class EventLog {
  public:
    virtual ~EventLog() = default;
    // Opens a query on `channel` (a channel path) for the events that `xpath` selects.
    // WindowsError when the query cannot be opened.
    virtual std::unique_ptr<EventLogQuery> query(const std::string& channel,
                                                 const std::string& xpath) = 0;
};

}  // namespace velk
