// SPDX-License-Identifier: Apache-2.0
#include "views/storyline/storyline_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <exception>

#include "console_log.h"
#include "state_keys.h"
#include "theme.h"
#include "velk_config.h"
#include "velk_db.h"
#include "view_helpers.h"

namespace velk {

namespace {

// The vertical scroll bar's single step. Off Windows, _on_mousewheel turns each 120 units of wheel
// angle into this many pixels; on Windows it moves this many pixels for each whole 120-unit notch.
constexpr int SCROLL_UNIT_PX = 20;

// Builds the QString from the view's explicit length, so the view needs no terminating NUL and may
// point into the middle of a Story's arena text.
QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Colours and font of a label in its own style sheet: the console's sheet gives every label
// its font, which only a sheet of the widget's own overrides.
QString label_css(const QString& bg, const QString& fg, const QFont& font) {
    // The first arg call fills %1 to %3, the second fills %4 with the point size, and the third
    // fills %5 and %6 with the weight and style words. A font sized in pixels reports a point size
    // of -1 here.
    return QStringLiteral(
               "background-color: %1; color: %2; font-family: '%3'; font-size: %4pt; "
               "font-weight: %5; font-style: %6;")
        .arg(bg, fg, font.family())
        .arg(font.pointSize())
        .arg(font.bold() ? QStringLiteral("bold") : QStringLiteral("normal"),
             font.italic() ? QStringLiteral("italic") : QStringLiteral("normal"));
}

// Plain text format keeps a sentence or date containing '<' from being read as rich text. The font
// is set both on the widget and in its own sheet, so the console's sheet cannot override it.
QLabel* styled_label(const QString& text, const char* name, const QString& bg, const QString& fg,
                     const QFont& font) {
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setStyleSheet(label_css(bg, fg, font));
    return l;
}

// Width of n characters of a font, measured like a character-wide cell: n zeros.
int chars_wide(const QFont& font, int n) {
    // For example, chars_wide(font, 6) gives the time column room for "HH:MM" plus one spare cell.
    return QFontMetrics(font).horizontalAdvance(QString(n, QLatin1Char('0')));
}

// One entry: double-click opens its details, a right-click its menu. The colour bar takes no
// clicks. The card takes keyboard focus: Enter opens the details, the menu key (or Shift+F10)
// the menu, Up and Down move to the entry above or below.
class StoryCard : public QFrame {
  public:
    // `bar` must be a direct child of the card's layout, because on_bar compares the hit child
    // against it. StrongFocus lets both Tab and a click focus the card.
    StoryCard(QWidget* bar, std::function<void()> on_open,
              std::function<void(const QPoint&)> on_menu, QWidget* parent)
        : QFrame(parent), bar_(bar), on_open_(std::move(on_open)), on_menu_(std::move(on_menu)) {
        setFocusPolicy(Qt::StrongFocus);
    }

  protected:
    // Anything other than a left double-click away from the bar is ignored, so it goes on to the
    // parent widgets.
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && !on_bar(e)) {
            e->accept();
            on_open_();
            return;
        }
        e->ignore();
    }
    // The right press opens the menu at once. A left press only takes focus and is then ignored,
    // so the press still propagates while the double-click handler opens the details.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton && !on_bar(e)) {
            e->accept();
            on_menu_(e->globalPosition().toPoint());
            return;
        }
        if (e->button() == Qt::LeftButton && !on_bar(e)) setFocus(Qt::MouseFocusReason);
        e->ignore();
    }
    // Enter and the menu keys are handled here. Every other key, and F10 without Shift, reaches
    // QFrame's own handling.
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                on_open_();
                return;
            case Qt::Key_Menu:
                open_menu_here();
                return;
            case Qt::Key_F10:
                if (e->modifiers() & Qt::ShiftModifier) {
                    open_menu_here();
                    return;
                }
                break;
            case Qt::Key_Up:
                // focusNextPrevChild walks the tab chain. That chain follows creation order, and
                // render_story_page creates the cards top to bottom.
                focusNextPrevChild(false);
                return;
            case Qt::Key_Down:
                focusNextPrevChild(true);
                return;
            default:
                break;
        }
        QFrame::keyPressEvent(e);
    }
    // The menu key arrives as a context menu request; the mouse's is served on the press.
    void contextMenuEvent(QContextMenuEvent* e) override {
        // A request with the mouse reason is ignored, because mousePressEvent has already opened
        // the menu for it. Taking it here as well would open a second menu.
        if (e->reason() == QContextMenuEvent::Keyboard) {
            e->accept();
            open_menu_here();
            return;
        }
        e->ignore();
    }
    // The loop stops at the nearest enclosing QScrollArea. It keeps 10 pixels of vertical margin
    // around the card and none horizontally.
    void focusInEvent(QFocusEvent* e) override {
        QFrame::focusInEvent(e);
        // Keep the focused entry in sight when the keyboard walks the page.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(this, 0, 10);
                break;
            }
    }

  private:
    // A keyboard request has no pointer position, so the menu opens 20 pixels right of the colour
    // bar at the card's vertical middle, mapped to screen coordinates.
    void open_menu_here() { on_menu_(mapToGlobal(QPoint(bar_->width() + 20, height() / 2))); }
    // childAt gives the deepest child under the point. A click on the time, icon or sentence label
    // therefore returns that label and counts as off the bar.
    bool on_bar(QMouseEvent* e) const {
        QWidget* hit = childAt(mapFromGlobal(e->globalPosition().toPoint()));
        return hit == bar_;
    }
    QWidget* bar_;
    std::function<void()> on_open_;
    std::function<void(const QPoint&)> on_menu_;
};

