// SPDX-License-Identifier: Apache-2.0
#include "views/archive/log_archive_view.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "column_sort.h"
#include "console_application.h"
#include "console_log.h"
#include "theme.h"
#include "views/review_widgets.h"
#include "views/review/validation_cards.h"

namespace velk {

namespace {

// The name passed to log_view_loaded.
constexpr const char* TAB_TITLE = "Log Archive";

// A width of 0 leaves that column at the header's default size; build applies only the positive
// widths.
std::vector<TableColumn> archive_columns() {
    return {{QStringLiteral("filename"), QStringLiteral("Filename"), 300},
            {QStringLiteral("size"), QStringLiteral("Size"), 0},
            {QStringLiteral("modified"), QStringLiteral("Modified"), 0},
            {QStringLiteral("hash"), QStringLiteral("Hash"), 400},
            {QStringLiteral("verified"), QStringLiteral("Verified"), 0}};
}

}  // namespace

ArchiveTableModel::ArchiveTableModel(QObject* parent) : TextTableModel(archive_columns(), parent) {}

// The check is stored by row id, and row_of finds the row's current position. When the row is not
// shown, the check is kept and no change is signalled.
void ArchiveTableModel::set_verified(RowId row, const QString& text, const QString& tooltip,
                                     bool failure, bool doubt) {
    checks_[row] = Check{text, tooltip, failure, doubt};
    const int r = row_of(row);
    if (r < 0) return;
    const QModelIndex at = index(r, VERIFIED_COLUMN);
    emit dataChanged(at, at);
}

// Checks are dropped together with the rows, so a refresh starts with no Verified texts.
void ArchiveTableModel::clear_rows_and_checks() {
    checks_.clear();
    clear_rows();
}

// The Verified column shows its stored check if one exists. The tooltip is given only when it is
// non-empty. The failure color takes precedence over the doubt color, and every other role falls
// through to the base model.
QVariant ArchiveTableModel::data(const QModelIndex& index, int role) const {
    if (index.isValid() && index.column() == VERIFIED_COLUMN && index.row() < rowCount()) {
        const auto it = checks_.find(row_id(index.row()));
        if (it == checks_.end()) return TextTableModel::data(index, role);
        if (role == Qt::DisplayRole) return it->second.text;
        if (role == Qt::ToolTipRole && !it->second.tooltip.isEmpty()) return it->second.tooltip;
        if (role == Qt::ForegroundRole && it->second.failure) return QColor(CARD_COLOR_FAIL);
        if (role == Qt::ForegroundRole && it->second.doubt) return QColor(CARD_COLOR_OTHER);
    }
    return TextTableModel::data(index, role);
}

// A given vault_path overrides the one in the context.
LogArchiveView::LogArchiveView(const ViewContext& context, QWidget* parent,
                               std::optional<std::string> vault_path)
    : ConsoleView(context, parent),
      vault_path_(vault_path ? std::move(*vault_path) : context.vault_path),
      listing_(this, this, view_load_pool()),
      verifying_(this, nullptr, view_load_pool()) {
    setObjectName(QStringLiteral("archive_view"));
}

void LogArchiveView::build(const ViewScope&) {
    fill_background(this, QString::fromLatin1(COLOR_BG));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    model_ = new ArchiveTableModel(this);
    archive_tree_ = new QTreeView;
    archive_tree_->setObjectName(QStringLiteral("archive_tree"));
    archive_tree_->setModel(model_);
    archive_tree_->setRootIsDecorated(false);
    archive_tree_->setItemsExpandable(false);
    archive_tree_->setUniformRowHeights(true);
    archive_tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    archive_tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No scroll bars; the wheel and the keys still move through a long vault.
    archive_tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    archive_tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    archive_tree_->header()->setStretchLastSection(false);
    const auto& columns = model_->columns();
    for (int c = 0; c < static_cast<int>(columns.size()); ++c)
        if (columns[static_cast<std::size_t>(c)].width > 0)
            archive_tree_->header()->resizeSection(c, columns[static_cast<std::size_t>(c)].width);
    // Where the substitute font is wider than the one the widths were made for, the columns
    // still show a whole time and a whole digest: a cut digest cannot be compared.
    const QFontMetrics metrics(ui_font(9));
    // Two digit widths plus 12 pixels of slack on top of each sample text.
    const int padding = 2 * metrics.horizontalAdvance(QLatin1Char('0')) + 12;
    // Only ever widens, never shrinking a width set above.
    const auto at_least = [this](int column, int width) {
        if (archive_tree_->header()->sectionSize(column) < width)
            archive_tree_->header()->resizeSection(column, width);
    };
    // A sample of the widest "%Y-%m-%d %H:%M" text, followed by a 64-character hex digest.
    at_least(2, metrics.horizontalAdvance(QStringLiteral("2026-12-15 23:07")) + padding);
    at_least(3,
             metrics.horizontalAdvance(QStringLiteral("0123456789abcdef").repeated(4)) + padding);
    at_least(ArchiveTableModel::VERIFIED_COLUMN,
             metrics.horizontalAdvance(QStringLiteral("CHAIN BROKEN")) + padding);
    enable_heading_sort(archive_tree_);
    auto* table_box = new QVBoxLayout;
    table_box->setContentsMargins(10, 10, 10, 10);
    table_box->addWidget(archive_tree_);
    outer->addLayout(table_box, 1);

    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("archive_buttons"));
    fill_background(row, QString::fromLatin1(COLOR_BG));
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(10, 5, 10, 5);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    auto* open = new QPushButton(QStringLiteral("Open Vault Folder"));
    open->setObjectName(QStringLiteral("btn_open_vault"));
    open->setCursor(Qt::PointingHandCursor);
    connect(open, &QPushButton::clicked, this, guarded_handler([this] { open_vault_folder(); }));
    auto* refresh = new QPushButton(QStringLiteral("Refresh List"));
    refresh->setObjectName(QStringLiteral("btn_refresh_archive"));
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QPushButton::clicked, this,
            guarded_handler([this] { refresh_archive_logs(); }));
    buttons->addWidget(open);
    buttons->addSpacing(10);
    buttons->addWidget(refresh);
    outer->addWidget(row);

    // The first listing is started as soon as the widgets exist.
    refresh_archive_logs();
}

