// The "Storyline" tab: the events of the scope told as sentences, 50 entries to a page.
#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "views/story_builder.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace spdlog {
class logger;
}

namespace velk {

// What the storyline takes from the console around it.
struct StorylineHooks {
    std::string db_path;
    Platform platform = BUILD_PLATFORM;
    // The window of the scope selected now (for "Custom" the dialog's range).
    std::function<ScopeWindow()> scope_window;
    std::function<bool(const std::string&)> is_system_account;
    std::function<std::string(std::string_view text, std::size_t max)> safe_text;
    // Opens the detail popup with the item's hide and unhide buttons.
    std::function<void(const StoryDetail& detail, const StoryItem& item)> show_detail_popup;
    std::shared_ptr<spdlog::logger> log;
};

// Scroll units for one wheel turn: negative scrolls up. On Windows the whole-number part of
// delta / 120 with the opposite sign; elsewhere one unit per notch, as buttons 4 and 5 give.
int wheel_scroll_units(int delta, Platform platform);

class StorylineView : public QWidget {
    Q_OBJECT

  public:
    // Builds the tab (build_storyline_tab) and loads the scope.
    explicit StorylineView(StorylineHooks hooks, QWidget* parent = nullptr);
    ~StorylineView() override;

    // Reads the hidden set and the scope's events and shows page 1.
    void fetch_story_data();
    // Lays out the entries of the current page.
    void render_story_page();
    void prev_story_page();
    void next_story_page();

    void show_context_menu(const QPoint& global_pos, const StoryItem& item);
    void hide_similar_events(const StoryItem& item);
    void unhide_all_events();
    void on_story_item_click(const StoryItem& item);

    const std::vector<StoryItem>& story_items() const { return story_.items; }
    std::size_t story_page() const { return story_page_; }
    const std::unordered_set<std::string>& hidden_filters() const { return hidden_filters_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void clear_page();
    void add_heading(const QString& date, bool first);
    void add_card(std::size_t index);
    void show_error(const std::string& what);
    void scroll_to_top();

    void _bind_mousewheel();
    void _unbind_mousewheel();
    void _on_mousewheel(int delta);

    StorylineHooks hooks_;
    std::shared_ptr<spdlog::logger> log_;
    Story story_;
    std::size_t story_page_ = 1;
    std::size_t story_per_page_ = STORY_PER_PAGE;
    std::unordered_set<std::string> hidden_filters_;
    bool wheel_bound_ = false;

    QCheckBox* show_system_ = nullptr;  // var_story_show_system
    QScrollArea* canvas_ = nullptr;
    QWidget* story_scroll_frame_ = nullptr;
    QVBoxLayout* page_layout_ = nullptr;
    QPushButton* prev_button_ = nullptr;
    QPushButton* next_button_ = nullptr;
    QLabel* page_label_ = nullptr;
};

}  // namespace velk