// The sentence on one line: cut at the card's edge with "…", the whole sentence as tooltip.
class SentenceLabel : public QLabel {
  public:
    // The uncut sentence stays both in full_ and in the "full_text" property, whatever elided form
    // the label shows.
    explicit SentenceLabel(const QString& full) : full_(full) {
        setText(full_);
        setProperty("full_text", full_);
    }

  protected:
    // The label is re-elided to its content width on every resize. setText runs only when the
    // shown text changes, and the tooltip appears only when the sentence was actually cut.
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        const int room = contentsRect().width();
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, room);
        if (shown != text()) setText(shown);
        setToolTip(shown == full_ ? QString() : full_);
    }

  private:
    QString full_;
};

// The margins sit on a wrapper box, so the wrapped widget's own layout and style keep no outer
// spacing.
QWidget* padded(QWidget* inner, int left, int top, int right, int bottom) {
    auto* box = new QWidget;
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(0);
    l->addWidget(inner);
    return box;
}

}  // namespace

// On Windows the integer division truncates toward zero: a delta of 240 gives -2 (two units up),
// while 60 gives 0. Elsewhere only the sign counts, one unit per event.
int wheel_scroll_units(int delta, Platform platform) {
    if (platform == Platform::Windows) return -(delta / 120);
    if (delta > 0) return -1;
    if (delta < 0) return 1;
    return 0;
}

// Off Windows, a pixel delta is used as is and clears the carried remainder. Otherwise the angle
// is scaled by unit_px and the remainder below 120 is kept. With unit 20 and three events of 40,
// the steps are -800 → -6 (carry -80), -880 → -7 (carry -40), and -840 → -7 (carry 0), which adds
// up to one notch of -20.
int WheelScroll::pixels(int angle_delta, int pixel_delta, Platform platform, int unit_px) {
    if (platform == Platform::Windows) return wheel_scroll_units(angle_delta, platform) * unit_px;
    if (pixel_delta != 0) {
        carry_ = 0;
        return -pixel_delta;
    }
    carry_ -= angle_delta * unit_px;
    const int px = carry_ / 120;
    carry_ -= px * 120;
    return px;
}

