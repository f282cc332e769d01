// SPDX-License-Identifier: Apache-2.0
// The "Users" tab: the workstation's local accounts, read from the operating system.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <map>
#include <memory>

#include "text_table_model.h"
#include "views/background_load.h"
#include "views/console_view.h"
#include "views/table_tab.h"
#include "views/accounts/user_accounts.h"

class QCheckBox;
class QPushButton;
class QTreeView;

namespace velk {

// A table row of an account: the six display texts and the popup text.
QStringList account_values(const LocalAccount& a);
QString account_full_details(const LocalAccount& a);
// The popup text of a row without a full-details text (the error row).
QString account_fallback_details(const QStringList& values);

class UsersView : public ConsoleView {
    Q_OBJECT
  public:
    UsersView(const ViewContext& context, QWidget* parent = nullptr);

    // The accounts are the system's now, whatever the scope.
    void build(const ViewScope& scope) override;
    void reload(const ViewScope&) override { refresh_users_list(); }
    void refresh_users_list();
    void on_user_double_click();

    QTreeView* table() const { return table_; }
    TextTableModel* model() const { return model_; }
    QString popup_text(int row) const;
    bool loading() const { return load_ && load_->busy(); }
    // Where the accounts come from; the shell's platform and user database by default.
    void set_account_sources(AccountSources sources) { sources_ = sources; }

  private:
    void render(AccountListing listing);

    // Row identifier to full-details text (user_details_map).
    std::map<TextTableModel::RowId, QString> user_details_map_;

    AccountSources sources_;
    TextTableModel* model_ = nullptr;
    QTreeView* table_ = nullptr;
    QCheckBox* interactive_only_ = nullptr;  // var_users_interactive_only
    QPushButton* refresh_ = nullptr;
    std::unique_ptr<BackgroundLoad<AccountListing>> load_;
    QElapsedTimer since_start_;
};

}  // namespace velk
