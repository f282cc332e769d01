// SPDX-License-Identifier: Apache-2.0
#include "fix_catalogue.h"

#include "evidence_rules.h"
#include "health_rules.h"

namespace velk {

namespace {

struct CommandRow {
    const char* check_name;
    Platform platform;
    std::vector<FixCommand> commands;
};

const std::vector<CommandRow>& command_rows() {
    static const std::vector<CommandRow> rows = {
        {CHECK_LOGON_AUDIT,
         Platform::Windows,
         {{{"auditpol", "/set", "/category:Logon/Logoff", "/success:enable", "/failure:enable"}}}},
        // The service start runs whatever the configuration step returned.
        {CHECK_TIME_SYNC,
         Platform::Windows,
         {{{"sc", "config", "W32Time", "start=", "auto"}}, {{"net", "start", "W32Time"}}}},
        {CHECK_ANTI_VIRUS, Platform::Windows, {{{"powershell", "-Command", "Update-MpSignature"}}}},
        {CHECK_GUEST_USER, Platform::Windows, {{{"net", "user", "Guest", "/active:no"}}}},
        {CHECK_PRINT_SERVICE,
         Platform::Windows,
         {{{"wevtutil", "sl", "Microsoft-Windows-PrintService/Operational", "/e:true"}}}},
        {CHECK_EXTERNAL_MEDIA,
         Platform::Windows,
         {{{"wevtutil", "sl", "Microsoft-Windows-DriverFrameworks-UserMode/Operational",
            "/e:true"}}}},
        // Distributions name the unit chronyd or chrony; the second is tried when the first fails.
        {CHECK_TIME_SYNC,
         Platform::Linux,
         {{{"systemctl", "enable", "--now", "chronyd"}, true, false},
          {{"systemctl", "enable", "--now", "chrony"}, false, true}}},
        {CHECK_ANTI_VIRUS, Platform::Linux, {{{"freshclam"}}}},
        {CHECK_AUDIT_SERVICE, Platform::Linux, {{{"systemctl", "enable", "--now", "auditd"}}}},
        // After the rules file for the next boot: the running kernel's limit.
        {CHECK_AUDIT_RECORD_LOSS, Platform::Linux, {{{"auditctl", "-b", AUDIT_BACKLOG_LIMIT}}}},
        // After the rules file is written: the loader where the package has it, else the file
        // alone (named here by its name; it lies in the configured rules directory).
        {CHECK_EVIDENCE_COVERAGE,
         Platform::Linux,
         {{{"augenrules", "--load"}},
          {{"auditctl", "-R", AUDIT_EVIDENCE_RULES_FILE}, false, true}}},
        // After the edited cupsd.conf is in place: CUPS rereads it.
        {CHECK_PAGE_LOG, Platform::Linux, {{{"service", "cups", "reload"}}}},
    };
    return rows;
}

}  // namespace

Fix fix_for(Platform platform, std::string_view check_name) {
    Fix fix;
    for (const auto& row : command_rows())
        if (row.platform == platform && check_name == row.check_name) fix.commands = row.commands;
    if (check_name == CHECK_HARDWARE_BASELINE) fix.baseline = BaselineFix::Hardware;
    if (check_name == CHECK_POLICY_BASELINE) fix.baseline = BaselineFix::Policy;
    if (platform == Platform::Linux && check_name == CHECK_AUDIT_RECORD_LOSS)
        fix.file = FileFix::AuditBacklogRules;
    if (platform == Platform::Linux && check_name == CHECK_EVIDENCE_COVERAGE)
        fix.file = FileFix::AuditEvidenceRules;
    if (platform == Platform::Linux && check_name == CHECK_PAGE_LOG)
        fix.file = FileFix::CupsPageLog;
    return fix;
}

}  // namespace velk
