// SPDX-License-Identifier: Apache-2.0
#include "ingest/audit_kinds.h"

#include <unordered_map>

#include "event_ids.h"

namespace velk {

namespace {

using R = AuditRead;
using P = AuditRole;
namespace id = event_ids;

// Each row gives a record type, the event id it yields before the event's records decide one, its
// category label, how its fields are read and its role in grouping records into events. Rows with
// an empty id (PATH, CWD, PROCTITLE, EOE) are still looked up and grouped, but audit_type_map
// leaves them out. The category text here is separate from event_categories in audit_record.cpp,
// which maps ids to labels from its own list, so a label changed in one place stays as it was in
// the other.
constexpr AuditKind KINDS[] = {
    // A system call's event: SYSCALL, its further records, EOE.
    {"SYSCALL", id::FILE_ACCESS, "File Access", R::Syscall, P::Starts},
    {"EXECVE", id::PROCESS_EXECUTION, "Process Execution", R::Execve, P::Joins},
    {"PATH", "", "", R::Path, P::Joins},
    {"CWD", "", "", R::Cwd, P::Joins},
    {"PROCTITLE", "", "", R::Proctitle, P::Joins},
    {"CONFIG_CHANGE", id::AUDIT_POLICY_CHANGE, "Audit Policy Change", R::Config, P::Joins},
    {"EOE", "", "", R::None, P::Ends},
    // PAM: authentication, account check, credentials and the session of one program run.
    {"USER_AUTH", id::AUTHENTICATION, "Authentication", R::Session, P::Run},
    {"USER_ACCT", id::AUTHENTICATION, "Authentication", R::Session, P::Run},
    {"CRED_ACQ", id::AUTHENTICATION, "Authentication", R::Session, P::Run},
    {"CRED_REFR", id::AUTHENTICATION, "Authentication", R::Session, P::Run},
    {"CRED_DISP", id::AUTHENTICATION, "Authentication", R::Session, P::Run},
    {"USER_START", id::LOGON, "Logon Success", R::Session, P::Run},
    {"USER_LOGIN", id::LOGON, "Logon Success", R::Session, P::Run},
    {"USER_END", id::LOGOFF, "Logoff", R::Session, P::Run},
    {"USER_LOGOUT", id::LOGOFF, "Logoff", R::Session, P::Run},
    {"USER_CMD", id::PROCESS_EXECUTION, "Process Execution", R::Command, P::Run},
    // The shadow tools: one account or group change per run and account.
    {"ADD_USER", id::ACCOUNT_CREATED, "User Mgmt", R::Account, P::Run},
    {"DEL_USER", id::ACCOUNT_DELETED, "User Mgmt", R::Account, P::Run},
    {"CH_USER", id::ACCOUNT_CHANGED, "User Mgmt", R::Account, P::Run},
    {"USER_MGMT", id::ACCOUNT_CHANGED, "User Mgmt", R::Account, P::Run},
    {"USER_CHAUTHTOK", id::PASSWORD_CHANGE, "User Mgmt", R::Account, P::Run},
    {"ACCT_LOCK", id::ACCOUNT_LOCKED, "User Mgmt", R::Account, P::Run},
    {"ACCT_UNLOCK", id::ACCOUNT_UNLOCKED, "User Mgmt", R::Account, P::Run},
    {"ADD_GROUP", id::GROUP_ADDED, "Group Mgmt", R::Group, P::Run},
    {"DEL_GROUP", id::GROUP_DELETED, "Group Mgmt", R::Group, P::Run},
    {"GRP_MGMT", id::GROUP_CHANGED, "Group Mgmt", R::Group, P::Run},
    {"USER_ERR", id::LOGON_FAILED, "Logon Failed", R::Session, P::Run},
    // The audit service and the system.
    {"DAEMON_START", id::AUDIT_SERVICE_STARTED, "Audit Service", R::Daemon, P::Alone},
    {"DAEMON_END", id::AUDIT_SERVICE_STOPPED, "Audit Service", R::Daemon, P::Alone},
    {"DAEMON_ABORT", id::AUDIT_SERVICE_STOPPED, "Audit Service", R::Notice, P::Alone},
    {"DAEMON_CONFIG", id::AUDIT_POLICY_CHANGE, "Audit Policy Change", R::Daemon, P::Alone},
    // Acts a record tells by its own fields: with its system call's event when it has one.
    {"AVC", id::MAC_DECISION, "Access Control", R::Notice, P::Joins},
    {"USER_AVC", id::MAC_DECISION, "Access Control", R::Notice, P::Alone},
    {"KERN_MODULE", id::MODULE_LOADED, "Kernel Module", R::Notice, P::Joins},
    {"TIME_INJOFFSET", id::TIME_CHANGED, "Time Change", R::Notice, P::Joins},
    {"TIME_ADJNTPVAL", id::TIME_CHANGED, "Time Change", R::Notice, P::Joins},
    {"NETFILTER_CFG", id::FIREWALL_CHANGED, "Firewall Change", R::Notice, P::Joins},
    {"MAC_POLICY_LOAD", id::MAC_POLICY_CHANGED, "Security Policy", R::Notice, P::Joins},
    {"MAC_STATUS", id::MAC_POLICY_CHANGED, "Security Policy", R::Notice, P::Joins},
    {"MAC_CONFIG_CHANGE", id::MAC_POLICY_CHANGED, "Security Policy", R::Notice, P::Joins},
    {"ANOM_ABEND", id::PROGRAM_CRASHED, "Anomaly", R::Notice, P::Joins},
    {"ANOM_PROMISCUOUS", id::PROMISCUOUS_MODE, "Anomaly", R::Notice, P::Joins},
    {"ANOM_LINK", id::ANOMALY, "Anomaly", R::Notice, P::Joins},
    {"ANOM_CREAT", id::ANOMALY, "Anomaly", R::Notice, P::Joins},
    {"ANOM_LOGIN_FAILURES", id::ACCOUNT_LOCKED, "User Mgmt", R::Notice, P::Alone},
    {"ANOM_LOGIN_LOCATION", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"ANOM_LOGIN_TIME", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"ANOM_LOGIN_SESSIONS", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"ANOM_LOGIN_ACCT", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"ANOM_MAX_DAC", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"ANOM_MAX_MAC", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"ANOM_AMTU_FAIL", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"ANOM_RBAC_FAIL", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"ANOM_RBAC_INTEGRITY_FAIL", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"ANOM_CRYPTO_FAIL", id::ANOMALY, "Anomaly", R::Notice, P::Alone},
    {"SERVICE_START", id::SERVICE_STATE, "Service", R::Notice, P::Alone},
    {"SERVICE_STOP", id::SERVICE_STATE, "Service", R::Notice, P::Alone},
    {"SOFTWARE_UPDATE", id::SOFTWARE_CHANGED, "Software", R::Notice, P::Alone},
    {"USYS_CONFIG", id::SYSTEM_CONFIG_CHANGED, "System Config", R::Notice, P::Alone},
    {"SYSTEM_BOOT", id::SYSTEM_STARTUP, "System Startup", R::Daemon, P::Alone},
    {"SYSTEM_SHUTDOWN", id::SYSTEM_SHUTDOWN, "System Shutdown", R::Daemon, P::Alone},
};

}  // namespace

// The span views the static array itself, in table order, so the rows, and the string views and
// addresses taken from them, stay valid for the whole run of the program.
std::span<const AuditKind> audit_kinds() { return KINDS; }

// Matching is exact and case-sensitive: "SYSCALL" finds its row, while "syscall" or any type
// without a row gives null, which lets callers skip records they do not read.
const AuditKind* audit_kind(std::string_view type) {
    // Asked for every record of the log: one hash lookup, not a scan of the rows.
    static const std::unordered_map<std::string_view, const AuditKind*> by_type = [] {
        // Built on the first call only; C++ initializes a function-local static a single time even
        // when threads race for it, and every later call only reads the finished map.
        std::unordered_map<std::string_view, const AuditKind*> m;
        // Keys view the table's literals and values point at its rows, so nothing is copied and
        // both outlive the map. Because emplace does not overwrite, the first row would win if a
        // type were listed twice and a later row would be ignored.
        for (const AuditKind& k : KINDS) m.emplace(k.type, &k);
        return m;
    }();
    // One hash lookup per record: "EOE" returns the row with read None and role Ends, and a type
    // with no row, such as "BPF", falls through to null below.
    const auto it = by_type.find(type);
    return it == by_type.end() ? nullptr : it->second;
}

}  // namespace velk
