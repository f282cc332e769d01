// SPDX-License-Identifier: Apache-2.0
// The "Log Archive" tab: the files of the evidence vault with size, time, recorded hash and
// whether each file still matches that hash.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text_table_model.h"
#include "velk_config.h"
#include "views/archive/archive_rows.h"
#include "views/background_load.h"
#include "views/console_view.h"

class QTreeView;

namespace velk {

// The archive table: the four listed columns and "Verified", filled in as files are checked.
class ArchiveTableModel : public TextTableModel {
    Q_OBJECT
  public:
    explicit ArchiveTableModel(QObject* parent = nullptr);
    static constexpr int VERIFIED_COLUMN = 4;

    // `failure` shows the text red, `doubt` orange.
    void set_verified(RowId row, const QString& text, const QString& tooltip = QString(),
                      bool failure = false, bool doubt = false);
    void clear_rows_and_checks();
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    struct Check {
        QString text, tooltip;
        bool failure = false, doubt = false;
    };
    std::map<RowId, Check> checks_;
};

class LogArchiveView : public ConsoleView {
    Q_OBJECT

  public:
    // The vault listed: `vault_path` when given, else the context's.
    LogArchiveView(const ViewContext& context, QWidget* parent = nullptr,
                   std::optional<std::string> vault_path = std::nullopt);

    // Builds the tab: the table and the buttons, then the first load.
    void build(const ViewScope& scope) override;
    // refresh_archive_logs, from refresh_data.
    void reload(const ViewScope&) override { refresh_archive_logs(); }

    // Empties the table and lists the vault in the background; the "Verified" column fills in
    // afterwards, one file at a time.
    void refresh_archive_logs();
    // The vault in the desktop's file manager; nothing when there is no vault.
    void open_vault_folder();

    // Whether a listing or a file check is still running (tests wait on it).
    bool busy() const { return listing_.busy() || verifying_.busy(); }
    ArchiveTableModel* model() const { return model_; }

  private:
    struct PendingCheck {
        TextTableModel::RowId row;
        std::string path;
        std::string filename;
    };
    void show_listing(ArchiveListing listing, qint64 ms);
    void verify_next();

    std::string vault_path_;
    QTreeView* archive_tree_ = nullptr;
    ArchiveTableModel* model_ = nullptr;
    BackgroundLoad<ArchiveListing> listing_;
    BackgroundLoad<VaultFileVerdict> verifying_;
    std::shared_ptr<const VaultRecords> records_;
    std::vector<PendingCheck> pending_;
    std::size_t next_check_ = 0;
    std::size_t changed_ = 0;
    // Bumped at every reload, so checks of an older listing are dropped.
    unsigned generation_ = 0;
};

}  // namespace velk
