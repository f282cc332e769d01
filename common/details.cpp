// SPDX-License-Identifier: Apache-2.0
#include "details.h"

#include "state_keys.h"

namespace velk {

namespace {
// Calls fn once for each piece between separators, empty pieces included, and once with the whole
// string when no separator occurs: "a||b" split at '|' gives "a", "", "b".
template <class Fn>
void for_each_part(std::string_view s, char sep, Fn&& fn) {
    std::size_t start = 0;
    while (true) {
        const auto pos = s.find(sep, start);
        fn(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
}

// `at` is the index of the separator. Both sides are trimmed, and a key that comes again replaces
// the value stored before it.
void put(DetailsFields& out, std::string_view part, std::size_t at) {
    out.insert_or_assign(std::string(trim(part.substr(0, at))), std::string(trim(part.substr(at + 1))));
}
}  // namespace

DetailsFields fields_from_details(std::string_view details) {
    DetailsFields out;
    if (details.empty()) return out;
    for_each_part(details, '|', [&](std::string_view part) {
        const auto colon = part.find(':');
        if (colon != std::string_view::npos) put(out, part, colon);
    });
    return out;
}

DetailsFields fields_from_details_lenient(std::string_view details) {
    DetailsFields out;
    if (details.empty()) return out;
    // The separator is chosen once for the whole string. Any "|" makes every comma plain text: "A:
    // 1, B: 2 | C: 3" gives A = "1, B: 2" and C = "3".
    const char sep = details.find('|') != std::string_view::npos ? '|' : ',';
    for_each_part(details, sep, [&](std::string_view part) {
        const auto colon = part.find(':');
        if (colon != std::string_view::npos) {
            put(out, part, colon);
            return;
        }
        // Only reached without a colon, so "a=b: c" splits at the colon into key "a=b" and value
        // "c".
        const auto eq = part.find('=');
        if (eq != std::string_view::npos) put(out, part, eq);
    });
    return out;
}

std::string user_from_details(std::string_view details) {
    static constexpr std::string_view marker = "User:";
    const auto at = details.find(marker);
    if (at == std::string_view::npos) return "Unknown";
    auto rest = details.substr(at + marker.size());
    // npos is the largest size_t, so min keeps whichever marker comes first, and the rest runs to
    // the end when neither is found. "User: bob User: eve | X" gives "bob".
    const auto next_user = rest.find(marker);
    const auto next_bar = rest.find('|');
    rest = rest.substr(0, std::min(next_user, next_bar));
    return std::string(trim(rest));
}

bool is_collector_upkeep(std::string_view details) {
    // The key is one of the syscall's last fields; a value that merely contains it is not it.
    const auto fields = fields_from_details(details);
    // The lookup is by exact trimmed key, so "Key" found only inside some other part's value does
    // not count.
    const auto key = fields.find("Key");
    return key != fields.end() && key->second == COLLECTOR_RULE_KEY;
}

}  // namespace velk
