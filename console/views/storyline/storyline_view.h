// SPDX-License-Identifier: Apache-2.0
// The "Storyline" tab: the events of the scope told as sentences, 50 entries to a page.
#pragma once

#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "views/background_load.h"
#include "views/console_view.h"
#include "views/storyline/story_builder.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QVBoxLayout;
class QWheelEvent;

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
// delta / 120 with the opposite sign (a delta below 120 scrolls nothing).
int wheel_scroll_units(int delta, Platform platform);

// Pixels to scroll for one wheel event, negative upwards. Windows: whole units of
// `unit_px` by wheel_scroll_units. Elsewhere the event's own amount: its pixel delta when the
// device gives one (touchpads), else its angle in eighths of a degree, a notch of 120 being
// one unit; the part of a unit that a small delta leaves is carried to the next event.
class WheelScroll {
  public:
    int pixels(int angle_delta, int pixel_delta, Platform platform, int unit_px);

  private:
    int carry_ = 0;  // eighths of a degree times unit_px, not yet scrolled
};

// The tab's content: title, check box, the scrollable page of entries and the pager.
class StorylinePage : public QWidget {
    Q_OBJECT

  public:
    // Lays out the tab and loads the scope. `hidden_filters` is the
    // console's set of hidden signatures; it is refilled from the store at every load.
    StorylinePage(StorylineHooks hooks, std::set<std::string>& hidden_filters,
                  QWidget* parent = nullptr);
    ~StorylinePage() override;

    // Reads the hidden set and the scope's events off the event loop and shows page 1 as soon
    // as its entries are built ("Page 1 of …" with the busy cursor until the whole scope is
    // read, then the number of pages); the page shown before stays until then. A newer load
    // supersedes one still running.
    void fetch_story_data();
    // True while a load has not delivered yet.
    bool loading() const { return load_.busy(); }
    // Lays out the entries of the current page.
    void render_story_page();
    void prev_story_page();
    void next_story_page();
    void first_story_page();
    void last_story_page();
    // Shows page `page` (brought into range).
    void go_to_story_page(std::size_t page);

    void show_context_menu(const QPoint& global_pos, const StoryItem& item);
    void hide_similar_events(const StoryItem& item);
    void unhide_all_events();
    void on_story_item_click(const StoryItem& item);

    const std::deque<StoryItem>& story_items() const { return story_.items; }
    std::size_t story_page() const { return story_page_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Loaded {
        std::shared_ptr<Story> story;  // shared: a load's result is handed on by copy
        std::set<std::string> hidden;
        std::string hidden_error;  // empty when the stored set was read
        std::size_t fetched = 0;
    };
    void on_first_page(Loaded first);
    void on_loaded(Loaded loaded, qint64 ms);
    void on_load_failed(const QString& error);
    void clear_page();
    void add_heading(const QString& date, bool first);
    void add_card(std::size_t index);
    void show_error(const std::string& what);
    void set_pager(std::size_t page, std::size_t pages);
    void scroll_to_top();
    // Hides the events of a signature (an item's, taken while its load was shown).
    void hide_signature(const std::string& signature);
    // The item `index` of the load `generation`, or null when another load is shown now.
    const StoryItem* item_of(std::uint64_t generation, std::size_t index) const;

    void _bind_mousewheel();
    void _unbind_mousewheel();
    void _on_mousewheel(const QWheelEvent& event);

    StorylineHooks hooks_;
    std::set<std::string>& hidden_filters_;
    Story story_;
    std::uint64_t generation_ = 0;  // of the load shown
    std::size_t story_page_ = 1;
    std::size_t story_per_page_ = STORY_PER_PAGE;
    bool partial_ = false;  // story_ holds page 1 alone: the rest of the scope is being read
    bool wheel_bound_ = false;
    WheelScroll wheel_;
    BackgroundLoad<Loaded> load_;  // in the first screen's pool

    QCheckBox* show_system_ = nullptr;  // var_story_show_system
    QScrollArea* canvas_ = nullptr;
    QWidget* story_scroll_frame_ = nullptr;
    QVBoxLayout* page_layout_ = nullptr;
    QPushButton* first_button_ = nullptr;
    QPushButton* prev_button_ = nullptr;
    QPushButton* next_button_ = nullptr;
    QPushButton* last_button_ = nullptr;
    QLabel* page_label_ = nullptr;
    QSpinBox* page_entry_ = nullptr;
};

// The first tab of the console.
class StorylineView : public ConsoleView {
    Q_OBJECT

  public:
    StorylineView(const ViewContext& context, QWidget* parent = nullptr);

    void build(const ViewScope& scope) override;
    // The page's fetch_story_data, from refresh_data.
    void reload(const ViewScope& scope) override;

    StorylinePage* page() const { return page_; }

  private:
    StorylinePage* page_ = nullptr;
};

}  // namespace velk
