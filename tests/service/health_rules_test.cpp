// SPDX-License-Identifier: Apache-2.0
#include "health_rules.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// One GiB, 2^30 bytes; the "GB" in the vault messages counts in these units.
constexpr std::uintmax_t GIB = 1073741824u;

// The limit is 5 GiB inclusive: 5*GIB passes, and one byte less fails and reports 4GB, so the
// figure is rounded down to whole units; 1234*GIB + GIB - 1 still reads 1234GB.
TEST(HealthRules, VaultCapacity) {
    struct Case {
        std::uintmax_t bytes;
        CheckOutcome outcome;
    } cases[] = {
        {5 * GIB, {"PASS", "Healthy. 5GB free space available."}},
        {5 * GIB - 1, {"FAIL", "Critical: Low disk space. 4GB remaining. Minimum 5GB required."}},
        {0, {"FAIL", "Critical: Low disk space. 0GB remaining. Minimum 5GB required."}},
        {1234 * GIB + GIB - 1, {"PASS", "Healthy. 1234GB free space available."}},
    };
    for (const auto& c : cases) EXPECT_EQ(vault_capacity_outcome(c.bytes), c.outcome) << c.bytes;
}

// Sizes are shown in units of 1048576 bytes, rounded to two decimals: 8192 bytes is 0.0078125 of a
// unit, shown as 0.01, and 1572864 is exactly 1.50.
TEST(HealthRules, DatabaseSizeHasTwoDecimals) {
    struct Case {
        std::uintmax_t bytes;
        const char* details;
    } cases[] = {
        {0, "Current DB size: 0.00 MB"},
        {8192, "Current DB size: 0.01 MB"},
        {1048576, "Current DB size: 1.00 MB"},
        {1572864, "Current DB size: 1.50 MB"},
        {10ull * 1048576 * 1024, "Current DB size: 10240.00 MB"},
    };
    for (const auto& c : cases) {
        // Every size in these cases passes, from zero up to 10 GiB; only the details text varies.
        EXPECT_EQ(database_size_outcome(c.bytes).status, "PASS");
        EXPECT_EQ(database_size_outcome(c.bytes).details, c.details) << c.bytes;
    }
}

// AntivirusSignatureAge counts days.
TEST(HealthRules, SignatureAgeInDays) {
    // Up to 7 days passes and 8 warns. The output must be digits only: leading zeros are read
    // ("007" is 7), and a digit string longer than any 64-bit integer is still echoed with ".0". A
    // sign, a decimal point, an empty string or an error message all give the same warning.
    struct Case {
        const char* output;
        CheckOutcome outcome;
    } cases[] = {
        {"7", {"PASS", "Defender definitions are current (7.0 days old)."}},
        {"8", {"WARNING", "Defender definitions are 8.0 days old."}},
        {"0", {"PASS", "Defender definitions are current (0.0 days old)."}},
        {"007", {"PASS", "Defender definitions are current (7.0 days old)."}},
        {"10080", {"WARNING", "Defender definitions are 10080.0 days old."}},
        {"123456789012345678901234",
         {"WARNING", "Defender definitions are 123456789012345678901234.0 days old."}},
        {"-1", {"WARNING", "Could not determine signature age."}},
        {"3.5", {"WARNING", "Could not determine signature age."}},
        {"", {"WARNING", "Could not determine signature age."}},
        {"+3", {"WARNING", "Could not determine signature age."}},
        {"Get-MpComputerStatus : The term is not recognized",
         {"WARNING", "Could not determine signature age."}},
    };
    for (const auto& c : cases) EXPECT_EQ(signature_age_outcome(c.output), c.outcome) << c.output;
}

// Names match without regard to case but in full: "GUEST" counts, "guestadmin" does not. In these
// cases flags 0x0201 and 0x0200 read as enabled and 0x0203 as disabled. An empty list warns rather
// than passes.
TEST(HealthRules, WindowsGuestFirstMatchDecides) {
    const CheckOutcome enabled{"FAIL", "Guest account is ENABLED."};
    const CheckOutcome disabled{"PASS", "Guest account is disabled."};
    struct Case {
        std::vector<WindowsLocalUser> users;
        CheckOutcome outcome;
    } cases[] = {
        {{}, {"WARNING", "The local account list is empty: the guest account was not checked."}},
        {{{"Administrator", 0x0201}, {"DefaultAccount", 0x0203}}, disabled},
        {{{"Guest", 0x0203}}, disabled},
        {{{"Guest", 0x0201}}, enabled},
        {{{"GUEST", 0x0200}}, enabled},
        {{{"guestadmin", 0x0200}}, disabled},
        // The walk stops at the first guest.
        {{{"Guest", 0x0203}, {"guest", 0x0200}}, disabled},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_guest_outcome(c.users), c.outcome);
}