// Builds the title row, the scrollable page and the pager, then starts the first load as the very
// last step. fetch_story_data reads show_system_, and the renders it leads to need the pager
// widgets.
StorylinePage::StorylinePage(StorylineHooks hooks, std::set<std::string>& hidden_filters,
                             QWidget* parent)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      hidden_filters_(hidden_filters),
      load_(this, this, first_screen_pool()) {
    setObjectName(QStringLiteral("storyline_page"));
    const QString bg = QString::fromLatin1(COLOR_BG);
    const QString fg = QString::fromLatin1(COLOR_FG);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(COLOR_BG));
    setPalette(pal);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(0);

    // Title and the show-system check box.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 10);
    top->addWidget(styled_label(QStringLiteral("Narrative Summary of Events"), "story_title", bg,
                                fg, ui_font(12, true)));
    top->addStretch(1);
    show_system_ = new QCheckBox(QStringLiteral("Show System/Service Activity"));
    show_system_->setObjectName(QStringLiteral("var_story_show_system"));
    // The box starts ticked, matching the show_system default of StoryOptions.
    show_system_->setChecked(true);
    show_system_->setFont(ui_font(10));
    {
        // The indicator box in the panel colour with the mark in the text colour; the same
        // colours while the pointer is over it.
        QPalette p = show_system_->palette();
        // Only the Active and Inactive colour groups are set; the Disabled group keeps the style's
        // colours.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(group, QPalette::Window, QColor(COLOR_BG));
            p.setColor(group, QPalette::WindowText, QColor(COLOR_FG));
            p.setColor(group, QPalette::Base, QColor(COLOR_PANEL));
            p.setColor(group, QPalette::Text, QColor(COLOR_FG));
            p.setColor(group, QPalette::Button, QColor(COLOR_BG));
            p.setColor(group, QPalette::ButtonText, QColor(COLOR_FG));
        }
        show_system_->setPalette(p);
        show_system_->setBackgroundRole(QPalette::Window);
        show_system_->setAutoFillBackground(true);
    }
    // Each toggle starts a whole new load, which also rereads the hidden set from the store.
    connect(show_system_, &QCheckBox::toggled, this, [this] { fetch_story_data(); });
    top->addWidget(show_system_);
    outer->addLayout(top);

    // The scrollable page; QScrollArea keeps the scroll region at the page frame's size and
    // gives the frame the canvas's width.
    canvas_ = new QScrollArea;
    canvas_->setObjectName(QStringLiteral("story_canvas"));
    canvas_->setFrameShape(QFrame::NoFrame);
    canvas_->setFocusPolicy(Qt::NoFocus);
    // The frame follows the viewport's width. The horizontal bar stays off, so long sentences are
    // elided by SentenceLabel instead of scrolled. The vertical bar always shows, so the
    // viewport's width does not change when a page grows taller than it.
    canvas_->setWidgetResizable(true);
    canvas_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas_->setStyleSheet(
        QStringLiteral("QScrollArea { background-color: %1; border: none; }").arg(bg));
    // _on_mousewheel reads this step back as its scroll unit.
    canvas_->verticalScrollBar()->setSingleStep(SCROLL_UNIT_PX);
    story_scroll_frame_ = new QWidget;
    story_scroll_frame_->setObjectName(QStringLiteral("story_scroll_frame"));
    story_scroll_frame_->setAutoFillBackground(true);
    story_scroll_frame_->setPalette(pal);
    page_layout_ = new QVBoxLayout(story_scroll_frame_);
    page_layout_->setContentsMargins(0, 0, 0, 0);
    page_layout_->setSpacing(0);
    // Top alignment stacks a short page at the top instead of spreading its rows over the
    // viewport.
    page_layout_->setAlignment(Qt::AlignTop);
    canvas_->setWidget(story_scroll_frame_);
    canvas_->viewport()->setAutoFillBackground(true);
    canvas_->viewport()->setPalette(pal);
    // The filter on the canvas only sees its Enter and Leave events, which switch the
    // application-wide wheel filter on and off.
    canvas_->installEventFilter(this);
    outer->addWidget(canvas_, 1);

    // Pager, from the left; "First", "Last" and the page entry reach any of many pages.
    auto* pager = new QHBoxLayout;
    pager->setContentsMargins(0, 10, 0, 10);
    pager->setSpacing(0);
    // Every click is connected with the page as context, so the connection ends with the page.
    const auto pager_button = [&](const QString& caption, const char* name, auto action) {
        auto* b = new QPushButton(caption);
        b->setObjectName(QString::fromLatin1(name));
        b->setFlat(true);
        set_style_kind(b, STYLE_PLAIN_BUTTON);
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    first_button_ =
        pager_button(QStringLiteral("First"), "story_first_button", [this] { first_story_page(); });
    prev_button_ = pager_button(QStringLiteral("< Previous"), "story_prev_button",
                                [this] { prev_story_page(); });
    page_label_ =
        styled_label(QStringLiteral("Page 1 of 1"), "story_page_label", bg, fg, ui_font(10));
    page_label_->setContentsMargins(20, 0, 20, 0);
    next_button_ =
        pager_button(QStringLiteral("Next >"), "story_next_button", [this] { next_story_page(); });
    last_button_ =
        pager_button(QStringLiteral("Last"), "story_last_button", [this] { last_story_page(); });
    auto* goto_label =
        styled_label(QStringLiteral("Go to page:"), "story_goto_label", bg, fg, ui_font(10));
    goto_label->setContentsMargins(20, 0, 5, 0);
    // With keyboard tracking off, valueChanged fires only when the typed number is committed or an
    // arrow is used, not for every digit. The 1..1 range holds until set_pager runs.
    page_entry_ = new QSpinBox;
    page_entry_->setObjectName(QStringLiteral("story_page_entry"));
    page_entry_->setRange(1, 1);
    page_entry_->setKeyboardTracking(false);
    page_entry_->setAccelerated(true);
    page_entry_->setMinimumWidth(chars_wide(ui_font(10), 7));
    goto_label->setBuddy(page_entry_);
    // Values equal to the page on screen are skipped. set_pager changes the value with signals
    // blocked, so only the user's changes arrive here.
    connect(page_entry_, &QSpinBox::valueChanged, this, [this](int page) {
        if (page > 0 && static_cast<std::size_t>(page) != story_page_)
            go_to_story_page(static_cast<std::size_t>(page));
    });
    pager->addWidget(first_button_);
    pager->addSpacing(5);
    pager->addWidget(prev_button_);
    pager->addWidget(page_label_);
    pager->addWidget(next_button_);
    pager->addSpacing(5);
    pager->addWidget(last_button_);
    pager->addWidget(goto_label);
    pager->addWidget(page_entry_);
    pager->addStretch(1);
    outer->addLayout(pager);

    story_page_ = 1;
    story_per_page_ = STORY_PER_PAGE;
    fetch_story_data();
}

