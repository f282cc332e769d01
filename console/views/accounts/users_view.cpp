// SPDX-License-Identifier: Apache-2.0
#include "views/accounts/users_view.h"

#include <QCheckBox>
#include <QColor>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "console_log.h"
#include "state_keys.h"
#include "velk_config.h"
#include "view_helpers.h"

namespace velk {

namespace {

// Only the Groups cell is cut (100 code points plus "..."); the stored details keep the full list.
constexpr int GROUPS_TEXT_LIMIT = 100;

// Plain UTF-8 conversion without safe_text, used for row tags and the stored popup details.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The order matches the eight columns that build gives the model; Interactive is produced here
// rather than sanitised.
QStringList account_values(const LocalAccount& a) {
    return {safe_text(std::string_view(a.user_name)),
            safe_text(std::string_view(a.status)),
            safe_text(std::string_view(a.groups), GROUPS_TEXT_LIMIT),
            safe_text(std::string_view(a.last_logon)),
            safe_text(std::string_view(a.password_never_expires)),
            a.interactive ? QStringLiteral("Yes") : QStringLiteral("No"),
            safe_text(std::string_view(a.password_last_changed)),
            safe_text(std::string_view(a.password_expires))};
}

QString account_full_details(const LocalAccount& a) {
    return "Username: " + q(a.user_name) + "\nStatus: " + q(a.status) + "\nGroups: " + q(a.groups) +
           "\nLast Logon: " + q(a.last_logon) +
           "\nPassword Never Expires: " + q(a.password_never_expires) +
           "\nInteractive: " + (a.interactive ? "Yes" : "No") +
           "\nPassword Last Changed: " + q(a.password_last_changed) +
           "\nPassword Expires: " + q(a.password_expires);
}

// Used when a row has no stored details, for example the error row. It is rebuilt from the cell
// texts, which are already sanitised and have the Groups cut; value(i) gives an empty text for a
// missing cell.
QString account_fallback_details(const QStringList& v) {
    static const char* labels[] = {"Username: ",
                                   "Status: ",
                                   "Groups: ",
                                   "Last Logon: ",
                                   "Password Never Expires: ",
                                   "Interactive: ",
                                   "Password Last Changed: ",
                                   "Password Expires: "};
    QString out;
    for (int i = 0; i < 8; ++i) {
        if (i) out += QLatin1Char('\n');
        out += QLatin1String(labels[i]) + v.value(i);
    }
    return out;
}

// Only platform and the POSIX database come from the context; the Windows sources keep the
// AccountSources defaults.
UsersView::UsersView(const ViewContext& context, QWidget* parent) : ConsoleView(context, parent) {
    setObjectName(QStringLiteral("users_view"));
    sources_.platform = context.platform;
    sources_.posix = context.accounts;
}

// The scope is ignored: accounts are read from the operating system, not filtered by date.
void UsersView::build(const ViewScope&) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* filter = new QWidget(this);
    auto* filter_row = new QHBoxLayout(filter);
    filter_row->setContentsMargins(10, 10, 10, 0);
    interactive_only_ = new QCheckBox(QStringLiteral("Show only interactive accounts"), filter);
    interactive_only_->setObjectName(QStringLiteral("var_users_interactive_only"));
    interactive_only_->setChecked(false);
    // Colours through the palette: a style sheet on the indicator would hide its tick.
    style_check_box(interactive_only_);
    filter_row->addWidget(interactive_only_);
    filter_row->addStretch(1);
    layout->addWidget(filter);

    auto* body = new QWidget(this);
    auto* body_layout = new QHBoxLayout(body);
    body_layout->setContentsMargins(10, 10, 10, 10);
    model_ = new TextTableModel({{"username", "Username", 150},
                                 {"status", "Status", 100},
                                 {"groups", "Groups", 300},
                                 {"last_logon", "Last Logon", 150},
                                 {"no_expire", "Pwd Never Expires", 120},
                                 {"interactive", "Interactive", 100},
                                 {"pwd_changed", "Pwd Last Changed", 120},
                                 {"pwd_expires", "Pwd Expires", 110}},
                                this);
    model_->setObjectName(QStringLiteral("users_tree_model"));
    // Rows are coloured through the row_tag that render passes with each row.
    model_->set_tag_colors(QStringLiteral("disabled"), QColor(QStringLiteral("#888888")));
    model_->set_tag_colors(QStringLiteral("locked"), QColor(QStringLiteral("#ff5f5f")));
    model_->set_tag_colors(QStringLiteral("noexpire"), QColor(QStringLiteral("#ff9800")));
    table_ = make_table_view(QStringLiteral("users_tree"), model_, model_->columns(), body);
    body_layout->addWidget(table_);
    layout->addWidget(body, 1);

