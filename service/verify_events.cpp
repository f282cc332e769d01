#include "verify_events.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "command_line.h"
#include "event_chain.h"

namespace velk {

namespace {

constexpr const char* USAGE =
    "usage: velk_svc --verify-events [--head HASH]\n"
    "Walks the hash chain over the stored events: the first row where it breaks (CHANGED,\n"
    "DELETED, INSERTED), the triggers that refuse changes, the chain head and the count, and\n"
    "every event head the vault chain anchors.\n"
    "  --head HASH  also check that the chain still holds HASH (a head printed in a report)\n";

bool is_hash(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

}  // namespace

int verify_events_command(int argc, const char* const* args, std::FILE* out, std::FILE* err,
                          const std::string& db_path) {
    std::optional<std::string> head;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = args[i];
        if (word == "--head" && i + 1 < argc && !head) {
            head = args[++i];
            if (!is_hash(*head)) {
                std::fprintf(err,
                             "velk_svc: --head takes an event hash of 64 hex digits, not '%s'\n%s",
                             head->c_str(), USAGE);
                return USAGE_STATUS;
            }
        } else if (word == "--help" || word == "-h") {
            std::fputs(USAGE, out);
            return 0;
        } else {
            std::fprintf(err, "velk_svc: unexpected '%s'\n%s", args[i], USAGE);
            return USAGE_STATUS;
        }
    }
    EventChainVerification v;
    try {
        v = verify_event_chain(db_path, head);
    } catch (const std::exception& e) {
        std::fprintf(err, "velk_svc: cannot read the stored events from '%s': %s\n",
                     db_path.c_str(), e.what());
        return 1;
    }
    for (const auto& line : event_verification_lines(v)) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return v.ok() ? 0 : 1;
}

}  // namespace velk