StorylinePage::~StorylinePage() { _unbind_mousewheel(); }

// Everything the worker needs is copied into the lambda by value. A failure of query_bounds is
// kept as text and thrown inside the worker, so it takes the same on_load_failed path as any other
// load error.
void StorylinePage::fetch_story_data() {
    console_log().debug("Fetching story data...");
    // What the load needs is taken now, on the event loop; the worker has its own connection.
    const std::string db_path = hooks_.db_path;
    StoryOptions opts;
    opts.platform = hooks_.platform;
    opts.show_system = show_system_->isChecked();
    opts.is_system_account = hooks_.is_system_account;
    std::optional<QueryBounds> bounds;
    std::string bounds_error;
    try {
        bounds = query_bounds(hooks_.scope_window());
    } catch (const std::exception& e) {
        bounds_error = e.what();
    }
    // The items shown so far are let go now: a million of them need not wait for the next
    // million. Their page stays on screen, inert, until the new one's first page is in.
    story_ = Story{};
    ++generation_;
    partial_ = false;
    load_.start_progressive(
        [db_path, opts = std::move(opts), bounds,
         bounds_error](LoadProgress<Loaded>& progress) mutable {
            if (!bounds) throw std::runtime_error(bounds_error);
            Loaded out;
            try {
                // The worker opens its own Store for the hidden set. A failure there leaves
                // out.hidden empty and the load goes on; the message is kept for on_loaded to log,
                // with "unknown error" standing in so it is never empty.
                out.hidden =
                    parse_hidden_filters(Store(db_path).get_state(STORYLINE_HIDDEN_FILTERS_KEY));
            } catch (const std::exception& e) {
                out.hidden_error = e.what();
                if (out.hidden_error.empty()) out.hidden_error = "unknown error";
            }
            opts.hidden = out.hidden;
            StoryLoadHooks hooks;
            // Page 1 goes to the screen while the rest of the scope is read.
            hooks.first_page = [&](Story first) {
                Loaded early;
                early.story = std::make_shared<Story>(std::move(first));
                early.hidden = out.hidden;
                progress.publish(std::move(early));
            };
            // This lets load_story stop part-way through a long read by calling the progress
            // object's stop_if_superseded.
            hooks.check = [&] { progress.stop_if_superseded(); };
            out.story =
                std::make_shared<Story>(load_story(db_path, *bounds, opts, &out.fetched, hooks));
            return out;
        },
        [this](Loaded loaded, qint64 ms) { on_loaded(std::move(loaded), ms); },
        [this](const QString& error) { on_load_failed(error); },
        [this](Loaded first, qint64) { on_first_page(std::move(first)); });
}

// partial_ makes set_pager show "Page 1 of …" and disable navigation. If the render throws,
// partial_ is cleared, so on_loaded renders the full story itself.
void StorylinePage::on_first_page(Loaded first) {
    hidden_filters_ = std::move(first.hidden);
    story_ = std::move(*first.story);
    ++generation_;
    partial_ = true;
    story_page_ = 1;
    try {
        render_story_page();
    } catch (const std::exception& e) {
        partial_ = false;
        show_error(e.what());
        return;
    }
    scroll_to_top();
}