// Any occurrence of "guest" in the text warns, even in a comment field or inside a longer name,
// while "Guest" with a capital does not. Empty text warns that nothing was checked.
TEST(HealthRules, LinuxGuestIsACaseSensitiveSubstring) {
    const CheckOutcome found{"WARNING", "Guest user found in /etc/passwd."};
    const CheckOutcome none{"PASS", "No guest user found."};
    struct Case {
        const char* passwd;
        CheckOutcome outcome;
    } cases[] = {
        {"root:x:0:0:root:/root:/bin/bash\n", none},
        {"guestadmin:x:1001:1001::/home/guestadmin:/bin/sh\n", found},
        {"kiosk:x:1002:1002:shared guest terminal:/home/kiosk:/bin/sh\n", found},
        {"Guest:x:1003:1003::/home/Guest:/bin/sh\n", none},
        {"", {"WARNING", "/etc/passwd is empty: the guest account was not checked."}},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_guest_outcome(c.passwd), c.outcome) << c.passwd;
}

// Key and value are compared without regard to case, and lines may end in CRLF; empty output
// counts as disabled.
TEST(HealthRules, WevtutilEnabledFlag) {
    EXPECT_TRUE(wevtutil_channel_enabled("name: System\r\nenabled: true\r\ntype: Admin\r\n"));
    EXPECT_TRUE(wevtutil_channel_enabled("Enabled: TRUE"));
    EXPECT_FALSE(wevtutil_channel_enabled("name: x\r\nenabled: false\r\n"));
    EXPECT_FALSE(wevtutil_channel_enabled(""));
}

// `auditctl -s` of Debian 12's audit 3.0.9 (kernel 6.x), without and with the daemon running.
const std::string AUDIT_STATUS_NO_DAEMON =
    "enabled 1\nfailure 1\npid 0\nrate_limit 0\nbacklog_limit 64\nlost 0\nbacklog 0\n"
    "backlog_wait_time 15000\nbacklog_wait_time_actual 2\nloginuid_immutable 0 unlocked\n";
// Same as the text above except for the pid line, which names a running daemon.
const std::string AUDIT_STATUS_DAEMON =
    "enabled 1\nfailure 1\npid 24416\nrate_limit 0\nbacklog_limit 64\nlost 0\nbacklog 0\n"
    "backlog_wait_time 15000\nbacklog_wait_time_actual 2\nloginuid_immutable 0 unlocked\n";

// "pid 0" yields 0, not nothing, so a missing daemon is told apart from a missing line. The key
// must start its line ("ppid 7" is skipped), and a trailing CR is tolerated. An empty, negative or
// overlong value gives nothing.
TEST(HealthRules, AuditStatusPid) {
    struct Case {
        std::string output;
        std::optional<long> pid;
    } cases[] = {
        {AUDIT_STATUS_NO_DAEMON, 0},
        {AUDIT_STATUS_DAEMON, 24416},
        {"", std::nullopt},
        {"enabled 1\nbacklog_limit 64\n", std::nullopt},
        {"pid \n", std::nullopt},
        {"pid -5\n", std::nullopt},
        {"ppid 7\npid 812\r\n", 812},
        {"pid 99999999999\n", std::nullopt},  // no process id is that long
    };
    for (const auto& c : cases) EXPECT_EQ(audit_status_pid(c.output), c.pid) << c.output;
}

// The kernel's pid decides when the auditctl output has one: a nonzero pid counts as running only
// if the second probe names it auditd, and pid 0 means stopped even with the unit active. Only
// when auditctl failed or printed no pid line does the systemd unit decide, and an unasked unit
// counts as stopped.
TEST(HealthRules, AuditService) {
    const CheckOutcome running{"PASS", "Auditd service is running."};
    const CheckOutcome stopped{"FAIL", "Auditd service is NOT running."};
    struct Case {
        const char* what;
        AuditServiceProbes probes;
        CheckOutcome outcome;
    } cases[] = {
        {"the kernel names a live auditd", {AUDIT_STATUS_DAEMON, "auditd", std::nullopt}, running},
        {"the kernel decides over the unit", {AUDIT_STATUS_DAEMON, "auditd", false}, running},
        {"no daemon registered", {AUDIT_STATUS_NO_DAEMON, std::nullopt, true}, stopped},
        {"the pid is gone", {AUDIT_STATUS_DAEMON, std::nullopt, std::nullopt}, stopped},
        {"the pid is another program", {AUDIT_STATUS_DAEMON, "bash", std::nullopt}, stopped},
        {"auditctl failed, the unit is active", {std::nullopt, std::nullopt, true}, running},
        {"auditctl failed, the unit is not", {std::nullopt, std::nullopt, false}, stopped},
        {"auditctl failed, systemd not asked", {std::nullopt, std::nullopt, std::nullopt}, stopped},
        {"no pid line, the unit is active", {"enabled 1\n", std::nullopt, true}, running},
    };
    for (const auto& c : cases) EXPECT_EQ(audit_service_outcome(c.probes), c.outcome) << c.what;
}