void LogArchiveView::refresh_archive_logs() {
    console_log().debug("Refreshing archive logs");
    // Raising generation_ makes any verify result still arriving from the previous listing discard
    // itself. The queue and its position are reset before the new listing starts.
    ++generation_;
    pending_.clear();
    next_check_ = 0;
    model_->clear_rows_and_checks();
    const std::string db_path = context().store->path();
    // The worker lambda captures copies of the paths, not this.
    const std::string vault = vault_path_;
    listing_.start(
        [db_path, vault] {
            // The worker's own read-only connection; the rows and the chain are read together,
            // before the listing.
            const StoredVaultRecords stored = read_vault_records(db_path);
            // The hash map and VaultRecords are built from the same stored rows, so the Hash
            // column and the verdicts agree.
            ArchiveListing listing = list_vault(vault, vault_hash_map(stored.rows));
            listing.records = std::make_shared<const VaultRecords>(stored.rows, stored.chain);
            return listing;
        },
        [this](ArchiveListing listing, qint64 ms) { show_listing(std::move(listing), ms); },
        [](const QString& error) {
            console_log().error("Failed to load the log archive: {}", error.toStdString());
        });
}

// ids line up index for index with listing.rows, which the loop below relies on. Only file rows
// get a check, and only when records exist; each is marked VERIFY_PENDING until its turn.
void LogArchiveView::show_listing(ArchiveListing listing, qint64 ms) {
    if (listing.error) console_log().error("Error reading vault: {}", *listing.error);
    std::vector<QStringList> cells;
    cells.reserve(listing.rows.size());
    for (const auto& r : listing.rows) cells.push_back(r.cells());
    const std::vector<TextTableModel::RowId> ids = model_->set_rows(std::move(cells));
    records_ = listing.records;
    for (std::size_t i = 0; i < listing.rows.size(); ++i) {
        const ArchiveRow& r = listing.rows[i];
        if (!r.is_file || !records_) continue;
        pending_.push_back({ids[i], r.path, r.filename.toStdString()});
        model_->set_verified(ids[i], QString::fromLatin1(VERIFY_PENDING));
    }
    log_view_loaded(TAB_TITLE, listing.rows.size(), ms);
    if (records_ && records_->chain_error())
        console_log().warn("Vault chain unreadable: {}", *records_->chain_error());
    // changed_ is reset just before the first check of this listing.
    changed_ = 0;
    verify_next();
}

// Checks run one at a time: each result advances next_check_ and calls this again, and the summary
// is logged once the queue is done. The worker captures its own copy of records, so a refresh that
// replaces records_ does not free them mid-check.
void LogArchiveView::verify_next() {
    if (next_check_ >= pending_.size()) {
        if (!pending_.empty())
            console_log().debug("Vault verified: {} files, {} failing", pending_.size(), changed_);
        return;
    }
    const PendingCheck check = pending_[next_check_];
    const unsigned generation = generation_;
    const std::shared_ptr<const VaultRecords> records = records_;
    verifying_.start(
        // The same judgement as velk_svc --verify-vault.
        [check, records] { return records->check(check.filename, check.path); },
        [this, check, generation](VaultFileVerdict result, qint64) {
            // A stale result returns without advancing, since the refresh has already reset
            // next_check_.
            if (generation != generation_) return;
            const QString tooltip = QString::fromStdString(result.reason);
            // Changed gets its own log line. Other non-Ok verdicts are logged with their word and
            // reason. changed_ counts every failure verdict: Changed, ChainBroken and Missing.
            if (result.verdict == VaultVerdict::Changed) {
                ++changed_;
                console_log().warn("Vault file changed since archiving: {}", check.filename);
            } else if (result.verdict != VaultVerdict::Ok) {
                if (verdict_is_failure(result.verdict)) ++changed_;
                console_log().warn("Vault file {}: {} ({})", check.filename,
                                   vault_verdict_word(result.verdict), result.reason);
            }
            // Unrecorded and Unreadable are shown as doubts (the other color).
            model_->set_verified(check.row, verified_text(result.verdict), tooltip,
                                 verdict_is_failure(result.verdict),
                                 result.verdict == VaultVerdict::Unrecorded ||
                                     result.verdict == VaultVerdict::Unreadable);
            ++next_check_;
            verify_next();
        },
        [this, check, generation](const QString& error) {
            if (generation != generation_) return;
            model_->set_verified(check.row, QStringLiteral("?"), error);
            ++next_check_;
            verify_next();
        });
}

// Does nothing when the vault is absent; an opener failure is shown in an error dialog.
void LogArchiveView::open_vault_folder() {
    if (!vault_exists(vault_path_)) return;
    try {
        context().opener->open_path(vault_path_);
    } catch (const std::exception& e) {
        context().prompt->show_error(
            this, QStringLiteral("Error"),
            QStringLiteral("Failed to open Vault folder: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace velk