// The hidden set is replaced even when reading it failed; it is then the empty set.
void StorylinePage::on_loaded(Loaded loaded, qint64 ms) {
    auto& log = console_log();
    if (!loaded.hidden_error.empty())
        log.error("Failed to load hidden filters: {}", loaded.hidden_error);
    hidden_filters_ = std::move(loaded.hidden);
    log.debug("Story data fetched: {} rows", loaded.fetched);
    const bool first_page_shown = partial_;
    partial_ = false;
    story_ = std::move(*loaded.story);
    // Here the generation is not raised. The cards of page 1 keep their generation, and their
    // indexes now resolve into the full story, whose first page holds the same items in the same
    // order.
    if (first_page_shown) {
        // Page 1 on screen is the whole story's page 1, item for item: it stays as it is (its
        // entries keep their place and focus); the pager learns the number of pages.
        set_pager(story_page_, story_page_count(story_.items.size()));
    } else {
        ++generation_;
        story_page_ = 1;
        try {
            render_story_page();
        } catch (const std::exception& e) {
            show_error(e.what());
            return;
        }
        scroll_to_top();
    }
    log.debug("View loaded: Storyline, {} items, {} ms", story_.items.size(), ms);
}

// The pager label is left as it was and only its controls are disabled, because set_pager(0, 0)
// would report an empty scope.
void StorylinePage::on_load_failed(const QString& error) {
    // The entries of the load before belong to what was asked before (perhaps another scope):
    // none of them may come back through the pager, and the pager may not claim an empty scope.
    story_ = Story{};
    ++generation_;
    partial_ = false;
    show_error(error.toStdString());
    for (QWidget* w : std::initializer_list<QWidget*>{first_button_, prev_button_, next_button_,
                                                      last_button_, page_entry_})
        w->setEnabled(false);
}

// The error replaces the page content but leaves the pager alone; callers decide about it. Word
// wrap keeps a long message inside the page width.
void StorylinePage::show_error(const std::string& what) {
    console_log().error("Error generating storyline: {}", what);
    clear_page();
    auto* label = styled_label(
        QStringLiteral("Error generating storyline: ") + safe_text(std::string_view(what)),
        "story_error_label", QString::fromLatin1(COLOR_BG), QStringLiteral("red"), ui_font(10));
    label->setContentsMargins(0, 20, 0, 20);
    label->setWordWrap(true);
    page_layout_->addWidget(label);
}

