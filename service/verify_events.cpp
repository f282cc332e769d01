// SPDX-License-Identifier: Apache-2.0
#include "verify_events.h"

#include <optional>
#include <string_view>

#include "command_line.h"
#include "event_chain.h"

namespace velk {

namespace {

constexpr const char* USAGE =
    "usage: velk_svc --verify-events [--head HASH]\n"
    "Walks the hash chain over the stored events and their raw texts: every row where it\n"
    "breaks (CHANGED, DELETED with the missing rows, INSERTED; the first 100 listed) and the\n"
    "count of each kind, the triggers that refuse changes, the chain head and the count, and\n"
    "every event head the vault chain anchors.\n"
    "  --head HASH  also check that the chain still holds HASH (a head printed in a report)\n";

}  // namespace

int verify_events_command(int argc, const char* const* args, std::FILE* out, std::FILE* err,
                          const std::string& db_path) {
    // read_head_option parses the words after "--verify-events". When it returns an exit status,
    // such as 2 for bad words with the usage already on `err`, the command stops there and reads
    // no store.
    const HeadOption words = read_head_option(argc, args, out, err, USAGE, "an event hash");
    if (words.exit_status) return *words.exit_status;
    const std::optional<std::string>& head = words.head;
    EventChainVerification v;
    // If the stored events cannot be read, the reason goes to `err` and the exit status is 1, the
    // same status as a broken chain, with nothing printed on `out`.
    try {
        v = verify_event_chain(db_path, head);
    } catch (const std::exception& e) {
        std::fprintf(err, "velk_svc: cannot read the stored events from '%s': %s\n",
                     db_path.c_str(), e.what());
        return 1;
    }
    for (const auto& line : event_verification_lines(v)) std::fprintf(out, "%s\n", line.c_str());
    // Flushed, so the whole report is on `out` before the status is returned.
    std::fflush(out);
    // The status is 0 only when v.ok() holds; any break in the chain, trigger or anchored head
    // gives 1.
    return v.ok() ? 0 : 1;
}

}  // namespace velk
