// SPDX-License-Identifier: Apache-2.0
// Fakes for the console's tests: a prompt that records and answers, an opener that records,
// account databases with given entries, a shell context on a temporary database, and a gate that
// holds a load's worker.
#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "opener.h"
#include "platform/accounts.h"
#include "prompt.h"
#include "velk_gui.h"
#include "windows_accounts.h"

namespace velk::test {

// Builds a Date from plain numbers. The chrono year, month and day types do not reject
// out-of-range values, so bad input is not caught here.
inline Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// One recorded question or message. For save calls, title holds the request's type name and text
// its pattern. For date_range calls, title is empty and text holds the icon path.
struct PromptCall {
    std::string kind;  // info, warning, error, yes_no, ok_cancel, save, date_range
    QString title;
    QString text;
};

// Each override appends to calls first and then takes its answer from the front of the matching
// queue, one answer per call. A test can therefore check both the order of the questions and the
// answers they got.
class FakePrompt : public Prompt {
  public:
    std::vector<PromptCall> calls;
    std::deque<bool> yes_no_answers;     // default: no
    std::deque<bool> ok_cancel_answers;  // default: cancel
    std::deque<QString> save_answers;    // an empty path or none queued: no file chosen
    std::deque<std::optional<DateRange>> date_range_answers;  // default: cancelled
    // Runs when a question is asked, before it is answered (to change the world meanwhile).
    std::function<void(const PromptCall&)> on_call;

    void show_info(QWidget*, const QString& title, const QString& text) override {
        record("info", title, text);
    }
    void show_warning(QWidget*, const QString& title, const QString& text) override {
        record("warning", title, text);
    }
    void show_error(QWidget*, const QString& title, const QString& text) override {
        record("error", title, text);
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        record("yes_no", title, text);
        return pop(yes_no_answers, false);
    }
    bool ask_ok_cancel(QWidget*, const QString& title, const QString& text) override {
        record("ok_cancel", title, text);
        return pop(ok_cancel_answers, false);
    }
    // A queued empty path and an empty queue both come back as nullopt, so this fake never returns
    // an empty path as a chosen file.
    std::optional<QString> ask_save_file(QWidget*, const SaveFileRequest& request) override {
        record("save", request.type_name, request.pattern);
        const QString path = pop(save_answers, QString());
        if (path.isEmpty()) return std::nullopt;
        return path;
    }
    std::optional<DateRange> ask_date_range(QWidget*, const QString& icon_path) override {
        record("date_range", QString(), icon_path);
        // Both a queued nullopt and an exhausted queue mean the range was cancelled.
        return pop(date_range_answers, std::optional<DateRange>());
    }

    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.kind);
        return out;
    }
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& c : calls) out.push_back(c.title);
        return out;
    }

  private:
    // The hook runs with the new entry already last in calls, and before pop takes an answer. A
    // hook can therefore still push the answer this same question will receive.
    void record(const char* kind, const QString& title, const QString& text) {
        calls.push_back({kind, title, text});
        if (on_call) on_call(calls.back());
    }
    // Returns the front element by copy and removes it, or returns fallback and leaves the queue
    // unchanged when it is empty.
    template <class T>
    static T pop(std::deque<T>& q, T fallback) {
        if (q.empty()) return fallback;
        T v = q.front();
        q.pop_front();
        return v;
    }
};

class FakeOpener : public Opener {
  public:
    std::vector<std::string> opened;   // open_path
    std::vector<std::string> browsed;  // open_in_browser
    // While this is set, both methods throw OpenerError with this message and record nothing.
    std::optional<std::string> fail_with;
    void open_path(const std::string& path) override {
        if (fail_with) throw OpenerError(*fail_with);
        opened.push_back(path);
    }
    void open_in_browser(const std::string& target) override {
        if (fail_with) throw OpenerError(*fail_with);
        browsed.push_back(target);
    }
};

// Lookups scan the vectors in order and return the first match, so a duplicate name or uid
// resolves to the earlier entry. fail_user_lookups makes only user_by_name and user_by_uid throw.
// Group lookups and the whole lists keep answering.
class FakeAccounts : public AccountDatabase {
  public:
    std::vector<UserEntry> users;
    std::vector<GroupEntry> groups;
    std::uint32_t uid = 1000;
    std::vector<std::uint32_t> process_gids;
    std::optional<std::string> login;
    bool fail_user_lookups = false;