// Each widget is hidden at once and deleted on the next event loop pass. Deleting the layout item
// does not delete its widget.
void StorylinePage::clear_page() {
    // Widgets go later: a reload may start from a handler of one of them.
    while (QLayoutItem* item = page_layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// story_page_ is clamped into 1..pages before use. With 120 items on page 3, begin is 100 and end
// is min(120, 150) = 120, so 20 cards are drawn.
void StorylinePage::render_story_page() {
    clear_page();
    if (story_.items.empty()) {
        auto* label = styled_label(QStringLiteral("No events found for this period."),
                                   "story_empty_label", QString::fromLatin1(COLOR_BG),
                                   QStringLiteral("#888888"), ui_font(11, false, true));
        label->setContentsMargins(20, 20, 20, 20);
        page_layout_->addWidget(label);
        set_pager(0, 0);
        return;
    }

    const std::size_t pages = story_page_count(story_.items.size());
    story_page_ = std::clamp<std::size_t>(story_page_, 1, pages);
    const std::size_t begin = (story_page_ - 1) * story_per_page_;
    const std::size_t end = std::min(story_.items.size(), story_page_ * story_per_page_);

    set_pager(story_page_, pages);

    // This points at the previous item's date inside the deque. The comparison is by content, so a
    // heading is added whenever the date text changes; the first heading of a page gets no spacer
    // above it.
    const std::string_view* last_heading = nullptr;
    for (std::size_t i = begin; i < end; ++i) {
        const StoryItem& item = story_.items[i];
        if (!last_heading || *last_heading != item.date) {
            add_heading(safe_text(item.date), last_heading == nullptr);
            last_heading = &item.date;
        }
        add_card(i);
    }
}

// The QSignalBlocker keeps valueChanged from calling go_to_story_page while the spin box is
// adjusted. For page 1 of 3, First and Previous are disabled while Next and Last are enabled.
void StorylinePage::set_pager(std::size_t page, std::size_t pages) {
    if (partial_) {
        // The number of pages is known once the whole scope is read; until then page 1 alone.
        page_label_->setText(QStringLiteral("Page %1 of \u2026").arg(page));
        for (QWidget* w : std::initializer_list<QWidget*>{first_button_, prev_button_, next_button_,
                                                          last_button_, page_entry_})
            w->setEnabled(false);
        const QSignalBlocker quiet(page_entry_);
        page_entry_->setRange(1, 1);
        page_entry_->setValue(static_cast<int>(page));
        return;
    }
    page_label_->setText(QStringLiteral("Page %1 of %2").arg(page).arg(pages));
    first_button_->setEnabled(page > 1);
    prev_button_->setEnabled(page > 1);
    next_button_->setEnabled(page < pages);
    last_button_->setEnabled(page < pages);
    const QSignalBlocker quiet(page_entry_);
    // With no pages, the range becomes 0..1 so the value 0 fits; otherwise it is 1..pages.
    page_entry_->setRange(pages == 0 ? 0 : 1, static_cast<int>(std::max<std::size_t>(pages, 1)));
    page_entry_->setValue(static_cast<int>(page));
    page_entry_->setEnabled(pages > 1);
}

// Every heading except the page's first gets a 10-pixel strip above it. The rule beneath it is
// inset 10 pixels on each side.
void StorylinePage::add_heading(const QString& date, bool first) {
    if (!first) {
        auto* strip = new QWidget;
        strip->setFixedHeight(10);
        page_layout_->addWidget(strip);
    }
    auto* label =
        styled_label(QStringLiteral("  ") + date + QStringLiteral("  "), "story_date_heading",
                     QString::fromLatin1(COLOR_BG), QStringLiteral("#aaaaaa"), ui_font(10, true));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setContentsMargins(10, 10, 0, 5);
    page_layout_->addWidget(label);

    auto* rule = new QFrame;
    rule->setObjectName(QStringLiteral("story_rule"));
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background-color: #555555; border: none;"));
    page_layout_->addWidget(padded(rule, 10, 0, 10, 0));
}

// The colour bar is 4 pixels wide. A plain QWidget paints its sheet background only with
// WA_StyledBackground.
void StorylinePage::add_card(std::size_t index) {
    const StoryItem& item = story_.items[index];
    const QString panel = QString::fromLatin1(COLOR_PANEL);
    const QString fg = QString::fromLatin1(COLOR_FG);

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("story_bar"));
    bar->setFixedWidth(4);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("background-color: %1;").arg(qs(item.color)));

    // A card names its item by load and position: it goes with its page, its item with its
    // load.
    const std::uint64_t generation = generation_;
    auto* card = new StoryCard(
        bar,
        [this, generation, index] {
            if (const StoryItem* it = item_of(generation, index)) on_story_item_click(*it);
        },
        [this, generation, index](const QPoint& at) {
            if (const StoryItem* it = item_of(generation, index)) show_context_menu(at, *it);
        },
        nullptr);
    card->setObjectName(QStringLiteral("story_card"));
    card->setFrameShape(QFrame::NoFrame);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(QStringLiteral("QFrame#story_card { background-color: %1; border: none; }"
                                       "QFrame#story_card:focus { border: 1px solid %2; }")
                            .arg(panel, QString::fromLatin1(COLOR_ACCENT)));
    card->setAttribute(Qt::WA_StyledBackground);

    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(bar);

    const QFont time_font = ui_font(9);
    auto* time =
        styled_label(qs(item.time), "story_time", panel, QStringLiteral("#888888"), time_font);
    // The icon font is the emoji font on Windows and sans-serif elsewhere, matching icon_text's
    // emoji versus bracketed letters.
    time->setFixedWidth(chars_wide(time_font, 6));
    row->addSpacing(5);
    row->addWidget(time);

    QFont icon_font(hooks_.platform == Platform::Windows ? QString::fromLatin1(FONT_EMOJI)
                                                         : QStringLiteral("sans-serif"),
                    12);
    auto* icon = styled_label(qs(item.icon), "story_icon", panel, fg, icon_font);
    icon->setFixedWidth(chars_wide(icon_font, 3));
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon);

    const QFont text_font = ui_font(10);
    auto* text = new SentenceLabel(safe_text(item.text));
    text->setObjectName(QStringLiteral("story_text"));
    text->setTextFormat(Qt::PlainText);
    text->setFont(text_font);
    text->setStyleSheet(label_css(panel, fg, text_font));
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text->setContentsMargins(5, 5, 5, 5);
    // One line; a sentence wider than the card is cut at its edge instead of widening the page.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->setMinimumWidth(1);
    row->addWidget(text, 1);

    // The badge appears only for items that fold two or more events.
    if (item.count > 1) {
        const QFont badge_font = ui_font(8, true);
        auto* badge =
            styled_label(QString::number(item.count), "story_badge", QStringLiteral("#555555"),
                         QStringLiteral("#ffffff"), badge_font);
        badge->setAlignment(Qt::AlignCenter);
        badge->setMinimumWidth(chars_wide(badge_font, 3));
        row->addSpacing(10);
        row->addWidget(badge, 0, Qt::AlignVCenter);
        row->addSpacing(10);
    }

    page_layout_->addWidget(padded(card, 10, 2, 10, 2));
}

