// SPDX-License-Identifier: Apache-2.0
#include "views/storyline/story_builder.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "details.h"
#include "json_list.h"
#include "temp_dir.h"
#include "velk_db.h"
#include "view_helpers.h"

namespace velk {
namespace {

using ::testing::ElementsAre;

// Runs an expected sentence through the same safe_text shortening with a limit of 150 and returns
// it as a std::string. The vault cases compare against the builder's output after only that limit,
// without the object rule's tail cut.
std::string cut150(const std::string& text) {
    return safe_text(std::string_view(text), 150).toStdString();
}

// The test-side knobs that build turns into StoryOptions. By default the platform is Linux, system
// activity is shown, three names count as system accounts and no signature is hidden.
struct Options {
    Platform platform = Platform::Linux;
    bool show_system = true;
    // The fake account lookup in build answers true only for these names. "root" is left out on
    // purpose, so the filter cases that keep root's events rest on this set.
    std::set<std::string> system_users = {"daemon", "lp", "www-data"};
    std::set<std::string> hidden;
};

// Options for one platform with every other knob at its default, so system activity stays shown.
Options on(Platform p) {
    Options o;
    o.platform = p;
    return o;
}
// Options with the system box unticked, so routine system activity is filtered out of the story.
Options unticked(Platform p = Platform::Linux) {
    Options o = on(p);
    o.show_system = false;
    return o;
}
// Options that hide exactly the given signatures, written in the "id:sentence" form that
// story_signature yields, and leave the rest at default.
Options hiding(std::set<std::string> hidden) {
    Options o;
    o.hidden = std::move(hidden);
    return o;
}

// Builds a story the way the view would, from test Options. The init-capture copies the account
// set into the lambda, so the lookup stays valid after `o` is gone. All tests except the
// lookup-counting and first-page ones go through here.
Story build(std::vector<StoryRow> rows, const Options& o = {}) {
    StoryOptions opts;
    opts.platform = o.platform;
    opts.show_system = o.show_system;
    opts.is_system_account = [users = o.system_users](const std::string& u) {
        return users.contains(u);
    };
    opts.hidden = o.hidden;
    return build_story(std::move(rows), opts);
}

// The brace order follows StoryRow's fields: timestamp, event id, category, details. The default
// timestamp is in the store's "YYYY-MM-DD HH:MM:SS" form, and the default category "Cat" only
// matters for ids whose sentence uses the category.
StoryRow row(std::string id, std::string details, std::string ts = "2025-01-06 09:15:42",
             std::string category = "Cat") {
    return {std::move(ts), std::move(id), std::move(category), std::move(details)};
}

// Flattens a story to "sentence xN" strings so folding is visible in one comparison. For example,
// three folded logons of alice become the single string "User alice logged in. x3".
std::vector<std::string> texts(const Story& s) {
    std::vector<std::string> out;
    for (const auto& i : s.items)
        out.push_back(std::string(i.text) + " x" + std::to_string(i.count));
    return out;
}

// --- sentences --------------------------------------------------------------------------

struct SentenceCase {
    // Event id as stored, for example "4624". The same id can give different sentences depending
    // on details or category.
    std::string id;
    std::string category;
    // The stored details line of "Key: value" fields separated by "|".
    std::string details;
    // The exact sentence expected on both platforms.
    std::string text;
    // Compared through icon_text, because the item holds the rendered icon for its platform, not
    // the enum.
    StoryIcon icon;
    // Expected color string. It does not depend on the platform, because the same value is checked
    // for Linux and Windows.
    std::string color;
};

TEST(StorySentence, EveryRowOfTheTable) {
    // Copied into a std::string so the accent can sit in the table next to literal color strings.
    const std::string accent = COLOR_ACCENT;
    // One row per case. The pairs show the fallbacks: a missing Reason reads "N/A" but an empty
    // one stays empty, a missing Source reads "Unknown source", and only the exact word "Failure"
    // turns a sentence into a failure.
    const SentenceCase cases[] = {
        {"4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd", "User alice logged in.",
         StoryIcon::login, "#4caf50"},
        {"4625", "Logon Failed", "User: bob | Exe: /usr/sbin/sshd | Outcome: Failure",
         "User bob failed to log in.", StoryIcon::fail, "#f44336"},
        {"4647", "Logoff", "User: alice | Exe: /usr/sbin/sshd", "User alice logged off.",
         StoryIcon::logoff, "#9e9e9e"},
        {"4800", "Lock", "TargetUserName: carol", "User carol locked the workstation.",
         StoryIcon::lock, accent},
        {"4801", "Unlock", "TargetUserName: carol", "User carol unlocked the workstation.",
         StoryIcon::unlock, accent},
        {"4778", "Session", "User: dave", "Session reconnected by dave.", StoryIcon::connect,
         accent},
        {"4779", "Session", "User: dave", "Session disconnected by dave.", StoryIcon::connect,
         accent},
        {"4616", "Time", "User: erin", "System time was changed by erin.", StoryIcon::time,
         "#ff9800"},
        {"1074", "Shutdown", "User: erin | Reason: Planned",
         "System shutdown/restart by erin (Reason: Planned).", StoryIcon::system, accent},
        {"1074", "Shutdown", "User: erin", "System shutdown/restart by erin (Reason: N/A).",
         StoryIcon::system, accent},
        {"1074", "Shutdown", "User: erin | Reason: ", "System shutdown/restart by erin (Reason: ).",
         StoryIcon::system, accent},
        {"41", "Kernel-Power", "", "Unexpected system reboot (Power loss/Crash).", StoryIcon::power,
         "#f44336"},
        {"42", "Kernel-Power", "", "System entering sleep/hibernation.", StoryIcon::sleep,
         "#9e9e9e"},
        {"1", "Power", "Source: Power Button", "System woke up (Power Button).", StoryIcon::wake,
         "#ff9800"},
        {"1", "Power", "", "System woke up (Unknown source).", StoryIcon::wake, "#ff9800"},
        {"4720", "User Mgmt", "User: root | TargetUserName: frank",
         "Account 'frank' created by root.", StoryIcon::user, "#ff9800"},
        {"4722", "User Mgmt", "User: root | TargetUserName: frank",
         "Account 'frank' enabled by root.", StoryIcon::user, "#ff9800"},
        {"4723", "User Mgmt", "User: root | TargetUserName: frank",
         "Account 'frank' password change by root.", StoryIcon::user, "#ff9800"},
        {"4724", "User Mgmt", "User: root | TargetUserName: frank",
         "Account 'frank' password reset by root.", StoryIcon::user, "#ff9800"},
        {"4725", "User Mgmt", "User: root | TargetUserName: frank",
         "Account 'frank' disabled by root.", StoryIcon::user, "#ff9800"},
        {"4726", "User Mgmt", "User: root | TargetUserName: frank",
         "Account 'frank' deleted by root.", StoryIcon::user, "#ff9800"},
        {"4738", "User Mgmt", "User: root | TargetUserName: frank",
         "Account 'frank' modified by root.", StoryIcon::user, "#ff9800"},
        {"4740", "User Mgmt", "User: root | TargetUserName: frank",
         "Account 'frank' locked out by root.", StoryIcon::user, "#ff9800"},
        {"4767", "User Mgmt", "User: root | TargetUserName: frank",
         "Account 'frank' unlocked by root.", StoryIcon::user, "#ff9800"},
        // The Linux form names no target: the user is the account and the target unknown.
        {"4720", "User Mgmt", "User: frank | Exe: /usr/sbin/useradd",
         "Account 'Unknown Account' created by frank.", StoryIcon::user, "#ff9800"},
        {"4663", "File Access", "Object: C:\\Users\\alice\\secret.txt | User: alice",
         "Access to protected item 'C:\\Users\\alice\\secret.txt' by alice.", StoryIcon::file,
         accent},
        {"4656", "File Access", "ObjectName: /etc/shadow | User: alice | Outcome: Failure",
         "Failed access to '/etc/shadow' by alice.", StoryIcon::fail, "#f44336"},
        {"4663", "File Access", "Syscall: 257 | Exe: /usr/bin/cat | User: alice",
         "Access to protected item 'a file' by alice.", StoryIcon::file, accent},
        // The Windows rows name the program and the object's type decides what was reached.
        {"4663", "File Access",
         "Outcome: Success | User: IEUser | Object: C%3A\\Users\\IEUser\\Login Data | Access: "
         "0x1 | Process: C%3A\\Users\\Defau1t\\wsus.exe | ObjectType: File",
         "Access to protected item 'C:\\Users\\IEUser\\Login Data' by IEUser with 'wsus.exe'.",
         StoryIcon::file, accent},
        {"4663", "Registry Access",
         "Outcome: Success | User: IEUser | Object: \\REGISTRY\\MACHINE\\SYSTEM | Process: "
         "C%3A\\Windows\\regedit.exe | ObjectType: Key",
         "Access to registry key '\\REGISTRY\\MACHINE\\SYSTEM' by IEUser with 'regedit.exe'.",
         StoryIcon::file, accent},
        {"4663", "Registry Access",
         "Outcome: Failure | User: IEUser | Object: \\REGISTRY\\MACHINE\\SAM | Process: "
         "C%3A\\Windows\\regedit.exe | ObjectType: Key",
         "Failed access to registry key '\\REGISTRY\\MACHINE\\SAM' by IEUser with "
         "'regedit.exe'.",
         StoryIcon::fail, "#f44336"},
        {"4656", "Process Access Request",
         "Outcome: Success | User: IEUser | Object: "
         "\\Device\\HarddiskVolume2\\Windows\\System32\\lsass.exe "
         "| Process: C%3A\\Users\\IEUser\\mimi.exe | ObjectType: Process",
         "Access to process '\\Device\\HarddiskVolume2\\Windows\\System32\\lsass.exe' by IEUser "
         "with "
         "'mimi.exe'.",
         StoryIcon::warn, "#ff9800"},
        {"4656", "Process Access Request",
         "Outcome: Failure | User: IEUser | Object: \\Device\\lsass.exe | ObjectType: Process",
         "Failed access to process '\\Device\\lsass.exe' by IEUser.", StoryIcon::fail, "#f44336"},
        {"4663", "Object Access",
         "Outcome: Success | User: IEUser | Object: \\BaseNamedObjects\\x | ObjectType: Token",
         "Access to object '\\BaseNamedObjects\\x' by IEUser.", StoryIcon::file, accent},
        {"307", "Printing", "Doc: Job 12 | User: alice | Printer: office | Action: Printed",
         "Printed 'Job 12' on office by alice.", StoryIcon::print, accent},
        {"307", "Printing", "User: alice", "Printed 'doc' on printer by alice.", StoryIcon::print,
         accent},
        {"1102", "Log Clear", "User: admin", "Audit log cleared by admin.", StoryIcon::clean,
         "#f44336"},
        {"1102", "Log Clear", "SubjectUserSid=S-1-5-18", "Audit log cleared.", StoryIcon::clean,
         "#f44336"},
        {"1102", "Log Clear", "User: N/A", "Audit log cleared.", StoryIcon::clean, "#f44336"},
        {"4719", "Audit Policy Change",
         "User: tourcarl | Exe: /usr/sbin/auditctl | Rule: op=add_rule key=tour_watch list=4 | "
         "RunAs: root",
         "Audit policy changed by tourcarl.", StoryIcon::warn, "#ff9800"},
        {"6005", "System Startup", "User: root | Exe: /sbin/auditd", "System startup.",
         StoryIcon::system, accent},
        {"6006", "System Shutdown", "User: root | Exe: /sbin/auditd", "System shutdown.",
         StoryIcon::system, accent},
        // Without a device name the general device sentence stays.
        {"2003", "USB/Driver", "InstanceID: 1-1", "USB/Driver event detected.", StoryIcon::usb,
         "#ff9800"},
        {"2100", "USB/Driver", "Device: | Action: Disconnected", "USB/Driver event detected.",
         StoryIcon::usb, "#ff9800"},
        {"6416", "PnP", "DeviceDescription: Kingston", "USB/Driver event detected.", StoryIcon::usb,
         "#ff9800"},
        {"6416", "PnP", "Device: USB\\VID_0781", "USB/Driver event detected.", StoryIcon::usb,
         "#ff9800"},
        // A named device says what happened to it; the kernel log's real forms.
        {"2003", "USB/Driver",
         "Device: USB Mass Storage | InstanceID: 2-1 | Raw: usb-storage 2-1:1.0: USB Mass Storage "
         "device detected",
         "USB Mass Storage 2-1 attached.", StoryIcon::usb, "#ff9800"},
        {"2003", "USB/Driver",
         "Device: Removable Disk (sdb) | InstanceID: sdb | Raw: sd 6:0:0:0: [sdb] Attached SCSI "
         "removable disk",
         "Removable Disk (sdb) sdb attached.", StoryIcon::usb, "#ff9800"},
        {"2100", "USB/Driver",
         "Device: USB Device | InstanceID: 2-1 | Action: Disconnected | Raw: usb 2-1: USB "
         "disconnect, device number 4",
         "USB Device 2-1 disconnected.", StoryIcon::usb, "#ff9800"},
        {"2100", "USB/Driver", "Device: USB Device | Action: Disconnected",
         "USB Device disconnected.", StoryIcon::usb, "#ff9800"},
        {"4688", "Process Execution", "User: alice | Exe: /usr/bin/ls",
         "Process Execution event (4688).", StoryIcon::note, accent},
        {"4688", "Process Execution", "User: alice | Exe: /usr/bin/ls | Outcome: Failure",
         "Failed: Process Execution event (4688).", StoryIcon::fail, "#f44336"},
        // A command names what was run, and a refused one says so.
        {"4688", "Process Execution",
         "User: alice | Exe: /usr/bin/cat | Command: cat /etc/hostname",
         "User alice ran 'cat /etc/hostname'.", StoryIcon::note, accent},
        {"4688", "Process Execution",
         "User: alice | Command: /usr/bin/cat /etc/shadow | Exe: /usr/bin/sudo | Outcome: Failure",
         "User alice was refused '/usr/bin/cat /etc/shadow'.", StoryIcon::fail, "#f44336"},
        {"4688", "Process Execution", "User: alice | Exe: /usr/bin/sudo | Command: ",
         "Process Execution event (4688).", StoryIcon::note, accent},
        // Logons that someone else made for the account.
        {"4624", "Logon Success", "User: root | Exe: /usr/bin/sudo | By: alice",
         "User root logged in (by alice).", StoryIcon::login, "#4caf50"},
        {"4625", "Logon Failed", "User: root | By: alice | Outcome: Failure",
         "User root failed to log in (by alice).", StoryIcon::fail, "#f44336"},
        {"4647", "Logoff", "User: root | By: alice", "User root logged off (by alice).",
         StoryIcon::logoff, "#9e9e9e"},
        {"4624", "Logon Success", "User: root | By: ", "User root logged in.", StoryIcon::login,
         "#4caf50"},
        // A credential record of an older store, kept alone.
        {"0", "CRED_ACQ", "User: alice | Exe: /usr/sbin/sshd", "Credentials of alice established.",
         StoryIcon::login, "#9e9e9e"},
        {"0", "CRED_DISP", "User: alice | Exe: /usr/sbin/sshd", "Credentials of alice released.",
         StoryIcon::login, "#9e9e9e"},
        // Only the exact outcome word counts.
        {"4727", "ADD_GROUP", "User: root | Outcome: failure",
         "Group 'Unknown Group' created by root.", StoryIcon::user, "#ff9800"},
        // Where the login came from; someone logged on proving another account's credentials.
        {"4624", "Logon Success",
         "User: andrew | Exe: /usr/sbin/sshd | From: 72.83.230.100 | Terminal: ssh",
         "User andrew logged in from 72.83.230.100.", StoryIcon::login, "#4caf50"},
        {"4625", "Logon Failed",
         "User: (invalid user) | Exe: /usr/sbin/sshd | Outcome: Failure | From: 31.207.47.36",
         "User (invalid user) failed to log in from 31.207.47.36.", StoryIcon::fail, "#f44336"},
        {"4648", "Explicit Credentials",
         "User: tourcarl | Exe: /usr/bin/su | Outcome: Failure | TargetUserName: tourbob",
         "User tourcarl failed to authenticate as tourbob.", StoryIcon::fail, "#f44336"},
        {"4648", "Explicit Credentials",
         "User: tourcarl | Exe: /usr/bin/su | TargetUserName: tourbob",
         "User tourcarl authenticated as tourbob.", StoryIcon::login, "#4caf50"},
        {"4776", "Authentication",
         "User: root | Exe: /usr/sbin/sshd | Outcome: Failure | From: 46.160.144.250",
         "User root failed to authenticate from 46.160.144.250.", StoryIcon::fail, "#f44336"},
        {"4776", "Authentication", "User: root | Exe: /usr/sbin/crond | Terminal: cron",
         "User root authenticated.", StoryIcon::login, accent},
        {"4647", "Logoff", "User: tourcarl | Exe: /usr/bin/su | TargetUserName: tourbob",
         "User tourcarl ended the session as tourbob.", StoryIcon::logoff, "#9e9e9e"},
        // Groups and their members, accounts read.
        {"4732", "Group Mgmt",
         "User: root | Exe: /usr/bin/gpasswd | TargetUserName: users | MemberName: tourcarl",
         "User 'tourcarl' added to group 'users' by root.", StoryIcon::user, "#ff9800"},
        {"4733", "Group Mgmt",
         "User: root | Exe: /usr/bin/gpasswd | TargetUserName: users | MemberName: tourcarl",
         "User 'tourcarl' removed from group 'users' by root.", StoryIcon::user, "#ff9800"},
        {"4727", "Group Mgmt", "User: root | Exe: /usr/sbin/groupadd | TargetUserName: acc_grp",
         "Group 'acc_grp' created by root.", StoryIcon::user, "#ff9800"},
        {"4728", "Group Mgmt", "User: root | Exe: /usr/sbin/groupdel | TargetUserName: acc_grp",
         "Group 'acc_grp' deleted by root.", StoryIcon::user, "#ff9800"},
        {"4737", "Group Mgmt", "User: root | TargetUserName: acc_grp",
         "Group 'acc_grp' modified by root.", StoryIcon::user, "#ff9800"},
        {"4798", "User Mgmt", "User: alice | Exe: /usr/bin/chage | TargetUserName: bob",
         "Account 'bob' read by alice.", StoryIcon::user, accent},
        // The audit service itself, not the system.
        {"9100", "Audit Service", "User: root | Exe: N/A", "Audit service started.",
         StoryIcon::system, accent},
        {"1100", "Audit Service", "User: root | Exe: N/A", "Audit service stopped.",
         StoryIcon::warn, "#ff9800"},
        // The kinds of the audit log an auditor looks for, each by its act.
        {"4616", "Time Change",
         "User: tourcarl | Exe: /usr/bin/date | Offset: -3600.250000 s | RunAs: root",
         "System time changed by tourcarl (-3600.250000 s).", StoryIcon::time, "#ff9800"},
        {"9200", "Access Control",
         "User: tourcarl | Exe: /usr/sbin/cupsd | Program: cupsd | Operation: open | Object: "
         "/etc/shadow | Module: AppArmor | Decision: DENIED | Outcome: Failure",
         "cupsd was denied open on '/etc/shadow' (AppArmor).", StoryIcon::alert, "#ff0000"},
        {"9200", "Access Control",
         "User: root | Program: apt-get | Operation: unlink | Object: /var/lib/x | Module: "
         "AppArmor | Decision: AUDIT",
         "apt-get was allowed unlink on '/var/lib/x' (AppArmor, audited).", StoryIcon::note,
         accent},
        {"9210", "Security Policy",
         "User: tourcarl | Exe: /usr/sbin/setenforce | Enforcing: 0 (was 1)",
         "Security policy changed by tourcarl (enforcing 0 (was 1)).", StoryIcon::warn, "#ff9800"},
        {"9300", "Kernel Module", "User: tourcarl | Exe: /usr/bin/kmod | Module: dummy",
         "Kernel module 'dummy' loaded by tourcarl.", StoryIcon::alert, "#ff9800"},
        {"9110", "Identity Change", "User: tourcarl | Exe: /usr/bin/setpriv | NewUser: tourbob",
         "tourcarl changed identity to tourbob.", StoryIcon::user, "#ff9800"},
        {"4670", "Permissions Change", "User: root | Exe: /usr/bin/chmod | Object: /etc/shadow",
         "Permissions of '/etc/shadow' changed by root.", StoryIcon::file, "#ff9800"},
        {"4947", "Firewall Change", "User: root | Exe: /sbin/xtables-multi | Table: filter",
         "Firewall rules changed by root (table filter).", StoryIcon::warn, "#ff9800"},
        {"9400", "Anomaly", "User: 48 | Program: httpd | Reason: memory violation | Signal: 11",
         "Program 'httpd' crashed (memory violation, signal 11).", StoryIcon::warn, "#ff9800"},
        {"9401", "Anomaly", "User: root | Exe: /usr/bin/dockerd | Device: veth5f | Promiscuous: on",
         "Interface veth5f set to promiscuous mode by root.", StoryIcon::alert, "#ff0000"},
        {"7036", "Service",
         "User: root | Exe: /usr/lib/systemd/systemd | Service: auditd | State: "
         "stopped",
         "Service 'auditd' stopped by root.", StoryIcon::system, "#9e9e9e"},
        {"9500", "Software",
         "User: tourcarl | Exe: /usr/bin/dpkg | Software: nmap | Operation: "
         "install",
         "Software 'nmap' installed by tourcarl.", StoryIcon::system, accent},
        // Every sentence reads a failure as one, and an unknown result as unknown.
        {"4723", "User Mgmt",
         "User: 1001 | Exe: /usr/bin/passwd | Outcome: Failure | TargetUserName: akroh",
         "Failed: Account 'akroh' password change by 1001.", StoryIcon::fail, "#f44336"},
        {"4720", "User Mgmt", "User: root | Outcome: Failure | TargetUserName: frank",
         "Failed: Account 'frank' created by root.", StoryIcon::fail, "#f44336"},
        {"4719", "Audit Policy Change", "User: root | Rule: op=remove_rule | Outcome: Failure",
         "Failed: Audit policy changed by root.", StoryIcon::fail, "#f44336"},
        {"4723", "User Mgmt", "User: root | Outcome: Unknown | TargetUserName: tourbob",
         "Account 'tourbob' password change by root (outcome unknown).", StoryIcon::user,
         "#ff9800"},
        {"4624", "Logon Success", "User: alice | Outcome: Unknown",
         "User alice logged in (outcome unknown).", StoryIcon::login, "#ff9800"},
    };
    // Every case runs on both platforms. The text and color must come out the same on each, and
    // only the icon's form may change.
    for (const auto platform : {Platform::Linux, Platform::Windows}) {
        for (const auto& c : cases) {
            // The timestamp is fixed, so only the id, details and category decide the sentence.
            // System activity is shown, so no case can be filtered away.
            const Story s =
                build({row(c.id, c.details, "2025-01-06 09:15:42", c.category)}, on(platform));
            // Each case must give exactly one item. The ASSERT guards the s.items[0] access below,
            // and the streamed id and details name the failing case.
            ASSERT_EQ(s.items.size(), 1u) << c.id << " " << c.details;
            const auto& item = s.items[0];
            EXPECT_EQ(item.text, c.text) << c.id << " " << c.details;
            // icon_text is given the case's platform, so the builder must render the icon for that
            // same platform.
            EXPECT_EQ(item.icon, icon_text(c.icon, platform)) << c.id << " " << c.details;
            EXPECT_EQ(item.color, c.color) << c.id << " " << c.details;
            // A single row never folds, so every item here counts one.
            EXPECT_EQ(item.count, 1u);
        }
    }
}

// The first row's empty User falls back to TargetUserName. The other two rows have neither field,
// so both read "Unknown User". Because those two are adjacent on one day with the same sentence,
// they fold into one item of two.
TEST(StorySentence, UserFallsBackToTargetThenUnknown) {
    const Story s = build({row("4624", "User:  | TargetUserName: bob", "2025-01-06 09:00:00"),
                           row("4624", "Exe: /bin/login", "2025-01-06 09:01:00"),
                           row("4624", "", "2025-01-06 09:02:00")});
    EXPECT_THAT(texts(s), ElementsAre("User bob logged in. x1", "User Unknown User logged in. x2"));
}

// Details with no "|" are split at "," and read as key=value pairs. TargetUserName then supplies
// the user, since there is no User field.
TEST(StorySentence, LenientFieldsOfCommaSeparatedDetails) {
    const Story s = build({row("4624", "TargetUserName=carol, LogonType=2")});
    EXPECT_THAT(texts(s), ElementsAre("User carol logged in. x1"));
}

// The two rendered forms of each icon: the first is the Windows form and the second the Linux one.
// Some icons share a form, such as login and unlock on Windows or alert and warn on Linux, so a
// mix-up between those pairs shows up only on the other platform.
TEST(StoryIcons, BothPlatformForms) {
    const std::map<StoryIcon, std::pair<std::string, std::string>> forms = {
        {StoryIcon::login, {"\U0001F513", "[+]"}},
        {StoryIcon::fail, {"\u26D4", "[X]"}},
        {StoryIcon::logoff, {"\U0001F512", "[-]"}},
        {StoryIcon::lock, {"\U0001F510", "[L]"}},
        {StoryIcon::unlock, {"\U0001F513", "[U]"}},
        {StoryIcon::connect, {"\U0001F50C", "[C]"}},
        {StoryIcon::time, {"\U0001F552", "[T]"}},
        {StoryIcon::system, {"\U0001F5A5\uFE0F", "[S]"}},
        {StoryIcon::power, {"\u26A1", "[P]"}},
        {StoryIcon::sleep, {"\U0001F319", "[Z]"}},
        {StoryIcon::wake, {"\u2600\uFE0F", "[W]"}},
        {StoryIcon::user, {"\U0001F464", "[U]"}},
        {StoryIcon::alert, {"\U0001F6A8", "[!]"}},
        {StoryIcon::warn, {"\u26A0\uFE0F", "[!]"}},
        {StoryIcon::file, {"\U0001F4C1", "[F]"}},
        {StoryIcon::print, {"\U0001F5A8\uFE0F", "[P]"}},
        {StoryIcon::clean, {"\U0001F9F9", "[C]"}},
        {StoryIcon::usb, {"\U0001F50C", "[D]"}},
        {StoryIcon::note, {"\U0001F4DD", "[i]"}},
    };
    // A repeated key in the braced list would be dropped silently by std::map. This count check
    // catches that, so every one of the 19 icons is really tested.
    ASSERT_EQ(forms.size(), 19u);
    for (const auto& [icon, f] : forms) {
        // Casting to int lets gtest print the failing enumerator, since the enum has no stream
        // operator here.
        EXPECT_EQ(icon_text(icon, Platform::Windows), f.first) << static_cast<int>(icon);
        EXPECT_EQ(icon_text(icon, Platform::Linux), f.second) << static_cast<int>(icon);
    }
}

// The details of a write in the vault that the kernel recorded under the collector's own rule.
constexpr const char* UPKEEP =
    "Syscall: renameat2 | Exe: /usr/sbin/velk_svc | User: root | Object: "
    "/var/log/audit/audit.log.velk-taken-1 | Key: velk_collector";

// --- the object rule --------------------------------------------------------------------

TEST(StoryObjectRule, VaultObjectsAreAlertsAndKeepTheirFullPath) {
    // A vault file path longer than 50 characters. The ordinary object rule would cut it to its
    // tail, so the full path in the expected sentence proves vault objects are exempt.
    const std::string vault_file =
        "C:\\ProgramData\\VelkAudit\\Vault\\Security_20250106_091500_archived_evidence_log.evtx";
    // Keeps the exemption meaningful: a path of 50 characters or fewer would pass even without it.
    ASSERT_GT(vault_file.size(), 50u);
    struct Case {
        std::string details;
        std::string text;
        StoryIcon icon;
        std::string color;
    } cases[] = {
        {"Object: " + vault_file + " | User: mallory | Outcome: Failure",
         "ALERT: Failed attempt to access Vault file '" + vault_file + "' by mallory.",
         StoryIcon::alert, "#ff0000"},
        {"Object: " + vault_file + " | User: admin",
         "Vault file accessed/modified: '" + vault_file + "' by admin.", StoryIcon::warn,
         "#ff9800"},
        // The word is matched with its case.
        {"Object: /srv/vault/x | User: admin", "Access to protected item '/srv/vault/x' by admin.",
         StoryIcon::file, COLOR_ACCENT},
        // Shown with the system accounts: the collector's own, by the kernel's key.
        {UPKEEP, "Vault upkeep by the collector: '/var/log/audit/audit.log.velk-taken-1'.",
         StoryIcon::system, "#9e9e9e"},
    };
    // Each case runs on Windows. The upkeep case still reads as the collector's own work there, so
    // the Key field, not the platform, decides it.
    for (const auto& c : cases) {
        // Uses id 4663 with the default category. The object and the outcome alone pick the vault
        // sentences, and the lowercase "/srv/vault/x" falls through to the ordinary protected-item
        // sentence.
        const Story s = build({row("4663", c.details)}, on(Platform::Windows));
        ASSERT_EQ(s.items.size(), 1u);
        // A vault sentence is left whole by the object rule; only the 150 limit applies.
        EXPECT_EQ(s.items[0].text, cut150(c.text)) << c.details;
        EXPECT_EQ(s.items[0].icon, icon_text(c.icon, Platform::Windows));
        EXPECT_EQ(s.items[0].color, c.color);
    }
}

// Objects longer than 50 code points are shown as "..." plus their last 47 code points. Objects of
// exactly 50 code points stay whole.
TEST(StoryObjectRule, LongObjectsKeepTheirLast47Characters) {
    const std::string path80 =
        "/home/alice/Documents/projects/2025/quarterly-reports/final/budget_review_v3.xls";
    // 80 characters, so the object rule must cut it.
    ASSERT_EQ(path80.size(), 80u);
    const std::string tail = "...25/quarterly-reports/final/budget_review_v3.xls";
    // The tail is "..." plus the last 47 of the 80 characters, 50 in all. Both the plain and the
    // failed sentence embed it.
    ASSERT_EQ(tail.size(), 50u);

    // Exactly at the 50 limit, so it must appear whole with no "...".
    const std::string exactly50(50, 'x');
    // "/daten/" is 7 code points, plus 20 a's, 3 non-ASCII letters and 30 b's, 60 in all. Keeping
    // the last 47 leaves 14 a's, the 3 letters and the 30 b's, so the cut counts code points, not
    // bytes.
    const std::string umlauts = "/daten/" + std::string(20, 'a') + "\u00e4\u00f6\u00fc" +
                                std::string(30, 'b');  // 60 code points, 63 bytes

    struct Case {
        std::string object;
        std::string outcome;
        std::string text;
    } cases[] = {
        {path80, "", "Access to protected item '" + tail + "' by alice."},
        {path80, " | Outcome: Failure", "Failed access to '" + tail + "' by alice."},
        {exactly50, "", "Access to protected item '" + exactly50 + "' by alice."},
        {umlauts, "",
         "Access to protected item '..." + std::string(14, 'a') + "\u00e4\u00f6\u00fc" +
             std::string(30, 'b') + "' by alice."},
    };
    for (const auto& c : cases) {
        // The details join the object, the fixed user alice, and an optional " | Outcome: Failure"
        // suffix that selects the failed form.
        const Story s = build({row("4663", "Object: " + c.object + " | User: alice" + c.outcome)});
        ASSERT_EQ(s.items.size(), 1u);
        EXPECT_EQ(s.items[0].text, c.text) << c.object;
    }
}

// --- shortening and signatures ----------------------------------------------------------

TEST(StoryShortening, LongSentenceIsCutAndItsSignatureUsesTheCut) {
    // A 200-character category makes the fallback "<category> event (4688)." sentence longer than
    // the 150 limit.
    const std::string category(200, 'C');
    // The untruncated fallback sentence. Its signature must not hide the shortened item.
    const std::string full = category + " event (4688).";
    // The first 150 characters plus "...", 153 characters in all, as checked below.
    const std::string cut = full.substr(0, 150) + "...";

    const Story s = build({row("4688", "User: alice", "2025-01-06 09:00:00", category)});
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].text, cut);
    EXPECT_EQ(s.items[0].text.size(), 153u);

