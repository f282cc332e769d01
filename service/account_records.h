// SPDX-License-Identifier: Apache-2.0
// The account facts only root can read (the shadow file, the login records), stored for the
// console's Users view under ACCOUNT_FACTS_KEY.
#pragma once

#include <string>

#include "account_facts.h"
#include "platform/accounts.h"
#include "velk_db.h"

namespace velk {

// Every account of the user database with its shadow entry and its lastlog record. A file that
// cannot be read leaves its facts out (shadow false, login_records false).
AccountFactsMap read_account_facts(const AccountDatabase& accounts, const std::string& shadow_file,
                                   const std::string& lastlog_file);

// Stores the facts when they differ from the stored ones; returns whether it wrote. Failures
// are logged at warning level (once an hour while they repeat), never thrown.
bool record_account_facts(const Store& store, const AccountDatabase& accounts,
                          const std::string& shadow_file, const std::string& lastlog_file);

}  // namespace velk