// `timedatectl show` in the layout of systemd 252.
std::string timedatectl_show(const char* ntp, const char* synchronised) {
    // Only the NTP and NTPSynchronized values vary; the other keys stay fixed, so the parser must
    // pick its key out of a full listing.
    return std::string("Timezone=Etc/UTC\nLocalRTC=no\nCanNTP=yes\nNTP=") + ntp +
           "\nNTPSynchronized=" + synchronised +
           "\nTimeUSec=Mon 2024-03-11 14:30:00 UTC\nRTCTimeUSec=Mon 2024-03-11 14:30:00 UTC\n";
}

// Daemons are matched by exact process name, with "systemd-timesyn" being the 15-character form
// the kernel keeps for systemd-timesyncd; "chronyd-helper" and "xntpd" do not count. Chronyd wins
// over ntpd whatever their order. NTPSynchronized=yes passes even with no known daemon, and a
// known daemon with it "no" fails. Without timedatectl output, or without its key, the process
// list alone decides.
TEST(HealthRules, TimeSync) {
    using Names = std::vector<std::string>;
    const CheckOutcome none{"FAIL",
                            "Time sync service is NOT running. Install and start chrony, "
                            "systemd-timesyncd or ntpsec."};
    // None of these is a time daemon, so base alone stands for a host without one; with() copies
    // it and adds one name.
    const Names base = {"systemd", "bash", "sshd"};
    const auto with = [&](const char* daemon) {
        Names n = base;
        n.push_back(daemon);
        return n;
    };
    const std::string synced = timedatectl_show("yes", "yes");
    const std::string unsynced = timedatectl_show("yes", "no");
    const std::string off = timedatectl_show("no", "no");
    struct Case {
        const char* what;
        std::optional<std::string> timedatectl;
        Names processes;
        CheckOutcome outcome;
    } cases[] = {
        {"chrony, synchronised", synced, with("chronyd"), {"PASS", "Chronyd is running."}},
        {"timesyncd, synchronised",
         synced,
         with("systemd-timesyn"),
         {"PASS", "systemd-timesyncd is running."}},
        {"ntpsec, synchronised", synced, with("ntpd"), {"PASS", "ntpd is running."}},
        {"synchronised by something unnamed",
         synced,
         base,
         {"PASS", "The clock is synchronised (NTPSynchronized=yes)."}},
        {"chrony, not yet synchronised",
         unsynced,
         with("chronyd"),
         {"FAIL", "Chronyd is running but the clock is NOT synchronised; check its time sources."}},
        {"no service, NTP off", off, base, none},
        {"without systemd: chrony",
         std::nullopt,
         {"init", "chronyd"},
         {"PASS", "Chronyd is running."}},
        {"without systemd: ntpd", std::nullopt, {"ntpd", "runit"}, {"PASS", "ntpd is running."}},
        {"without systemd: nothing", std::nullopt, {"init", "sh"}, none},
        {"without systemd: no processes readable", std::nullopt, {}, none},
        {"two daemons: chrony is named",
         std::nullopt,
         {"ntpd", "chronyd"},
         {"PASS", "Chronyd is running."}},
        {"a look-alike name is not a daemon", std::nullopt, {"chronyd-helper", "xntpd"}, none},
        {"timedatectl without the key",
         std::string("Timezone=UTC\n"),
         with("chronyd"),
         {"PASS", "Chronyd is running."}},
    };
    for (const auto& c : cases) {
        // The view points into the case's own string, which outlives the call.
        const auto show =
            c.timedatectl ? std::optional<std::string_view>(*c.timedatectl) : std::nullopt;
        EXPECT_EQ(time_sync_outcome(show, c.processes), c.outcome) << c.what;
    }
}

}  // namespace
}  // namespace velk
