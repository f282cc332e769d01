// SPDX-License-Identifier: Apache-2.0
// Windows event renderings: one event's XML, an exported stream of them, and the time and
// keyword texts inside.
#include <stdexcept>
#include <string>

#include "fuzz_check.h"
#include "ingest/windows_event_xml.h"

using namespace velk;

namespace {

void check_event(const EventRecord& e) {
    FUZZ_CHECK(e.event_id && !e.event_id->empty());
    FUZZ_CHECK(e.timestamp && parse_timestamp(*e.timestamp).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static const TextMap categories = windows_event_categories();
    static const FixedClock clock(
        std::chrono::system_clock::time_point(std::chrono::seconds(1710238530)));
    const std::string xml(fuzz::as_text(data, size));

    if (const auto event = parse_windows_event(xml, categories, clock)) check_event(*event);
    try {
        for (const auto& event : parse_windows_event_stream(xml, categories, clock))
            if (event) check_event(*event);
    } catch (const std::invalid_argument&) {
        // Not well-formed, or text between the events: refused as a whole.
    }

    // The small readers on the first line as it stands.
    const std::string first = xml.substr(0, xml.find('\n'));
    if (const auto local = local_timestamp_of(first))
        FUZZ_CHECK(parse_timestamp(*local).has_value());
    (void)keywords_mark_audit_failure(first);
    return 0;
}
