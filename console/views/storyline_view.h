// The "Storyline" tab: the events of the scope told as sentences, 50 entries to a page.
#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "views/console_view.h"
#include "views/story_builder.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velk {

// What the storyline page takes from the console around it.
struct StorylineHooks {
    std::string db_path;
    Platform platform = BUILD_PLATFORM;
    // The window of the scope selected now (for "Custom" the dialog's range).
    std::function<ScopeWindow()> scope_window;
    std::function<bool(const std::string&)> is_system_account;
    // Opens the detail popup; `hide` and `unhide` are the popup's storyline buttons.
    std::function<void(const StoryDetail& detail, std::function<void()> hide,
                       std::function<void()> unhide)>
        show_detail_popup;
};

// Scroll units for one wheel turn: negative scrolls up. On Windows the whole-number part of
// delta / 120 with the opposite sign; elsewhere one unit per notch, as buttons 4 and 5 give.
int wheel_scroll_units(int delta, Platform platform);

// The tab's content: title, check box, the scrollable page of entries and the pager.
class StorylinePage : public QWidget {
    Q_OBJECT

  public:
    // Lays out the tab (build_storyline_tab) and loads the scope. `hidden_filters` is the
    // console's set of hidden signatures; it is refilled from the store at every load.
    StorylinePage(StorylineHooks hooks, std::set<std::string>& hidden_filters,
                  QWidget* parent = nullptr);
    ~StorylinePage() override;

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
    std::set<std::string>& hidden_filters_;
    Story story_;
    std::size_t story_page_ = 1;
    std::size_t story_per_page_ = STORY_PER_PAGE;
    bool wheel_bound_ = false;

    QCheckBox* show_system_ = nullptr;  // var_story_show_system
    QScrollArea* canvas_ = nullptr;
    QWidget* story_scroll_frame_ = nullptr;
    QVBoxLayout* page_layout_ = nullptr;
    QPushButton* prev_button_ = nullptr;
    QPushButton* next_button_ = nullptr;
    QLabel* page_label_ = nullptr;
};

// The first tab of the console.
class StorylineView : public ConsoleView {
    Q_OBJECT

  public:
    StorylineView(VelkAuditGUI& gui, QWidget* parent = nullptr);

    // build_storyline_tab.
    void build() override;
    // fetch_story_data, from refresh_data.
    void reload() override;

    StorylinePage* page() const { return page_; }

  private:
    StorylinePage* page_ = nullptr;
};

}  // namespace velk