    // Hiding works on the cut sentence, not on the full one.
    EXPECT_EQ(build({row("4688", "User: alice", "2025-01-06 09:00:00", category)},
                    hiding({story_signature("4688", cut)}))
                  .items.size(),
              0u);
    // Hiding the full, uncut sentence's signature leaves the item visible, so stored signatures
    // must be taken from what the story shows.
    EXPECT_EQ(build({row("4688", "User: alice", "2025-01-06 09:00:00", category)},
                    hiding({story_signature("4688", full)}))
                  .items.size(),
              1u);
}

// The carriage return inside the name and the trailing control byte are dropped and the letters
// around them joined. The name is not cut at the control character.
TEST(StoryShortening, ControlCharactersAreRemoved) {
    const Story s = build({row("4624", "User: ali\rce\x01")});
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].text, "User alice logged in.");
}

// --- dates and times --------------------------------------------------------------------

TEST(StoryDates, HeadingsAndTimes) {
    // Each timestamp with its expected day heading and HH:MM time. Valid stamps get a weekday
    // heading and drop the seconds; anything else becomes its own heading with an empty time.
    struct Case {
        std::string ts;
        std::string date;
        std::string time;
    } cases[] = {
        {"2025-01-06 09:15:42", "Monday, January 06, 2025", "09:15"},
        {"2024-02-29 23:59:59", "Thursday, February 29, 2024", "23:59"},
        {"2025-12-28 00:00:00", "Sunday, December 28, 2025", "00:00"},
        {"2025-09-24 13:05:00", "Wednesday, September 24, 2025", "13:05"},
        // Not the store's form: the text is its own heading and there is no time.
        {"2025-01-06T09:15:42", "2025-01-06T09:15:42", ""},
        {"2025-02-30 10:00:00", "2025-02-30 10:00:00", ""},
        {"2025-01-06 9:15:42", "2025-01-06 9:15:42", ""},
        {"garbage", "garbage", ""},
        {"", "", ""},
    };
    // The two helpers and the built item must agree, so the story uses these same functions for
    // its headings and times.
    for (const auto& c : cases) {
        EXPECT_EQ(story_date_text(c.ts), c.date) << c.ts;
        EXPECT_EQ(story_time_text(c.ts), c.time) << c.ts;
        const Story s = build({row("4624", "User: alice", c.ts)});
        ASSERT_EQ(s.items.size(), 1u);
        EXPECT_EQ(s.items[0].date, c.date) << c.ts;
        EXPECT_EQ(s.items[0].time, c.time) << c.ts;
    }
}