void StorylinePage::scroll_to_top() { canvas_->verticalScrollBar()->setValue(0); }

// No page change is allowed while a load runs. That includes the partial state, where only page 1
// exists.
void StorylinePage::prev_story_page() {
    if (loading() || story_.items.empty() || story_page_ <= 1) return;
    --story_page_;
    render_story_page();
    scroll_to_top();
}

// With no items there are no pages, so the test also covers the empty story.
void StorylinePage::next_story_page() {
    if (loading() || story_page_ >= story_page_count(story_.items.size())) return;
    ++story_page_;
    render_story_page();
    scroll_to_top();
}

void StorylinePage::first_story_page() { go_to_story_page(1); }

// For an empty story this asks for page 0, which go_to_story_page refuses.
void StorylinePage::last_story_page() { go_to_story_page(story_page_count(story_.items.size())); }

// Out-of-range requests are clamped: asking for page 9 of 4 shows page 4. A request for the page
// already shown does nothing.
void StorylinePage::go_to_story_page(std::size_t page) {
    const std::size_t pages = story_page_count(story_.items.size());
    if (loading() || pages == 0) return;
    page = std::clamp<std::size_t>(page, 1, pages);
    if (page == story_page_) return;
    story_page_ = page;
    render_story_page();
    scroll_to_top();
}

// This returns null for a card drawn from an older load, or for an index past the current items.
const StoryItem* StorylinePage::item_of(std::uint64_t generation, std::size_t index) const {
    if (generation != generation_ || index >= story_.items.size()) return nullptr;
    return &story_.items[index];
}

// The menu is owned by the page and deletes itself on close. An item with no events yields an
// empty signature, which makes "Hide Similar Events" do nothing.
void StorylinePage::show_context_menu(const QPoint& global_pos, const StoryItem& item) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("story_context_menu"));
    menu->setTearOffEnabled(false);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu keeps the signature: a load may replace the items while it is open.
    const std::string signature = item.count > 0 ? story_signature(item) : std::string();
    menu->addAction(QStringLiteral("Hide Similar Events"), this, [this, signature] {
        if (!signature.empty()) hide_signature(signature);
    });
    menu->addAction(QStringLiteral("Unhide All Events"), this, [this] { unhide_all_events(); });
    menu->popup(global_pos);
}

void StorylinePage::hide_similar_events(const StoryItem& item) {
    if (item.count == 0) return;
    hide_signature(story_signature(item));
}

// Inserting a signature that is already hidden changes nothing. A failed save is only logged, and
// the page still reloads.
void StorylinePage::hide_signature(const std::string& signature) {
    hidden_filters_.insert(signature);
    try {
        Store(hooks_.db_path)
            .set_state(STORYLINE_HIDDEN_FILTERS_KEY, hidden_filters_json(hidden_filters_));
    } catch (const std::exception& e) {
        console_log().error("Failed to save hidden filters: {}", e.what());
    }
    fetch_story_data();
}

void StorylinePage::unhide_all_events() {
    hidden_filters_.clear();
    try {
        // "[]" is the stored form that parse_hidden_filters reads back as the empty set.
        Store(hooks_.db_path).set_state(STORYLINE_HIDDEN_FILTERS_KEY, "[]");
    } catch (const std::exception& e) {
        console_log().error("Failed to clear hidden filters: {}", e.what());
    }
    fetch_story_data();
}

