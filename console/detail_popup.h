// SPDX-License-Identifier: Apache-2.0
// The detail popup: a non-modal window with header fields and the raw details text.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velk {

using DetailFields = std::vector<std::pair<QString, QString>>;

// The storyline's two actions, offered as buttons when the popup shows a storyline item.
struct StoryPopupActions {
    std::function<void()> hide_similar;  // "Hide Similar Events"
    std::function<void()> unhide_all;    // "Unhide All Events"
};

class DetailPopup : public QWidget {
    Q_OBJECT
  public:
    // A top-level window over `parent` (closed with it), deleted when closed.
    // `raw_records`: the source's own records behind the event, shown under the details.
    DetailPopup(QWidget* parent, const QString& title, const DetailFields& fields,
                const QString& details, std::optional<StoryPopupActions> story_actions,
                std::optional<QString> raw_records = std::nullopt);
};

// Opens a popup and returns it (already shown).
DetailPopup* show_detail_popup(QWidget* parent, const QString& title, const DetailFields& fields,
                               const QString& details,
                               std::optional<StoryPopupActions> story_actions = std::nullopt,
                               std::optional<QString> raw_records = std::nullopt);

}  // namespace velk