// A row whose timestamp is not in the store's form gets its raw text as its heading. That splits
// it from its neighbours, even though all three carry the same sentence.
TEST(StoryDates, MalformedTimestampIsAHeadingOfItsOwn) {
    const Story s = build({row("4624", "User: alice", "2025-01-06 09:00:00"),
                           row("4624", "User: alice", "2025-01-06 9:30"),
                           row("4624", "User: alice", "2025-01-06 10:00:00")});
    // Three items, not one fold: the malformed middle row has another heading, and the outer two
    // are not adjacent, so they cannot fold.
    ASSERT_EQ(s.items.size(), 3u);
    EXPECT_EQ(s.items[1].date, "2025-01-06 9:30");
    EXPECT_EQ(s.items[1].time, "");
    // The valid rows on either side share the same day heading, so one odd row does not disturb
    // the others' dates.
    EXPECT_EQ(s.items[0].date, s.items[2].date);
}

// --- grouping ---------------------------------------------------------------------------

TEST(StoryGrouping, Cases) {
    // Logon rows of alice and bob that differ only in time. Each case below combines them to show
    // when adjacent rows fold.
    const auto alice = [](std::string ts) {
        return row("4624", "User: alice | Exe: /usr/sbin/sshd", ts);
    };
    const auto bob = [](std::string ts) {
        return row("4624", "User: bob | Exe: /usr/sbin/sshd", ts);
    };
    // Each case gives its rows, options and the expected "sentence xN" list from texts().
    struct Case {
        std::string name;
        std::vector<StoryRow> rows;
        // An empty brace means the default Options: Linux, system shown, nothing hidden.
        Options options;
        // The item list expected in order. Folding joins only neighbours with the same sentence on
        // the same day; rows hidden or filtered are dropped first, so the rows around them can
        // join.
        std::vector<std::string> expected;
    } cases[] = {
        {"three logons fold",
         {alice("2025-01-06 09:00:00"), alice("2025-01-06 09:05:00"), alice("2025-01-06 17:00:00")},
         {},
         {"User alice logged in. x3"}},
        {"alice bob alice stay apart",
         {alice("2025-01-06 09:00:00"), bob("2025-01-06 09:05:00"), alice("2025-01-06 09:10:00")},
         {},
         {"User alice logged in. x1", "User bob logged in. x1", "User alice logged in. x1"}},
        {"same sentence on two days",
         {alice("2025-01-06 23:59:59"), alice("2025-01-07 00:00:00")},
         {},
         {"User alice logged in. x1", "User alice logged in. x1"}},
        {"a hidden event between two identical ones",
         {alice("2025-01-06 09:00:00"), bob("2025-01-06 09:05:00"), alice("2025-01-06 09:10:00")},
         hiding({"4624:User bob logged in."}),
         {"User alice logged in. x2"}},
        {"a filtered event between two identical ones",
         {alice("2025-01-06 09:00:00"),
          row("0", "User: alice | Exe: /usr/sbin/sshd", "2025-01-06 09:01:00", "CRED_ACQ"),
          alice("2025-01-06 09:10:00")},
         unticked(),
         {"User alice logged in. x2"}},
        {"one stick's events stay apart once they name the device",
         {row("2003", "Device: USB Mass Storage | InstanceID: 2-1", "2025-01-06 10:00:00"),
          row("2003", "Device: Removable Disk (sdb) | InstanceID: sdb", "2025-01-06 10:00:01"),
          row("2100", "Device: USB Device | InstanceID: 2-1 | Action: Disconnected",
              "2025-01-06 10:30:00")},
         {},
         {"USB Mass Storage 2-1 attached. x1", "Removable Disk (sdb) sdb attached. x1",
          "USB Device 2-1 disconnected. x1"}},
        {"different ids with one sentence fold",
         {row("2003", "InstanceID: 2-1", "2025-01-06 10:00:00"),
          row("2100", "Action: Disconnected", "2025-01-06 10:30:00")},
         {},
         {"USB/Driver event detected. x2"}},
        {"hiding by the first id only brings the second back",
         {row("2003", "InstanceID: 2-1", "2025-01-06 10:00:00"),
          row("2100", "Action: Disconnected", "2025-01-06 10:30:00")},
         hiding({"2003:USB/Driver event detected."}),
         {"USB/Driver event detected. x1"}},
    };
    // Each case builds its own story, so no case can affect another.
    for (const auto& c : cases) {
        const Story s = build(c.rows, c.options);
        EXPECT_EQ(texts(s), c.expected) << c.name;
    }
}

