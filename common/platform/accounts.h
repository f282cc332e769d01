// SPDX-License-Identifier: Apache-2.0
// The OS user and group databases and the process's identity.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velk {

struct UserEntry {
    std::string name;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string gecos;
    std::string home;
    std::string shell;
};

struct GroupEntry {
    std::string name;
    std::uint32_t gid = 0;
    std::vector<std::string> members;
};

class AccountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AccountDatabase {
public:
    virtual ~AccountDatabase() = default;
    // Absent when not found; AccountError when the lookup itself fails.
    virtual std::optional<UserEntry> user_by_name(const std::string& name) const = 0;
    virtual std::optional<UserEntry> user_by_uid(std::uint32_t uid) const = 0;
    virtual std::optional<GroupEntry> group_by_name(const std::string& name) const = 0;
    // By group id; the default walks all_groups(), databases with a direct lookup override it.
    virtual std::optional<GroupEntry> group_by_gid(std::uint32_t gid) const {
        for (auto& g : all_groups())
            if (g.gid == gid) return g;
        return std::nullopt;
    }
    // Entries in the database's order; AccountError on failure.
    virtual std::vector<UserEntry> all_users() const = 0;
    virtual std::vector<GroupEntry> all_groups() const = 0;
    // The running process.
    virtual std::uint32_t real_uid() const = 0;
    virtual std::vector<std::uint32_t> process_group_ids() const = 0;
    // The user logged in on the controlling terminal (getlogin).
    virtual std::optional<std::string> login_name() const = 0;
};

// The real databases of this system (getpwnam, getgrent, getgroups ...).
const AccountDatabase& system_accounts();

}  // namespace velk