// The row check keeps story_detail within story_'s rows. The QPointer makes the popup's buttons do
// nothing once the page is gone.
void StorylinePage::on_story_item_click(const StoryItem& item) {
    // The item is one of the load shown, so its rows are those of story_.
    if (!hooks_.show_detail_popup || item.count == 0 ||
        item.first_row + item.count > story_.row_count())
        return;
    QPointer<StorylinePage> self(this);
    // The popup may outlive this load: it keeps the signature, not the item.
    hooks_.show_detail_popup(
        story_detail(story_, item),
        [self, signature = story_signature(item)] {
            if (self) self->hide_signature(signature);
        },
        [self] {
            if (self) self->unhide_all_events();
        });
}

// Enter and Leave on the canvas are passed on after switching the filter. While the filter is
// bound, each wheel event anywhere in the application is consumed here and scrolls the canvas
// instead.
bool StorylinePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas_) {
        if (event->type() == QEvent::Enter) _bind_mousewheel();
        if (event->type() == QEvent::Leave) _unbind_mousewheel();
        return false;
    }
    if (wheel_bound_ && event->type() == QEvent::Wheel) {
        _on_mousewheel(*static_cast<QWheelEvent*>(event));
        return true;
    }
    return false;
}

// Both calls are idempotent through wheel_bound_, so repeated Enter or Leave events install and
// remove the filter only once.
void StorylinePage::_bind_mousewheel() {
    if (wheel_bound_) return;
    qApp->installEventFilter(this);
    wheel_bound_ = true;
}

void StorylinePage::_unbind_mousewheel() {
    if (!wheel_bound_) return;
    qApp->removeEventFilter(this);
    wheel_bound_ = false;
}

// Only the vertical components are used. The scroll bar's setValue clamps the result to its range.
void StorylinePage::_on_mousewheel(const QWheelEvent& event) {
    QScrollBar* bar = canvas_->verticalScrollBar();
    const int px = wheel_.pixels(event.angleDelta().y(), event.pixelDelta().y(), hooks_.platform,
                                 bar->singleStep());
    if (px != 0) bar->setValue(bar->value() + px);
}

StorylineView::StorylineView(const ViewContext& context, QWidget* parent)
    : ConsoleView(context, parent) {
    setObjectName(QStringLiteral("storyline_view"));
}

// scope_window captures the context by reference and is called on the event loop at every fetch.
// The page can therefore reload the current scope on its own.
void StorylineView::build(const ViewScope&) {
    const ViewContext& c = context();
    StorylineHooks hooks;
    hooks.db_path = c.store->path();
    hooks.platform = c.platform;
    // The page's own check box reloads too: it asks for the selected scope when it loads.
    hooks.scope_window = [&c] { return c.scope().window; };
    // Asked on the load's worker thread, which may outlive the window: it holds the account
    // database itself, not the console.
    hooks.is_system_account = [platform = c.platform,
                               accounts = c.accounts](const std::string& user) {
        return velk::is_system_account(user, platform, *accounts);
    };
    // The raw records are read when the popup opens. A read failure becomes the text shown in
    // their place. The title and header values go through safe_text.
    hooks.show_detail_popup = [&c](const StoryDetail& d, std::function<void()> hide,
                                   std::function<void()> unhide) {
        DetailFields fields;
        for (const auto& [label, value] : d.header)
            fields.emplace_back(QString::fromStdString(label), safe_text(std::string_view(value)));
        // The source's records behind the rows, read when the popup opens; a store failure
        // shows in their place.
        const std::string db_path = c.store->path();
        std::string raw;
        try {
            raw = story_raw_records(
                d.rows, [&](std::int64_t id) { return raw_text_of(db_path, id); });
        } catch (const std::exception& e) {
            raw = std::string("The raw records could not be read: ") + e.what();
        }
        // The raw details as stored; the popup marks direction controls in them.
        c.show_detail_popup(safe_text(std::string_view(d.title)), fields,
                            QString::fromStdString(d.details),
                            StoryPopupActions{std::move(hide), std::move(unhide)},
                            QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page is given the context's hidden set.
    page_ = new StorylinePage(std::move(hooks), *c.hidden_filters, this);
    layout->addWidget(page_);
}

// page_ is null until build has run, and a reload before then does nothing.
void StorylineView::reload(const ViewScope&) {
    if (page_) page_->fetch_story_data();
}

}  // namespace velk