// Two ids with one shared generic sentence fold into one item. Its signature carries the first
// row's id 2003, so hiding it by that signature matches the folded item's start.
TEST(StoryGrouping, SignatureOfAFoldedItemTakesTheFirstId) {
    const Story s = build({row("2003", "InstanceID: 2-1", "2025-01-06 10:00:00"),
                           row("2100", "InstanceID: 2-1", "2025-01-06 10:30:00")});
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(story_signature(s.items[0]), "2003:USB/Driver event detected.");
}

// Bob's hidden row sits between alice's rows. Once it is removed, the three alice rows fold, and
// the item keeps the first row's time.
TEST(StoryGrouping, ItemKeepsTheFirstTimeAndItsRowsInOrder) {
    const Story s = build({row("4624", "User: alice", "2025-01-06 09:00:00"),
                           row("4624", "User: bob", "2025-01-06 09:01:00"),
                           row("4624", "User: alice", "2025-01-06 09:05:00"),
                           row("4624", "User: alice", "2025-01-06 17:00:00")},
                          hiding({"4624:User bob logged in."}));
    // Only alice's rows remain, in one item.
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].time, "09:00");
    // Three, not four: the hidden row of bob is not counted.
    EXPECT_EQ(s.items[0].count, 3u);
    std::vector<std::string> stamps;
    // raw_events yields the item's own rows in stored order, without the hidden one, so the detail
    // popup shows only what the item counted.
    for (const auto& r : s.raw_events(s.items[0])) stamps.push_back(r.timestamp);
    EXPECT_THAT(stamps,
                ElementsAre("2025-01-06 09:00:00", "2025-01-06 09:05:00", "2025-01-06 17:00:00"));
}