    auto* buttons = new QWidget(this);
    auto* button_row = new QHBoxLayout(buttons);
    button_row->setContentsMargins(10, 5, 10, 5);
    refresh_ = new QPushButton(QStringLiteral("Refresh Users"), buttons);
    refresh_->setObjectName(QStringLiteral("refresh_users_button"));
    button_row->addStretch(1);
    button_row->addWidget(refresh_);
    layout->addWidget(buttons);

    // Toggling refetches, and the box state is read again at the start of each refresh.
    connect(interactive_only_, &QCheckBox::toggled, this, [this] { refresh_users_list(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { refresh_users_list(); });
    connect(table_, &QTreeView::doubleClicked, this, [this] { on_user_double_click(); });

    // load_ exists only from here on, so refresh_users_list does nothing before build.
    load_ = std::make_unique<BackgroundLoad<AccountListing>>(this, table_, view_load_pool());
    refresh_users_list();
}

void UsersView::refresh_users_list() {
    if (!load_) return;
    console_log().debug("Refreshing users list");
    // The timer measures up to render's log_view_loaded.
    since_start_.start();
    const bool interactive_only = interactive_only_->isChecked();
    // Copies taken now, so the work function captures values only and reads none of the view's
    // members.
    const AccountSources sources = sources_;
    // Without a store the path is empty, and the facts step below is skipped.
    const std::string db_path = context().store ? context().store->path() : std::string();
    load_->start(
        [interactive_only, sources, db_path] {
            // The collector's facts of the accounts; without them the columns say "Unknown".
            AccountFactsMap facts;
            // Opens its own Store on the path for this read; Windows listings never use facts.
            if (sources.platform != Platform::Windows && !db_path.empty()) {
                try {
                    facts = parse_account_facts(
                        Store(db_path).get_state(ACCOUNT_FACTS_KEY).value_or(std::string()));
                } catch (const std::exception& e) {
                    // A failed read is only logged: the listing goes on with no facts, and the
                    // Linux columns say "Unknown".
                    console_log().warn("Account facts not read: {}", e.what());
                }
            }
            AccountSources with_facts = sources;
            // A pointer to the local map, which is valid because list_local_accounts finishes
            // inside this function.
            with_facts.facts = &facts;
            return list_local_accounts(interactive_only, with_facts);
        },
        [this](AccountListing listing, qint64) { render(std::move(listing)); },
        [this](const QString& error) {
            // list_local_accounts reports its failures in the listing; this is
            // anything else that went wrong on the way.
            AccountListing failed;
            failed.failure = error.toStdString();
            render(std::move(failed));
        });
}

void UsersView::render(AccountListing listing) {
    // The model and the details map are cleared together, so row ids never point at details from
    // an earlier load.
    model_->clear_rows();
    user_details_map_.clear();
    std::vector<QStringList> rows;
    QStringList tags;
    for (const auto& a : listing.accounts) {
        rows.push_back(account_values(a));
        tags.push_back(q(a.row_tag));
    }
    // The error row comes after the accounts gathered before the failure, with the message in the
    // Status column and no tag.
    if (listing.failure) {
        console_log().error("{}{}",
                            sources_.platform == Platform::Windows
                                ? "Error fetching Windows users: "
                                : "Error fetching Linux users: ",
                            *listing.failure);
        rows.push_back({QStringLiteral("Error"), safe_text(std::string_view(*listing.failure)),
                        QString(), QString(), QString(), QString(), QString(), QString()});
        tags.push_back(QString());
    }
    // ids follow the row order. Only the first accounts.size() ids get details, so the error row
    // falls back to its cells; the logged count includes it.
    const auto ids = model_->set_rows(std::move(rows), tags);
    auto& map = user_details_map_;
    for (std::size_t i = 0; i < listing.accounts.size(); ++i)
        map.emplace_hint(map.end(), ids[i], account_full_details(listing.accounts[i]));
    log_view_loaded(QStringLiteral("Users"), ids.size(), since_start_.elapsed());
}

QString UsersView::popup_text(int row) const {
    const auto& map = user_details_map_;
    // A missing or empty entry falls back to rebuilding the text from the row's cells.
    const auto it = map.find(model_->row_id(row));
    if (it != map.end() && !it->second.isEmpty()) return it->second;
    return account_fallback_details(model_->row_cells(row));
}

void UsersView::on_user_double_click() {
    // -1 when nothing is selected.
    const int row = first_selected_row(table_);
    if (row < 0) return;
    context().show_detail_popup(QStringLiteral("User Details"), {}, popup_text(row), std::nullopt,
                                std::nullopt);
}

}  // namespace velk
