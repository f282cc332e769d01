// SPDX-License-Identifier: Apache-2.0
#include "account_records.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <fstream>

#include "state_keys.h"

namespace velk {

AccountFactsMap read_account_facts(const AccountDatabase& accounts, const std::string& shadow_file,
                                   const std::string& lastlog_file) {
    AccountFactsMap out;
    // Every known account gets default facts first, so accounts absent from the shadow or lastlog
    // files still appear.
    for (const UserEntry& u : accounts.all_users()) out.emplace(u.name, AccountFacts{});

    std::ifstream shadow(shadow_file);
    for (std::string line; shadow && std::getline(shadow, line);)
        if (auto s = parse_shadow_line(line)) {
            const auto it = out.find(s->name);
            // Shadow entries for names the account database does not know are ignored.
            if (it != out.end()) it->second = s->facts;
        }

    // The lastlog file is indexed by uid and sparse: one read per account, not the whole file.
    const int fd = ::open(lastlog_file.c_str(), O_RDONLY | O_CLOEXEC);
    // When the lastlog file cannot be opened, login_records stays false for every account.
    if (fd >= 0) {
        for (const UserEntry& u : accounts.all_users()) {
            char record[LASTLOG_RECORD_SIZE];
            // The record sits at uid times the record size, so uid 1000 is read at offset 1000 ×
            // LASTLOG_RECORD_SIZE. The product is formed in off_t.
            const off_t at = static_cast<off_t>(u.uid) * static_cast<off_t>(LASTLOG_RECORD_SIZE);
            const ssize_t n = ::pread(fd, record, sizeof record, at);
            AccountFacts& f = out[u.name];
            f.login_records = true;
            // A read past the end of the file returns 0; login_records is still set, and
            // last_logon keeps its default.
            if (n > 0)
                f.last_logon =
                    lastlog_record_time(std::string_view(record, static_cast<std::size_t>(n)));
        }
        ::close(fd);
    }
    return out;
}

bool record_account_facts(const Store& store, const AccountDatabase& accounts,
                          const std::string& shadow_file, const std::string& lastlog_file) {
    try {
        const std::string now =
            account_facts_json(read_account_facts(accounts, shadow_file, lastlog_file));
        // Unchanged facts are not written again. The result is true only when the stored value
        // changed.
        if (store.get_state(ACCOUNT_FACTS_KEY) == now) return false;
        store.set_state(ACCOUNT_FACTS_KEY, now);
        return true;
    } catch (const std::exception& e) {
        spdlog::warn("Account facts not recorded: {}", e.what());
        // Any exception leaves the stored facts as they were and reports no change.
        return false;
    }
}

}  // namespace velk