// With the box unticked, the CRED_DISP row is filtered out. Every other row must belong to exactly
// one item, and each item's rows must come in order.
TEST(StoryGrouping, RowsOfEveryItemAreItsOwn) {
    const Story s = build({row("4624", "User: alice", "2025-01-06 09:00:00"),
                           row("4625", "User: bob | Outcome: Failure", "2025-01-06 09:01:00"),
                           row("4625", "User: bob | Outcome: Failure", "2025-01-06 09:02:00"),
                           row("0", "User: alice", "2025-01-06 09:03:00", "CRED_DISP"),
                           row("4647", "User: alice", "2025-01-06 09:04:00")},
                          unticked());
    // The two failed logons of bob fold, giving alice's logon, bob's failures x2 and alice's
    // logoff.
    ASSERT_EQ(s.items.size(), 3u);
    std::vector<std::string> ids;
    for (const auto& item : s.items)
        for (const auto& r : s.raw_events(item))
            ids.push_back(r.event_id + "@" + r.timestamp.substr(11));
    // The filtered row "0@09:03:00" is missing, so filtered rows belong to no item.
    EXPECT_THAT(ids,
                ElementsAre("4624@09:00:00", "4625@09:01:00", "4625@09:02:00", "4647@09:04:00"));
}

// --- the system filter ------------------------------------------------------------------

TEST(StorySystemFilter, Cases) {
    // Each case is one row with its platform and whether it survives with the system box unticked.
    // With the box ticked, every row must always survive.
    struct Case {
        std::string name;
        Platform platform;
        // A single row built with row(), so the case can set its id, details, timestamp and
        // category.
        StoryRow row;
        // Whether the row stays with the system box unticked. The cases show that any failure is
        // kept, and an account that appears only as TargetUserName is still looked up.
        bool kept_unticked;
    } cases[] = {
        {"system account success", Platform::Linux, row("4624", "User: daemon | Exe: /x"), false},
        {"system account failure by outcome", Platform::Linux,
         row("4624", "User: daemon | Exe: /x | Outcome: Failure"), true},
        {"system account logon failure 4625", Platform::Linux, row("4625", "User: www-data"), true},
        {"system account as target user", Platform::Linux, row("4624", "TargetUserName: lp"),
         false},
        {"ordinary user", Platform::Linux, row("4624", "User: alice | Exe: /x"), true},
        {"root is no system account", Platform::Linux, row("4624", "User: root | Exe: /bin/su"),
         true},
        {"CRED_ACQ", Platform::Linux,
         row("0", "User: alice | Exe: /usr/sbin/sshd", "2025-01-06 09:00:00", "CRED_ACQ"), false},
        {"CRED_DISP", Platform::Linux,
         row("0", "User: alice | Exe: /usr/sbin/sshd", "2025-01-06 09:00:00", "CRED_DISP"), false},
        {"CRED_ACQ failure", Platform::Linux,
         row("0", "User: alice | Exe: /usr/sbin/sshd | Outcome: Failure", "2025-01-06 09:00:00",
             "CRED_ACQ"),
         true},
        {"category is matched exactly", Platform::Linux,
         row("0", "User: alice", "2025-01-06 09:00:00", "cred_acq"), true},
        {"root cron on Linux", Platform::Linux, row("4624", "User: root | Exe: /usr/sbin/cron"),
         false},
        {"root cron on Windows", Platform::Windows, row("4624", "User: root | Exe: /usr/sbin/cron"),
         true},
        {"root anacron", Platform::Linux, row("4647", "User: root | Exe: /usr/sbin/anacron"),
         false},
        {"root cron failure", Platform::Linux, row("4625", "User: root | Exe: /usr/sbin/cron"),
         true},
        {"cron of another user", Platform::Linux, row("4624", "User: alice | Exe: /usr/sbin/cron"),
         true},
        {"root without exe", Platform::Linux, row("4624", "User: root"), true},
        // The kernel marked the collector's own move into the vault.
        {"collector's vault upkeep", Platform::Linux, row("4663", UPKEEP), false},
        {"collector's failed vault write", Platform::Linux,
         row("4663", std::string(UPKEEP) + " | Outcome: Failure"), true},
        {"the vault watch's key", Platform::Linux,
         row("4663",
             "Syscall: renameat2 | Exe: /usr/bin/mv | User: root | Object: /x | Key: "
             "vault_watch"),
         true},
        // A cleared audit log stays, whoever cleared it.
        {"audit log cleared by a system account", Platform::Windows, row("1102", "User: daemon"),
         true},
    };
    for (const auto& c : cases) {
        // Ticked, nothing is filtered, so every case yields one item whatever its account or
        // platform.
        EXPECT_EQ(build({c.row}, on(c.platform)).items.size(), 1u) << c.name;
        // Unticked, only rows marked kept_unticked remain. Root's cron rows show that the outcome
        // depends on the platform: they are dropped on Linux and kept on Windows.
        EXPECT_EQ(build({c.row}, unticked(c.platform)).items.size(), c.kept_unticked ? 1u : 0u)
            << c.name;
    }
}

// Checks that the account lookup is asked once per distinct name in a load, and not at all when
// system activity is shown.
TEST(StorySystemFilter, AccountLookupIsCachedPerLoad) {
    // Counts how often the lookup is asked about each name.
    std::map<std::string, int> asked;
    StoryOptions opts;
    opts.show_system = false;
    // Counts each question and calls only "daemon" a system account, so each daemon row is
    // filtered.
    opts.is_system_account = [&](const std::string& u) {
        ++asked[u];
        return u == "daemon";
    };
    std::vector<StoryRow> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back(row("4624", std::string("User: ") + (i % 3 ? "alice" : "daemon")));
    // Called directly, not through build, so this test's counting lookup is the one in use.
    const Story s = build_story(rows, opts);
    // With the daemon rows removed, all 666 alice rows are neighbours and fold into one item.
    EXPECT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].count, 666u);
    // Each name is asked exactly once across 1000 rows, so the builder keeps its answers for the
    // rest of the load.
    EXPECT_EQ(asked, (std::map<std::string, int>{{"alice", 1}, {"daemon", 1}}));

    // The box ticked asks nothing at all.
    asked.clear();
    // Ticked: no row is filtered, so the lookup must never run.
    opts.show_system = true;
    build_story(rows, opts);
    EXPECT_TRUE(asked.empty());
}

// --- hidden set -------------------------------------------------------------------------

