// SPDX-License-Identifier: Apache-2.0
#include "views/review/system_changes_rows.h"

#include <unordered_set>

#include "json_list.h"
#include "view_helpers.h"

namespace velk {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// One uncoloured span, so the text takes the pane's colour, and `items` stays 0.
ChangesPane message(const QString& text) {
    ChangesPane pane;
    pane.spans.push_back({text, {}});
    return pane;
}

// An empty list adds nothing, not even its heading. At most CHANGES_LIST_LIMIT (51) lines are
// listed. For 60 items: the heading, 51 marked lines and one "... (truncated)" line, with `items`
// raised by 51. Exactly 51 items show no truncation line.
void list_items(ChangesPane& pane, const std::vector<std::string>& items, const QString& heading,
                const char* color, const QString& marker) {
    if (items.empty()) return;
    pane.spans.push_back({heading + QLatin1Char('\n'), QString::fromLatin1(color)});
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i >= CHANGES_LIST_LIMIT) {
            pane.spans.push_back({QStringLiteral("... (truncated)\n"), {}});
            break;
        }
        pane.spans.push_back({marker + qs(items[i]) + QLatin1Char('\n'), {}});
        ++pane.items;
    }
}

// Either `early` is set, or both lists were parsed and are to be compared.
struct Lists {
    std::vector<std::string> baseline, snapshot;
    std::optional<ChangesPane> early;  // a message instead of a comparison
};

// Reads both keys; a stored value that is not a list of texts is shown rather than compared.
Lists read_lists(const std::optional<std::string>& baseline,
                 const std::optional<std::string>& snapshot, const char* no_baseline,
                 const char* no_snapshot, const char* what) {
    // The checks run in a fixed order: baseline presence, snapshot presence, baseline parse,
    // snapshot parse. The first failure is the only message shown. An empty stored string counts
    // as absent.
    Lists out;
    if (!baseline || baseline->empty()) {
        out.early = message(QString::fromLatin1(no_baseline));
        return out;
    }
    if (!snapshot || snapshot->empty()) {
        out.early = message(QString::fromLatin1(no_snapshot));
        return out;
    }
    try {
        out.baseline = from_json_list(*baseline);
    } catch (const JsonListError& e) {
        out.early = message(QStringLiteral("The stored %1 baseline is not a list of texts: %2")
                                .arg(QLatin1String(what), safe_text(e.what())));
        return out;
    }
    // On a snapshot parse failure `early` is set and the code falls through to the same return.
    try {
        out.snapshot = from_json_list(*snapshot);
    } catch (const JsonListError& e) {
        out.early = message(QStringLiteral("The stored %1 snapshot is not a list of texts: %2")
                                .arg(QLatin1String(what), safe_text(e.what())));
    }
    return out;
}

}  // namespace

// Joins the span texts and drops their colours.
QString ChangesPane::plain_text() const {
    QString out;
    for (const auto& s : spans) out += s.text;
    return out;
}

// Membership is tested through hash sets, so repetition counts are ignored. ["a","a"] against
// ["a"] gives no difference. ["a","a"] against [] lists "a" twice under missing, because each
// baseline entry is checked in turn.
ListDifference list_difference(const std::vector<std::string>& baseline,
                               const std::vector<std::string>& snapshot) {
    const std::unordered_set<std::string> in_baseline(baseline.begin(), baseline.end());
    const std::unordered_set<std::string> in_snapshot(snapshot.begin(), snapshot.end());
    ListDifference d;
    for (const auto& item : baseline)
        if (!in_snapshot.contains(item)) d.missing.push_back(item);
    for (const auto& item : snapshot)
        if (!in_baseline.contains(item)) d.added.push_back(item);
    return d;
}

// Missing items come first under the first heading with "- ", then added items with "+ ". An empty
// side is left out entirely.
ChangesPane difference_listing(const ListDifference& diff, const QString& missing_heading,
                               const QString& added_heading) {
    ChangesPane pane;
    list_items(pane, diff.missing, missing_heading, CHANGES_COLOR_MISSING, QStringLiteral("- "));
    list_items(pane, diff.added, added_heading, CHANGES_COLOR_NEW, QStringLiteral("+ "));
    return pane;
}

ChangesPane hardware_pane(const std::optional<std::string>& baseline,
                          const std::optional<std::string>& snapshot) {
    Lists lists = read_lists(baseline, snapshot, "No baseline found.", "No current snapshot found.",
                             "hardware");
    if (lists.early) return *lists.early;
    const ListDifference diff = list_difference(lists.baseline, lists.snapshot);
    // On a match the pane reads "Hardware matches baseline." followed by the snapshot items, one
    // per line. `safe_text` receives the whole text with the 5000 limit.
    if (diff.missing.empty() && diff.added.empty()) {
        QString text = QStringLiteral("Hardware matches baseline.\n\n");
        for (std::size_t i = 0; i < lists.snapshot.size(); ++i) {
            // The line feed goes between items, so the last item has none.
            if (i > 0) text += QLatin1Char('\n');
            text += qs(lists.snapshot[i]);
        }
        ChangesPane pane = message(safe_text(text, CHANGES_MATCH_TEXT_LIMIT));
        // `items` is the full snapshot count, even when the shown text was cut.
        pane.items = lists.snapshot.size();
        return pane;
    }
    return difference_listing(diff, QStringLiteral("MISSING:"), QStringLiteral("NEW:"));
}

ChangesPane policy_pane(const std::optional<std::string>& baseline,
                        const std::optional<std::string>& snapshot) {
    Lists lists = read_lists(baseline, snapshot, "No policy baseline found.",
                             "No current policy snapshot found.", "policy");
    if (lists.early) return *lists.early;
    const ListDifference diff = list_difference(lists.baseline, lists.snapshot);
    // A matching policy lists no items, so `items` stays 0, unlike the hardware pane.
    if (diff.missing.empty() && diff.added.empty())
        return message(QStringLiteral("Audit policy matches baseline."));
    return difference_listing(diff, QStringLiteral("REMOVED:"), QStringLiteral("ADDED:"));
}

}  // namespace velk
