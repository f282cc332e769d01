// SPDX-License-Identifier: Apache-2.0
// Log archive with a large vault: how soon the list is on screen, how long the "Verified"
// column takes to fill in, and the longest pause of the event loop meanwhile.
//
//   archive_verify_bench [--files N] [--mb M] [--dir PATH]
//
// Writes N vault files of M MiB (default 365 of 100, a year of daily rotations) with their
// "Vault: " rows into PATH (default: a temporary directory, removed afterwards; an existing
// PATH keeps its files for the next run), then opens the archive tab offscreen and turns the
// event loop until every file is checked. Every second file's recorded hash is wrong, so both
// outcomes are measured.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_hash.h"
#include "opener.h"
#include "platform/accounts.h"
#include "prompt.h"
#include "velk_db.h"
#include "velk_gui.h"
#include "views/archive/log_archive_view.h"

namespace {

using namespace velk;
namespace fs = std::filesystem;

// Admits the bench through the console's gate: the process has the group "auditors".
class AuditorAccounts : public AccountDatabase {
  public:
    std::optional<UserEntry> user_by_name(const std::string&) const override {
        return std::nullopt;
    }
    std::optional<UserEntry> user_by_uid(std::uint32_t) const override { return std::nullopt; }
    std::optional<GroupEntry> group_by_name(const std::string& name) const override {
        if (name == "auditors") return GroupEntry{"auditors", 4242, {}};
        return std::nullopt;
    }
    std::vector<UserEntry> all_users() const override { return {}; }
    std::vector<GroupEntry> all_groups() const override { return {}; }
    std::uint32_t real_uid() const override { return 1000; }
    std::vector<std::uint32_t> process_group_ids() const override { return {4242}; }
    std::optional<std::string> login_name() const override { return "auditor"; }
};

// Nothing in the bench asks anything.
class SilentPrompt : public Prompt {
  public:
    void show_info(QWidget*, const QString&, const QString&) override {}
    void show_warning(QWidget*, const QString&, const QString&) override {}
    void show_error(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    bool ask_ok_cancel(QWidget*, const QString&, const QString&) override { return false; }
    std::optional<QString> ask_save_file(QWidget*, const SaveFileRequest&) override {
        return std::nullopt;
    }
    std::optional<DateRange> ask_date_range(QWidget*, const QString&) override {
        return std::nullopt;
    }
};

class NoOpener : public Opener {
  public:
    void open_path(const std::string&) override {}
    void open_in_browser(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    int files = 365, mib = 100;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--mb")) mib = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    }
    const bool temporary = dir.empty();
    if (temporary) {
        std::string tmpl = (fs::temp_directory_path() / "velk-archive-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return 1;
        dir = tmpl;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const std::string vault = dir + "/Vault", db = dir + "/velk_audit.db";
    fs::create_directories(vault);
    Store store(db);
    store.init_db();
    std::string block(1 << 20, '\0');
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2025%04d_000005_audit.log", i + 101);
        const std::string path = vault + "/" + name;
        if (!fs::exists(path) || fs::file_size(path) != static_cast<std::uintmax_t>(mib) << 20) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (int m = 0; m < mib; ++m) {
                std::snprintf(block.data(), 64, "file %d block %d", i, m);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        const std::string recorded = i % 2 ? std::string(64, 'a') : sha256_file(path);
        store.update_health_check(std::string("Vault: ") + name, "ARCHIVED", "Hash: " + recorded);
    }

    AuditorAccounts accounts;
    SilentPrompt prompt;
    NoOpener opener;
    ConsoleContext context;
    context.db_path = db;
    context.accounts = &accounts;
    context.prompt = &prompt;
    context.opener = &opener;
    context.env = [](const std::string& name) -> std::optional<std::string> {
        if (name == "USER") return std::string("auditor");
        return std::nullopt;
    };
    context.tabs = std::vector<TabSpec>{{ViewId::LogArchive, "Log Archive", "Building Archive Tab",
                                         [vault](const ViewContext& c, QWidget* parent) {
                                             return new LogArchiveView(c, parent, vault);
                                         }}};

    QElapsedTimer clock;
    clock.start();
    VelkAuditGUI gui(std::move(context));
    auto* view = static_cast<LogArchiveView*>(gui.view(ViewId::LogArchive));
    qint64 listed = -1, longest = 0, last = clock.elapsed();
    while (view->busy()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (listed < 0 && view->model()->rowCount() > 0) listed = now;
    }
    const qint64 total = clock.elapsed();
    int ok = 0, changed = 0;
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        const QString v = view->model()
                              ->data(view->model()->index(r, ArchiveTableModel::VERIFIED_COLUMN))
                              .toString();
        ok += v == QLatin1String("OK");
        changed += v == QLatin1String("CHANGED");
    }
    const double seconds = static_cast<double>(total) / 1000.0;
    std::printf("vault: %d files of %d MiB\n", files, mib);
    std::printf("list on screen:        %lld ms\n", static_cast<long long>(listed));
    std::printf("all verified:          %.1f s (%.0f MiB/s), %d OK, %d CHANGED\n", seconds,
                seconds > 0 ? files * mib / seconds : 0.0, ok, changed);
    std::printf("longest event-loop gap: %lld ms\n", static_cast<long long>(longest));
    if (temporary) fs::remove_all(dir);
    return ok + changed == files ? 0 : 1;
}