TEST(StoryHiddenSet, StoredForms) {
    // No stored value, an empty string and an empty JSON array all mean nothing is hidden.
    EXPECT_TRUE(parse_hidden_filters(std::nullopt).empty());
    EXPECT_TRUE(parse_hidden_filters(std::string()).empty());
    EXPECT_TRUE(parse_hidden_filters(std::string("[]")).empty());
    // A JSON array of strings becomes the set of signatures to hide.
    EXPECT_EQ(parse_hidden_filters(
                  std::string(R"(["4624:User alice logged in.", "0:CRED_ACQ event (0)."])")),
              (std::set<std::string>{"4624:User alice logged in.", "0:CRED_ACQ event (0)."}));
    // Other writers may use any valid JSON layout and escapes.
    EXPECT_EQ(parse_hidden_filters(std::string("[\"4624:User j\\u00f6rg logged in.\"]")),
              (std::set<std::string>{"4624:User j\u00f6rg logged in."}));

    // The empty set is written as "[]".
    EXPECT_EQ(hidden_filters_json({}), "[]");
    // Strings come out in sorted order, separated by ", ", so the stored text does not depend on
    // the order the set was given in.
    EXPECT_EQ(hidden_filters_json({"b:2", "a:1"}), R"(["a:1", "b:2"])");
    EXPECT_EQ(hidden_filters_json({"4624:User j\u00f6rg logged in."}),
              "[\"4624:User j\\u00f6rg logged in.\"]");
    // A quote and a backslash inside a signature must survive the write and the read unchanged.
    const std::set<std::string> round = {"4663:Access to protected item '\"q\"' by a.", "x:\\back"};
    EXPECT_EQ(parse_hidden_filters(hidden_filters_json(round)), round);
}

TEST(StoryHiddenSet, InvalidValuesAreRejected) {
    // A plain word, an object, an array of numbers, a bare string and an unterminated array. Each
    // must throw JsonListError, not come back as an empty or partial set.
    for (const std::string bad : {"not json", "{\"a\": 1}", "[1, 2]", "\"4624:x\"", "[\"a\""}) {
        EXPECT_THROW(parse_hidden_filters(bad), JsonListError) << bad;
    }
}

// --- detail popup texts -----------------------------------------------------------------

TEST(StoryDetail, SingleEvent) {
    // A single-row item opens the single-event popup with the row's own timestamp, id and
    // category.
    const Story s = build(
        {row("4624", "User: alice | Exe: /usr/sbin/sshd", "2025-01-06 09:15:42", "Logon Success")});
    // story_detail needs both the story and the item, because the item's rows are held by the
    // story.
    const StoryDetail d = story_detail(s, s.items[0]);
    EXPECT_EQ(d.title, "Event Details");
    EXPECT_THAT(d.header,
                ElementsAre(std::pair<std::string, std::string>{"Timestamp", "2025-01-06 09:15:42"},
                            std::pair<std::string, std::string>{"Event ID", "4624"},
                            std::pair<std::string, std::string>{"Category", "Logon Success"}));
    // A single event shows its details exactly as stored, with no line splitting.
    EXPECT_EQ(d.details, "User: alice | Exe: /usr/sbin/sshd");
}

// Three alice rows fold, the middle one having comma-separated fields, so the grouped popup is
// used.
TEST(StoryDetail, GroupedEvents) {
    const Story s = build(
        {row("4624", "User: alice | Exe: /usr/sbin/sshd", "2025-01-06 09:00:00"),
         row("4624", "User: alice | TargetUserName=alice, LogonType=2", "2025-01-06 09:05:00"),
         row("4624", "User: alice", "2025-01-06 17:00:00")});
    ASSERT_EQ(s.items.size(), 1u);
    const StoryDetail d = story_detail(s, s.items[0]);
    // The title carries the item's count.
    EXPECT_EQ(d.title, "Grouped Events (3)");
    EXPECT_THAT(
        d.header,
        ElementsAre(std::pair<std::string, std::string>{"Event Summary", "User alice logged in."},
                    std::pair<std::string, std::string>{"Occurrence Count", "3"},
                    std::pair<std::string, std::string>{"Date", "Monday, January 06, 2025"}));
    // The 40-dash rule that closes every event in a grouped popup, including the last one.
    const std::string rule(40, '-');
    // Each event is a "[timestamp] Event ID: id" line, then its details with every "|" replaced by
    // a newline, keeping the spaces around it. A ", " is also replaced by a newline, as in the
    // second event.
    EXPECT_EQ(d.details,
              "[2025-01-06 09:00:00] Event ID: 4624\nUser: alice \n Exe: /usr/sbin/sshd\n" + rule +
                  "\n[2025-01-06 09:05:00] Event ID: 4624\nUser: alice \n "
                  "TargetUserName=alice\nLogonType=2\n" +
                  rule + "\n[2025-01-06 17:00:00] Event ID: 4624\nUser: alice\n" + rule + "\n");
}

// A value's own separators stay escaped in the popup, one field a line; the rest is shown as
// the log gave it.
TEST(StoryDetail, EscapedValuesKeepTheirSeparatorsVisible) {
    // The escapes %7C, %3A, %2C and %0A stand for "|", ":", "," and a newline inside one value.
    // The real "|" before Exe still separates fields.
    const std::string stored =
        "User: x %7C By%3A alice%2C bob%0AUser%3A root | Exe: /usr/sbin/sshd";
    const Story one = build({row("4625", stored, "2025-01-06 09:00:00", "Logon Failed")});
    // The sentence decodes every escape, including the "|" and the newline, inside the user name.
    EXPECT_EQ(one.items[0].text, "User x | By: alice, bob\nUser: root failed to log in.");
    // The popup decodes ":" and "," but keeps %7C and %0A, so a value's own separator and newline
    // cannot pass for a field break.
    EXPECT_EQ(story_detail(one, one.items[0]).details,
              "User: x %7C By: alice, bob%0AUser: root | Exe: /usr/sbin/sshd");
    const Story two = build({row("4625", stored, "2025-01-06 09:00:00", "Logon Failed"),
                             row("4625", stored, "2025-01-06 09:01:00", "Logon Failed")});
    ASSERT_EQ(two.items.size(), 1u);
    const std::string rule(40, '-');
    // In the grouped form, only the real "|" becomes a line break. The escaped ones stay inline,
    // as in the single view.
    const std::string event = "\nUser: x %7C By: alice, bob%0AUser: root \n Exe: /usr/sbin/sshd\n";
    EXPECT_EQ(story_detail(two, two.items[0]).details,
              "[2025-01-06 09:00:00] Event ID: 4625" + event + rule +
                  "\n[2025-01-06 09:01:00] Event ID: 4625" + event + rule + "\n");
}

// --- the query --------------------------------------------------------------------------

TEST(StoryQuery, BoundsAreIncludedAndRowsComeOldestFirst) {
    // Writes rows to a real store file in a temporary directory and reads them back through the
    // story query.
    test::TempDir dir;
    const Store store(dir.file("velk_audit.db"));
    // The table must exist before log_event can write to it.
    store.init_db();
    // Logs one Logon Success row from LinuxAudit. The id is also put into the details, so each row
    // can be told apart after the read.
    const auto ev = [&](const char* ts, const char* id) {
        EventRecord r;
        r.event_id = id;
        r.timestamp = ts;
        r.source = "LinuxAudit";
        r.category = "Logon Success";
        r.details = std::string("User: alice | n: ") + id;
        r.hash = "";
        store.log_event(r);
    };
    ev("2025-01-08 12:00:00", "3");
    // One second before the lower bound: must be left out.
    ev("2025-01-05 23:59:59", "before");
    // Exactly the lower bound: must be included, so the bound is inclusive.
    ev("2025-01-06 00:00:00", "1");
    // Exactly the upper bound: also included.
    ev("2025-01-12 23:59:59", "5");
    ev("2025-01-08 12:00:00", "4");  // same second: stored order
    // One second past the upper bound: left out.
    ev("2025-01-13 00:00:00", "after");
    ev("2025-01-07 08:00:00", "2");
    // Only a timestamp is set. The other fields stay default, so the query must handle a row
    // without id, category or details.
    EventRecord nulls;
    nulls.timestamp = "2025-01-09 10:00:00";
    store.log_event(nulls);

    const auto rows =
        fetch_story_rows(store.path(), {"2025-01-06 00:00:00", "2025-01-12 23:59:59"});
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.event_id);
    // Rows come oldest first, and the two rows sharing 12:00:00 keep their insert order. The
    // nearly empty row falls between "4" and "5" by its timestamp.
    EXPECT_THAT(ids, ElementsAre("1", "2", "3", "4", "", "5"));
    EXPECT_EQ(rows[4].category, "");
    EXPECT_EQ(rows[4].details, "");
    // Details and category come back exactly as written.
    EXPECT_EQ(rows[0].details, "User: alice | n: 1");
    EXPECT_EQ(rows[0].category, "Logon Success");

    // A row of NULLs still becomes an entry (with empty texts), nothing fails.
    const Story s = build(rows);
    // All six rows are kept in the story, including the nearly empty one.
    EXPECT_EQ(s.row_count(), 6u);

    // The load that streams the query gives the same story as the rows taken whole.
    std::size_t fetched = 0;
    // load_story runs the same query but builds while the rows arrive, and reports through the
    // pointer how many rows it read.
    const Story streamed = load_story(store.path(), {"2025-01-06 00:00:00", "2025-01-12 23:59:59"},
                                      StoryOptions{}, &fetched);
    // Six rows read, the same six that fetch_story_rows returned.
    EXPECT_EQ(fetched, 6u);
    EXPECT_EQ(texts(streamed), texts(s));
    ASSERT_EQ(streamed.row_count(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Each row stored in the streamed story matches the fetched one field by field, in the
        // same order.
        EXPECT_EQ(streamed.row(i).timestamp, rows[i].timestamp);
        EXPECT_EQ(streamed.row(i).event_id, rows[i].event_id);
        EXPECT_EQ(streamed.row(i).category, rows[i].category);
        EXPECT_EQ(streamed.row(i).details, rows[i].details);
    }
    // A database in a directory that does not exist cannot be opened, and this surfaces as
    // StoreError.
    EXPECT_THROW(load_story(dir.file("none/velk_audit.db"), {"a", "b"}, StoryOptions{}),
                 StoreError);
}