    std::optional<UserEntry> user_by_name(const std::string& name) const override {
        if (fail_user_lookups) throw AccountError("user database unavailable");
        for (const auto& u : users)
            if (u.name == name) return u;
        return std::nullopt;
    }
    std::optional<UserEntry> user_by_uid(std::uint32_t id) const override {
        if (fail_user_lookups) throw AccountError("user database unavailable");
        for (const auto& u : users)
            if (u.uid == id) return u;
        return std::nullopt;
    }
    std::optional<GroupEntry> group_by_name(const std::string& name) const override {
        for (const auto& g : groups)
            if (g.name == name) return g;
        return std::nullopt;
    }
    std::vector<UserEntry> all_users() const override { return users; }
    std::vector<GroupEntry> all_groups() const override { return groups; }
    std::uint32_t real_uid() const override { return uid; }
    std::vector<std::uint32_t> process_group_ids() const override { return process_gids; }
    std::optional<std::string> login_name() const override { return login; }
};

// With fail set, both methods throw with fixed messages. local_groups ignores the user it is given
// and returns the same list for any name.
class FakeWindowsAccounts : public WindowsSessionAccounts {
  public:
    std::string user = "alice";
    std::vector<std::string> groups;
    bool fail = false;
    std::string current_user_name() const override {
        if (fail) throw WindowsAccountError("GetUserName failed: error 5");
        return user;
    }
    std::vector<std::string> local_groups(const std::string&) const override {
        if (fail) throw WindowsAccountError("NetUserGetLocalGroups failed: error 5");
        return groups;
    }
};

// An auditor "alice" (uid 1000) with the group "auditors" (gid 2000) active.
inline FakeAccounts admitted_accounts() {
    // alice's primary gid 1000 and the auditors gid 2000 are both in process_gids, so the group is
    // active for the process. alice is also listed as a member of auditors.
    FakeAccounts a;
    a.users = {{"root", 0, 0, "", "/root", "/bin/bash"},
               {"daemon", 1, 1, "", "/usr/sbin", "/usr/sbin/nologin"},
               {"alice", 1000, 1000, "", "/home/alice", "/bin/bash"}};
    a.groups = {{"auditors", 2000, {"alice"}}};
    a.uid = 1000;
    a.process_gids = {1000, 2000};
    return a;
}

// A context on `db_path` for an admitted auditor, answering through the given fakes.
inline ConsoleContext test_context(const std::string& db_path, FakePrompt& prompt,
                                   FakeOpener& opener, const AccountDatabase& accounts,
                                   const Clock& clock,
                                   std::vector<std::string> resource_dirs = {}) {
    // The context keeps pointers to clock, accounts, prompt and opener, so those objects must
    // outlive it. env answers only USER, as alice, and reports every other variable as unset. tabs
    // is set to an empty list.
    ConsoleContext c;
    c.db_path = db_path;
    c.platform = Platform::Linux;
    c.clock = &clock;
    c.accounts = &accounts;
    c.prompt = &prompt;
    c.opener = &opener;
    c.resource_dirs = std::move(resource_dirs);
    c.env = [](const std::string& name) -> std::optional<std::string> {
        if (name == "USER") return std::string("alice");
        return std::nullopt;
    };
    c.tabs = std::vector<TabSpec>{};
    return c;
}

// Holds a load's worker where it asks about one user, until the test lets it go on.
class WorkerGate {
  public:
    // Must be called before the worker reaches pass. Otherwise pass finds the gate open and
    // returns at once.
    void arm() {
        std::lock_guard lock(m_);
        armed_ = true;
    }
    // The flag is cleared under the lock and the notify comes after unlocking. A release that
    // happens before the worker waits still lets it through, because pass checks the flag first.
    void release() {
        {
            std::lock_guard lock(m_);
            armed_ = false;
        }
        cv_.notify_all();
    }
    // On the worker.
    void pass() {
        std::unique_lock lock(m_);
        // The predicate form returns at once when the gate is not armed and ignores spurious
        // wakeups. It returns only after armed_ has been seen false under the lock.
        cv_.wait(lock, [this] { return !armed_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool armed_ = false;
};

}  // namespace velk::test
