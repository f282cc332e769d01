// SPDX-License-Identifier: Apache-2.0
// The "System Changes" panes without widgets: a baseline and its snapshot in, the lines of the
// pane out.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace velk {

inline constexpr const char* CHANGES_COLOR_MISSING = "#ff5f5f";
inline constexpr const char* CHANGES_COLOR_NEW = "#ff9800";
// Items listed per difference list before "... (truncated)".
inline constexpr std::size_t CHANGES_LIST_LIMIT = 51;
// The matching hardware text is cut at this many characters.
inline constexpr int CHANGES_MATCH_TEXT_LIMIT = 5000;

// One run of pane text; a heading carries its colour, everything else keeps the pane's.
struct PaneSpan {
    QString text;   // includes its line feed where the pane has one
    QString color;  // empty: the pane's text colour
};

struct ChangesPane {
    std::vector<PaneSpan> spans;
    std::size_t items = 0;  // device or policy lines listed
    QString plain_text() const;
};

// The baseline's items that the snapshot lacks (baseline order) and the snapshot's items that
// the baseline lacks (snapshot order); exact texts, only membership counts.
struct ListDifference {
    std::vector<std::string> missing;
    std::vector<std::string> added;
};
ListDifference list_difference(const std::vector<std::string>& baseline,
                               const std::vector<std::string>& snapshot);

// The hardware pane from `hardware_baseline` and `current_hardware_snapshot` (absent: no key).
ChangesPane hardware_pane(const std::optional<std::string>& baseline,
                          const std::optional<std::string>& snapshot);
// The policy pane from `policy_baseline` and `current_policy_snapshot`.
ChangesPane policy_pane(const std::optional<std::string>& baseline,
                        const std::optional<std::string>& snapshot);

// The difference listing with the two headings ("MISSING:"/"NEW:", "REMOVED:"/"ADDED:").
ChangesPane difference_listing(const ListDifference& diff, const QString& missing_heading,
                               const QString& added_heading);

}  // namespace velk