// The items' texts live in the story: they stay valid when the story is handed on, and a long
// details text comes back whole.
TEST(StoryStorage, ItemsAndRowsSurviveAMove) {
    // A details text of over 400000 characters, to check that long stored text is kept whole and
    // not shortened like sentences.
    const std::string huge = "User: alice | Exe: /usr/bin/cat | Data: " + std::string(400000, 'x');
    std::vector<StoryRow> rows;
    // 3000 rows over three days: i / 1000 gives days 06, 07 and 08. The user cycles by 7 and the
    // object by 11, so no two neighbouring rows share a sentence.
    for (int i = 0; i < 3000; ++i)
        rows.push_back(
            row("4663",
                "User: u" + std::to_string(i % 7) + " | Object: /srv/f" + std::to_string(i % 11),
                "2025-01-0" + std::to_string(6 + i / 1000) + " 09:00:00"));
    // The last row is a logon on the 9th that carries the huge details.
    rows.push_back(row("4624", huge, "2025-01-09 10:00:00"));
    // A reference result, built separately, to compare against after the move.
    const auto want = texts(build(rows));
    Story moved;
    {
        // The story is built and moved out inside a scope, so the original is destroyed before
        // anything is read.
        Story s = build(rows);
        moved = std::move(s);
    }
    // Every item read through the moved story must still give the same texts.
    EXPECT_EQ(texts(moved), want);
    EXPECT_EQ(moved.items.back().text, "User alice logged in.");
    EXPECT_EQ(moved.items.back().date, "Thursday, January 09, 2025");
    EXPECT_EQ(moved.items.back().time, "10:00");
    // The item keeps the first row's id as first_event_id.
    EXPECT_EQ(moved.items.back().first_event_id, "4624");
    // Reading the huge row back through the moved story gives its full details unchanged.
    EXPECT_EQ(moved.raw_events(moved.items.back()).at(0).details, huge);
    // Rows can also be reached by index, for example row 1500, after the move.
    EXPECT_EQ(moved.row(1500).details, rows[1500].details);
}

// The storyline reads fields by the lenient rule; its own reader agrees with the shared one.
TEST(StorySentence, FieldsAsTheLenientRuleReadsThem) {
    // Each pair is a details text and the sentence the builder must give. The trailing notes name
    // the lenient rule each case tests.
    const std::pair<const char*, const char*> cases[] = {
        {"User: a | User: b", "User b logged in."},                      // a later key wins
        {"  User  :  carol  |Exe:/bin/login", "User carol logged in."},  // trimmed
        {"User=dave, Exe=/bin/x", "User dave logged in."},               // no "|": split at ","
        {"User: e=f | x", "User e=f logged in."},                        // ":" before "="
        {"TargetUserName=g | User: ", "User g logged in."},              // empty User falls back
        {"User: h, Exe: /bin/login | Outcome: x", "User h, Exe: /bin/login logged in."},
        {"User:", "User Unknown User logged in."},
    };
    // Each case is checked twice: against the literal sentence, and against a sentence built from
    // fields_from_details_lenient. The two readers must agree.
    for (const auto& [details, want] : cases) {
        const auto fields = fields_from_details_lenient(details);
        const Story s = build({row("4624", details)});
        ASSERT_EQ(s.items.size(), 1u) << details;
        EXPECT_EQ(s.items[0].text, want) << details;
        // Uses the User field unless it is missing or empty, then TargetUserName, then "Unknown
        // User", the same order the builder uses.
        const auto user = fields.contains("User") && !fields.at("User").empty()
                              ? fields.at("User")
                              : (fields.contains("TargetUserName") ? fields.at("TargetUserName")
                                                                   : "Unknown User");
        // "User h, Exe: /bin/login" shows that once "|" is present, a comma no longer splits
        // fields.
        EXPECT_EQ(std::string(s.items[0].text), "User " + user + " logged in.") << details;
    }
}

// Names from a log cannot turn the sentence around.
TEST(StorySentence, DirectionControlsOfLoggedNamesAreDropped) {
    // Direction-control characters in a user name or an object path are dropped, so the text they
    // surround reads in logged order.
    const Story s = build({row("4624", "User: \u202Etoor\u202C | Exe: /usr/sbin/sshd"),
                           row("4663", "User: bob | Object: /tmp/\u202Efdp.exe")});
    // Both rows survive as separate items, and only the control characters are removed.
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[0].text, "User toor logged in.");
    EXPECT_EQ(s.items[1].text, "Access to protected item '/tmp/fdp.exe' by bob.");
}

