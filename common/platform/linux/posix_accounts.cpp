// SPDX-License-Identifier: Apache-2.0
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/accounts.h"

namespace velk {

namespace {

// Copies a passwd record into a UserEntry and turns each null string field into an empty string.
UserEntry to_entry(const passwd& p) {
    return {p.pw_name ? p.pw_name : "", p.pw_uid,  p.pw_gid, p.pw_gecos ? p.pw_gecos : "",
            p.pw_dir ? p.pw_dir : "",   p.pw_shell ? p.pw_shell : ""};
}

GroupEntry to_entry(const group& g) {
    GroupEntry e{g.gr_name ? g.gr_name : "", g.gr_gid, {}};
    // gr_mem is a null-terminated array of member names. A null gr_mem gives an empty member list.
    for (char** m = g.gr_mem; m && *m; ++m) e.members.emplace_back(*m);
    return e;
}

// getpwent and getgrent walk one process-wide cursor; views list accounts on worker threads.
std::mutex& walk_mutex() {
    // A function-local static, so the mutex is built on first use, and both walks below lock the
    // same one.
    static std::mutex m;
    return m;
}

// Builds a message such as "getpwnam: " followed by the strerror text for `err`.
AccountError lookup_error(const char* what, int err) {
    return AccountError(std::string(what) + ": " + std::strerror(err));
}

class PosixAccounts : public AccountDatabase {
public:
    std::optional<UserEntry> user_by_name(const std::string& name) const override {
        // The lookup starts with 16384 bytes of scratch space. Each ERANGE doubles it (32768,
        // 65536, ...) until the record fits. group_by_name and the two lookups by id below follow
        // the same steps.
        std::vector<char> buf(16384);
        passwd pw{}, *res = nullptr;
        int rc;
        while ((rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res)) == ERANGE)
            buf.resize(buf.size() * 2);
        // ENOENT and ESRCH count as "no such entry", like a zero return with a null `res`. Any
        // other code throws.
        if (rc != 0 && rc != ENOENT && rc != ESRCH) throw lookup_error("getpwnam", rc);
        // `res` stays null when the lookup succeeded but found nothing, so the result is nullopt,
        // not an error.
        if (!res) return std::nullopt;
        return to_entry(pw);
    }
    std::optional<UserEntry> user_by_uid(std::uint32_t uid) const override {
        std::vector<char> buf(16384);
        passwd pw{}, *res = nullptr;
        int rc;
        while ((rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &res)) == ERANGE)
            buf.resize(buf.size() * 2);
        if (rc != 0 && rc != ENOENT && rc != ESRCH) throw lookup_error("getpwuid", rc);
        if (!res) return std::nullopt;
        return to_entry(pw);
    }
    std::optional<GroupEntry> group_by_name(const std::string& name) const override {
        std::vector<char> buf(16384);
        group gr{}, *res = nullptr;
        int rc;
        while ((rc = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &res)) == ERANGE)
            buf.resize(buf.size() * 2);
        if (rc != 0 && rc != ENOENT && rc != ESRCH) throw lookup_error("getgrnam", rc);
        if (!res) return std::nullopt;
        return to_entry(gr);
    }
    std::optional<GroupEntry> group_by_gid(std::uint32_t gid) const override {
        std::vector<char> buf(16384);
        group gr{}, *res = nullptr;
        int rc;
        while ((rc = getgrgid_r(gid, &gr, buf.data(), buf.size(), &res)) == ERANGE)
            buf.resize(buf.size() * 2);
        if (rc != 0 && rc != ENOENT && rc != ESRCH) throw lookup_error("getgrgid", rc);
        if (!res) return std::nullopt;
        return to_entry(gr);
    }
    std::vector<UserEntry> all_users() const override {
        std::vector<UserEntry> out;
        // The lock is held from setpwent through endpwent, so a second walk cannot rewind or
        // advance the shared cursor in the middle of this one.
        const std::lock_guard<std::mutex> lock(walk_mutex());
        setpwent();
        // getpwent returns null both at the end and on failure, and only errno tells them apart.
        // That is why errno is cleared first and read before endpwent can change it.
        errno = 0;
        while (passwd* p = getpwent()) out.push_back(to_entry(*p));
        const int err = errno;
        endpwent();
        if (err != 0 && err != ENOENT) throw lookup_error("getpwent", err);
        return out;
    }
    std::vector<GroupEntry> all_groups() const override {
        std::vector<GroupEntry> out;
        const std::lock_guard<std::mutex> lock(walk_mutex());
        setgrent();
        errno = 0;
        while (group* g = getgrent()) out.push_back(to_entry(*g));
        const int err = errno;
        endgrent();
        if (err != 0 && err != ENOENT) throw lookup_error("getgrent", err);
        return out;
    }
    std::uint32_t real_uid() const override { return ::getuid(); }
    std::vector<std::uint32_t> process_group_ids() const override {
        // The first call asks only for the count. The second fills the vector. A failed second
        // call (-1) leaves the list empty before the effective group is added.
        const int n = ::getgroups(0, nullptr);
        std::vector<gid_t> g(n > 0 ? static_cast<std::size_t>(n) : 0);
        const int got = n > 0 ? ::getgroups(n, g.data()) : 0;
        std::vector<std::uint32_t> out(g.begin(), g.begin() + (got > 0 ? got : 0));
        // getgroups may leave out the effective group; it is part of the process's groups.
        const gid_t egid = ::getegid();
        bool have = false;
        // This is a linear scan, so the effective group is added at most once.
        for (auto x : out) have = have || x == egid;
        if (!have) out.push_back(egid);
        return out;
    }
    std::optional<std::string> login_name() const override {
        // getlogin may return null, for example in a process with no login session; that gives
        // nullopt.
        const char* n = ::getlogin();
        if (!n) return std::nullopt;
        return std::string(n);
    }
};

}  // namespace

// One immutable instance is shared by every caller.
const AccountDatabase& system_accounts() {
    static const PosixAccounts db;
    return db;
}

}  // namespace velk