// A database file with no event table must raise StoreError, not give an empty result.
TEST(StoryQuery, MissingTableIsAStoreError) {
    test::TempDir dir;
    // The temporary Database creates the file and closes it at once, leaving an empty database.
    SQLite::Database(dir.file("empty.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The time range here is arbitrary, because the query fails before any range is used.
    EXPECT_THROW(fetch_story_rows(dir.file("empty.db"), {"a", "b"}), StoreError);
}

// Pages hold 50 items each and the count rounds up: 50 items give one page, 51 give two, 101 give
// three. An empty story has no pages.
TEST(StoryPages, Count) {
    EXPECT_EQ(story_page_count(0), 0u);
    EXPECT_EQ(story_page_count(1), 1u);
    EXPECT_EQ(story_page_count(50), 1u);
    EXPECT_EQ(story_page_count(51), 2u);
    EXPECT_EQ(story_page_count(101), 3u);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// --- the first page before the rest -----------------------------------------------------

// Everything a page shows of an item, and the rows behind it.
std::string item_dump(const Story& s, const StoryItem& i) {
    // Writes out every field a page shows, plus first_row, so two items are equal only if all of
    // these match.
    std::string out = std::string(i.date) + "|" + std::string(i.time) + "|" + std::string(i.icon) +
                      "|" + std::string(i.color) + "|" + std::string(i.text) + "|" +
                      story_signature(i) + "|" + std::to_string(i.count) + "|" +
                      std::to_string(i.first_row);
    // Adds each of the item's rows on an indented line, so differences in which rows an item owns
    // show up too.
    for (const auto& r : s.raw_events(i))
        out += "\n  " + r.timestamp + " " + r.event_id + " " + r.category + " " + r.details;
    return out;
}

// Dumps the first n items, or all of them if the story has fewer.
std::vector<std::string> page_dump(const Story& s, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < std::min(n, s.items.size()); ++k)
        out.push_back(item_dump(s, s.items[k]));
    return out;
}

// `n` logons of distinct users from `first`, a minute apart on the day `day`.
void logons(std::vector<StoryRow>& rows, int first, int n, const std::string& day = "2025-01-07") {
    // Each i gives a distinct user and the stamp " HH:MM:00", with the hour i / 60 % 24 and the
    // minute i % 60. For example, i = 100 gives " 01:40:00". Distinct users never fold.
    for (int i = first; i < first + n; ++i) {
        char ts[32];
        // The stamp starts with a space, so it joins `day` into the store's "YYYY-MM-DD HH:MM:SS"
        // form.
        std::snprintf(ts, sizeof ts, " %02d:%02d:00", i / 60 % 24, i % 60);
        rows.push_back(row("4624", "User: user" + std::to_string(i), day + ts));
    }
}

// A scope of rows fed to StoryBuilder. The first page handed over early must equal the first page
// of a full build.
struct FirstPageCase {
    // The case's name, printed with any failure.
    const char* what;
    std::vector<StoryRow> rows;
    Options options;
    bool called;  // the scope has more than one page
};

// Each case puts the end of page 1 in a different place: a plain count, a long fold, hidden rows,
// the system filter, a day change, or no second page at all.
std::vector<FirstPageCase> first_page_cases() {
    std::vector<FirstPageCase> cases;
    {
        // 101 distinct logons give 101 entries, so page 1 closes when the 51st row begins entry
        // 51.
        FirstPageCase c{"101 entries, none folded", {}, {}, true};
        logons(c.rows, 0, 101);
        cases.push_back(std::move(c));
    }
    {
        // The 50th entry folds 30 events: page 1 is known only when the 51st begins.
        FirstPageCase c{"the 50th entry folds across the rows after it", {}, {}, true};
        // 49 distinct logons, then 30 identical alice rows that fold into entry 50, then 10 more.
        // The first page can only be given once user100's row arrives.
        logons(c.rows, 0, 49);
        for (int k = 0; k < 30; ++k)
            c.rows.push_back(row("4624", "User: alice", "2025-01-07 20:00:00"));
        logons(c.rows, 100, 10);
        cases.push_back(std::move(c));
    }
    {
        // Hidden events inside the 50th entry's run do not end it; hidden ones after it begin
        // nothing, so the 51st entry comes later than the 51st distinct sentence.
        FirstPageCase c{"hidden signatures inside and after the 50th entry", {}, {}, true};
        // Hides one of the first 50 users, bob's logoffs and user200's logon.
        c.options.hidden = {"4624:User user7 logged in.", "4647:User bob logged off.",
                            "4624:User user200 logged in."};
        // With user7 hidden, these 50 rows give 49 entries.
        logons(c.rows, 0, 50);  // user7 hidden: 49 entries
        // Alice and a hidden bob alternate. With bob removed, alice's five rows fold into entry
        // 50.
        for (int k = 0; k < 5; ++k) {
            c.rows.push_back(row("4624", "User: alice", "2025-01-07 21:00:00"));
            c.rows.push_back(row("4647", "User: bob", "2025-01-07 21:00:00"));
        }
        logons(c.rows, 200, 1);  // hidden
        // The hidden user200 row between them does not break the run, so this alice row still
        // joins entry 50. Entry 51 starts only with user300.
        c.rows.push_back(row("4624", "User: alice", "2025-01-07 21:01:00"));
        logons(c.rows, 300, 20);
        cases.push_back(std::move(c));
    }
    {
        // Unticked: routine system activity drops out and lets entries of a person fold.
        FirstPageCase c{"system filter unticked", {}, unticked(), true};
        // Each user appears twice, with a daemon logon and root's cron credential row after each.
        // Unticked, those rows drop out, so each user's two logons fold, giving 70 entries.
        for (int i = 0; i < 140; ++i) {
            c.rows.push_back(
                row("4624", "User: user" + std::to_string(i / 2), "2025-01-07 08:00:00"));
            c.rows.push_back(row("4624", "User: daemon", "2025-01-07 08:00:01"));
            c.rows.push_back(
                row("0", "User: root | Exe: /usr/sbin/cron", "2025-01-07 08:00:02", "CRED_ACQ"));
        }
        cases.push_back(std::move(c));
    }
    {
        // The 50th entry's sentence goes on into the next day: that begins the 51st entry.
        FirstPageCase c{"a fold ends at midnight", {}, {}, true};
        // 49 entries, then id 42 rows with no details across midnight. The two on the 7th fold
        // into entry 50, and the first one on the 8th begins entry 51.
        logons(c.rows, 0, 49);
        c.rows.push_back(row("42", "", "2025-01-07 23:59:58"));
        c.rows.push_back(row("42", "", "2025-01-07 23:59:59"));
        c.rows.push_back(row("42", "", "2025-01-08 00:00:00"));
        c.rows.push_back(row("42", "", "2025-01-08 00:00:01"));
        cases.push_back(std::move(c));
    }
    {
        // Exactly 50 entries: the four extra user49 rows fold into entry 50, so the first-page
        // callback must never fire.
        FirstPageCase c{"exactly 50 entries: page 1 is the whole story", {}, {}, false};
        logons(c.rows, 0, 50);
        for (int k = 0; k < 4; ++k)
            c.rows.push_back(row("4624", "User: user49", "2025-01-07 23:00:00"));
        cases.push_back(std::move(c));
    }
    return cases;
}

// Drives StoryBuilder row by row and checks three things: the final story equals a whole build,
// the early first page equals the whole build's first 50 items, and it arrives as the 51st entry
// begins.
TEST(StoryFirstPage, EqualsTheFirstPageOfTheWholeBuild) {
    for (auto& c : first_page_cases()) {
        // Each row carries its place in the scope, counted from 1.
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            c.rows[i].row_id = static_cast<std::int64_t>(i + 1);
        // The reference story, built from the same rows with row ids already set.
        const Story whole = build(c.rows, c.options);
        // Repeats build's conversion of Options, because this test drives the builder directly.
        StoryOptions opts;
        opts.platform = c.options.platform;
        opts.show_system = c.options.show_system;
        opts.is_system_account = [users = c.options.system_users](const std::string& u) {
            return users.contains(u);
        };
        opts.hidden = c.options.hidden;
        StoryBuilder builder(opts);
        int calls = 0;
        std::vector<std::string> first;
        std::size_t rows_then = 0;
        std::size_t added = 0;
        // The callback takes the page by value. It records how many rows had been added when it
        // ran, which shows that add() calls it during the row that opens entry 51.
        builder.on_first_page([&](Story page) {
            ++calls;
            rows_then = added;
            first = page_dump(page, page.items.size());
            // The page handed over early holds exactly one full page of items.
            EXPECT_EQ(page.items.size(), STORY_PER_PAGE) << c.what;
        });
        for (const auto& r : c.rows) {
            ++added;
            // add() takes the fields separately, with the row id that carries the row's place in
            // the scope.
            builder.add(r.timestamp, r.event_id, r.category, r.details, r.row_id);
        }
        // finish() ends the scope and returns the whole story, which must match the reference
        // build.
        const Story built = builder.finish();
        EXPECT_EQ(page_dump(built, built.items.size()), page_dump(whole, whole.items.size()))
            << c.what;
        // A scope that fits on one page never triggers the callback.
        if (!c.called) {
            EXPECT_EQ(calls, 0) << c.what;
            EXPECT_LE(whole.items.size(), STORY_PER_PAGE) << c.what;
            continue;
        }
        // The callback fires exactly once, even though many rows follow entry 51.
        ASSERT_EQ(calls, 1) << c.what;
        ASSERT_GT(whole.items.size(), STORY_PER_PAGE) << c.what;
        EXPECT_EQ(first, page_dump(whole, STORY_PER_PAGE)) << c.what;
        // Given as the first row of the 51st entry came in, not at the end of the scope.
        EXPECT_EQ(static_cast<std::int64_t>(rows_then),
                  whole.row(whole.items[STORY_PER_PAGE].first_row).row_id)
            << c.what;
        // The page arrived before the last row, not at the end of the scope.
        EXPECT_LT(rows_then, c.rows.size()) << c.what;
    }
}

// The first page of a load from the store, given while the rows come, equals the loaded one's.
TEST(StoryFirstPage, LoadGivesItWhileTheRowsCome) {
    // Writes a store whose loaded story spans more than one page, so the load hands over its first
    // page early.
    test::TempDir dir;
    const Store store(dir.file("velk_audit.db"));
    store.init_db();
    {
        auto batch = store.begin_batch();
        // 300 rows, one a minute: every third row is a logoff, and four rows in a row share a user
        // (i / 4). The rows fold within each user and give more than 50 entries.
        for (int i = 0; i < 300; ++i) {
            EventRecord r;
            r.event_id = i % 3 == 0 ? "4647" : "4624";
            char ts[32];
            std::snprintf(ts, sizeof ts, "2025-01-07 %02d:%02d:00", i / 60, i % 60);
            r.timestamp = ts;
            r.category = "Logon";
            r.details = "User: user" + std::to_string(i / 4);
            r.source = "LinuxAudit";
            r.hash = "";
            batch.add(r);
        }
        // The batch commits once, inside the scope, before the load reads the rows.
        batch.commit("test_batch", "1");
    }
    StoryOptions opts;
    // Hiding one logoff of user3 means the early page must already apply the hidden set.
    opts.hidden = {"4647:User user3 logged off."};
    std::vector<std::string> first;
    std::size_t checks = 0;
    StoryLoadHooks hooks;
    hooks.first_page = [&](Story page) { first = page_dump(page, page.items.size()); };
    hooks.check = [&] { ++checks; };
    std::size_t fetched = 0;
    // Loads with the hooks. The page given during the load must equal the loaded story's first
    // page.
    const Story whole = load_story(store.path(), {"2025-01-06 00:00:00", "2025-01-12 23:59:59"},
                                   opts, &fetched, hooks);
    EXPECT_EQ(fetched, 300u);
    ASSERT_GT(whole.items.size(), STORY_PER_PAGE);
    EXPECT_EQ(first, page_dump(whole, STORY_PER_PAGE));

    // A load told to stop stops with the hook's error, and gives nothing more.
    StoryLoadHooks stopping;
    // A check that always throws, as a stop request would. The load must end with this very
    // exception.
    stopping.check = [] { throw std::runtime_error("stopped"); };
    std::vector<Story> pages;
    stopping.first_page = [&](Story page) { pages.push_back(std::move(page)); };
    // Adds 5000 logons of distinct users on another day, enough that the load reaches entry 51
    // before it is stopped.
    auto batch = store.begin_batch();
    for (int i = 0; i < 5000; ++i) {
        EventRecord r;
        r.event_id = "4624";
        r.timestamp = "2025-01-08 10:00:00";
        r.category = "Logon";
        r.details = "User: many" + std::to_string(i);
        r.source = "LinuxAudit";
        r.hash = "";
        batch.add(r);
    }
    batch.commit("test_batch", "2");
    // Only the 8th is loaded, so just the 5000 new rows are read.
    EXPECT_THROW(load_story(store.path(), {"2025-01-08 00:00:00", "2025-01-08 23:59:59"}, opts,
                            nullptr, stopping),
                 std::runtime_error);
    EXPECT_EQ(pages.size(), 1u);  // page 1 was given before the 4096th row
}

TEST(StoryFirstPage, HeadCopiesItemsAndRowsThatOutliveTheStory) {
    std::vector<StoryRow> rows;
    logons(rows, 0, 3);
    // Four identical bob rows fold into one item between two sets of three distinct logons, giving
    // seven items that own ten rows.
    for (int k = 0; k < 4; ++k) rows.push_back(row("4663", "User: bob | Object: /etc/shadow"));
    logons(rows, 10, 3);
    std::vector<std::string> want;
    Story head;
    {
        const Story s = build(rows);
        want = page_dump(s, 4);
        // Takes the first four items: three logons and bob's folded item.
        head = s.head(4);
        // Asking for more items than exist gives the whole story, and asking for none gives an
        // empty one.
        EXPECT_EQ(page_dump(s.head(100), 100), page_dump(s, 100));
        EXPECT_TRUE(s.head(0).items.empty());
    }
    // The head is read after the story it came from is destroyed, so it must hold its own copy of
    // the items' data.
    EXPECT_EQ(page_dump(head, 100), want);
    EXPECT_EQ(head.row_count(), 7u);  // the rows of the four items and no more
}

}  // namespace
}  // namespace velk
