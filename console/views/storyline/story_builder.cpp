// SPDX-License-Identifier: Apache-2.0
#include "views/storyline/story_builder.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "detail_escape.h"
#include "details.h"
#include "event_ids.h"
#include "json_list.h"
#include "state_keys.h"
#include "store_reads.h"
#include "velk_db.h"
#include "view_helpers.h"

namespace velk {

namespace {

// Each icon has two texts: icon_text returns the first on Windows and the second on every other
// platform.
struct IconForms {
    std::string_view windows;
    std::string_view elsewhere;
};

// In the order of StoryIcon.
constexpr std::array<IconForms, 19> ICONS = {{
    {"\U0001F513", "[+]"},        // login
    {"\u26D4", "[X]"},            // fail
    {"\U0001F512", "[-]"},        // logoff
    {"\U0001F510", "[L]"},        // lock
    {"\U0001F513", "[U]"},        // unlock
    {"\U0001F50C", "[C]"},        // connect
    {"\U0001F552", "[T]"},        // time
    {"\U0001F5A5\uFE0F", "[S]"},  // system
    {"\u26A1", "[P]"},            // power
    {"\U0001F319", "[Z]"},        // sleep
    {"\u2600\uFE0F", "[W]"},      // wake
    {"\U0001F464", "[U]"},        // user
    {"\U0001F6A8", "[!]"},        // alert
    {"\u26A0\uFE0F", "[!]"},      // warn
    {"\U0001F4C1", "[F]"},        // file
    {"\U0001F5A8\uFE0F", "[P]"},  // print
    {"\U0001F9F9", "[C]"},        // clean
    {"\U0001F50C", "[D]"},        // usb
    {"\U0001F4DD", "[i]"},        // note
}};

// The colours a Sentence carries into its StoryItem; sentence_of turns any failure whose sentence
// lacks a failed form RED and marks an unknown outcome ORANGE.
constexpr std::string_view GREEN = "#4caf50";
constexpr std::string_view RED = "#f44336";
constexpr std::string_view GREY = "#9e9e9e";
constexpr std::string_view ORANGE = "#ff9800";
constexpr std::string_view ALERT_RED = "#ff0000";
// ACCENT is COLOR_ACCENT under a local name and is the default colour of a Sentence.
constexpr std::string_view ACCENT = COLOR_ACCENT;

// Indexed by std::chrono::weekday::c_encoding(), where 0 is Sunday, so the list must start with
// Sunday.
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
// Indexed by the month number minus one in date_text_of, so January sits at index 0.
constexpr std::array<std::string_view, 12> MONTHS = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Code points of UTF-8 text: every byte that is not a continuation byte starts one.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts characters, not bytes: "é" is the two bytes 0xC3 0xA9 in UTF-8, and only 0xC3 is a start
// byte, so it counts once.
std::size_t code_points(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// The last n code points of s.
std::string_view last_code_points(std::string_view s, std::size_t n) {
    // Walks back from the end and counts a code point at each start byte it passes, so the cut
    // never lands inside a multi-byte character; when n exceeds the code points in s, pos reaches
    // 0 and all of s is returned.
    std::size_t pos = s.size();
    while (pos > 0 && n > 0) {
        --pos;
        if (!is_continuation(s[pos])) --n;
    }
    return s.substr(pos);
}

// The fields of one event that the filter and the sentence read, by the storyline's lenient
// rule (fields_from_details_lenient): split at "|" when there is one, else at ","; each part
// at its first ":", else its first "="; keys and values trimmed; a later key replaces an
// earlier one. Values as the log gave them (unescape_detail_value): views into the details,
// without a copy, but for a value holding an escape, which is decoded into `decoded`.
struct EventFields {
    // A borrowed reference: the vector, StoryBuilder::parts_ in add(), must outlive this struct
    // and must not be split again while the fields are read.
    const std::vector<std::pair<std::string_view, std::string_view>>& parts;

    // Searches from the back, so a repeated key yields its last value and keeps the "later key
    // replaces an earlier one" rule; the returned pointer is valid only until the vector changes.
    const std::string_view* get(std::string_view key) const {
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            if (it->first == key) return &it->second;
        return nullptr;
    }
    // The field when present and not empty, else the fallback.
    std::string_view non_empty_or(std::string_view key, std::string_view fallback) const {
        // A field holding an empty value counts as missing here, so non_empty_or falls through to
        // the fallback, and nested calls chain fallbacks in order.
        const auto* v = get(key);
        return v && !v->empty() ? *v : fallback;
    }
    // The field when present (even empty), else the fallback.
    std::string_view present_or(std::string_view key, std::string_view fallback) const {
        const auto* v = get(key);
        return v ? *v : fallback;
    }
};

// Fills out with trimmed key/value views and reuses the strings of decoded across calls for
// escaped values. For "User: bob | Outcome: Failure" the separator is '|', and the parts are
// ("User","bob") and ("Outcome","Failure"); a part with neither ':' nor '=' yields no field.
void split_lenient(std::string_view details,
                   std::vector<std::pair<std::string_view, std::string_view>>& out,
                   std::deque<std::string>& decoded) {
    out.clear();
    if (details.empty()) return;
    std::size_t used = 0;  // strings of `decoded` taken by this row; a deque keeps them in place
    // A value without '%' is returned as a view into details; only a value holding an escape is
    // decoded, into the next free slot of decoded, and a slot is added only when every earlier one
    // is taken.
    const auto value_of = [&](std::string_view v) -> std::string_view {
        if (v.find('%') == std::string_view::npos) return v;
        if (used == decoded.size()) decoded.emplace_back();
        decoded[used] = unescape_detail_value(v);
        return decoded[used++];
    };
    // The separator is chosen once for the whole text: any '|' means commas are never split, so
    // "A:1,2|B:3" gives A = "1,2", while "A:1,B:2" splits at the comma.
    const char sep = details.find('|') != std::string_view::npos ? '|' : ',';
    std::size_t start = 0;
    while (true) {
        const auto pos = details.find(sep, start);
        const std::string_view part = details.substr(
            start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        // Only the first ':' splits, so the value may hold more of them: "Time: 10:30" gives
        // "10:30"; '=' is tried only when the part has no ':'.
        auto at = part.find(':');
        if (at == std::string_view::npos) at = part.find('=');
        if (at != std::string_view::npos)
            out.emplace_back(trim(part.substr(0, at)), value_of(trim(part.substr(at + 1))));
        // The part after the last separator, or the whole text when there is none, ends the loop;
        // an empty trailing part adds no field.
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
}

// One event told as text, with the icon and colour that go into its StoryItem; an untouched
// Sentence reads as a note in ACCENT.
struct Sentence {
    std::string text;
    StoryIcon icon = StoryIcon::note;
    std::string_view color = ACCENT;
};

// The sizes are summed first, so the result is allocated once instead of growing part by part.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    for (auto p : parts) n += p.size();
    std::string out;
    out.reserve(n);
    for (auto p : parts) out += p;
    return out;
}

// Maps an account-management event id to the verb of "Account 'x' <verb> by <user>."; act_sentence
// reads an empty result as "not an account action".
std::string_view account_action(std::string_view id) {
    static constexpr std::pair<std::string_view, std::string_view> ACTIONS[] = {
        {event_ids::ACCOUNT_CREATED, "created"},
        {event_ids::ACCOUNT_ENABLED, "enabled"},
        {event_ids::PASSWORD_CHANGE, "password change"},
        {event_ids::PASSWORD_RESET, "password reset"},
        {event_ids::ACCOUNT_DISABLED, "disabled"},
        {event_ids::ACCOUNT_DELETED, "deleted"},
        {event_ids::ACCOUNT_LOCKED, "locked out"},
        {event_ids::ACCOUNT_UNLOCKED, "unlocked"},
        {event_ids::ACCOUNT_CHANGED, "modified"},
    };
    for (const auto& [k, v] : ACTIONS)
        if (k == id) return v;
    return {};
}

// The program's own name, without its folder (either kind of slash).
std::string_view program_name(std::string_view path) {
    // Both separators are searched, so "C:\\apps\\a.exe" gives "a.exe" and "/usr/bin/a" gives "a";
    // a path ending in a slash gives an empty name, and no " with" clause is then added.
    const auto slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Order matters: a successful collector upkeep is told first; then any object whose name holds
// "Vault" gets its alert or warning with the full name; only other objects are shortened and
// phrased by their type.
Sentence object_sentence(const EventFields& f, std::string_view user, std::string_view outcome) {
    // Object is preferred over ObjectName, and an empty Object falls through to ObjectName, then
    // to "a file".
    std::string object(f.non_empty_or("Object", f.non_empty_or("ObjectName", "a file")));
    // Only the exact word "Failure" counts as failed here; "Unknown" is phrased like success and
    // marked later by sentence_of.
    const bool failed = outcome == "Failure";
    if (!failed && f.present_or("Key", "") == COLLECTOR_RULE_KEY)
        return {cat({"Vault upkeep by the collector: '", object, "'."}), StoryIcon::system, GREY};
    // The program that reached the object, where the event names one.
    const std::string_view process = program_name(f.non_empty_or("Process", ""));
    const std::string with = process.empty() ? std::string() : cat({" with '", process, "'"});
    // The match is case-sensitive and may fall anywhere in the name; these sentences keep the name
    // unshortened.
    if (object.find("Vault") != std::string::npos) {
        if (failed)
            return {cat({"ALERT: Failed attempt to access Vault file '", object, "' by ", user,
                         with, "."}),
                    StoryIcon::alert, ALERT_RED};
        return {cat({"Vault file accessed/modified: '", object, "' by ", user, with, "."}),
                StoryIcon::warn, ORANGE};
    }
    // A name over 50 code points keeps its last 47 behind "...", 50 in all, so the end of a path
    // survives. Counting code points, not bytes, keeps a non-ASCII name from being cut inside a
    // character.
    if (code_points(object) > 50) object = cat({"...", last_code_points(object, 47)});
    // What was reached: a registry key or a process is not a protected file.
    const std::string_view type = f.non_empty_or("ObjectType", "File");
    // A missing ObjectType reads as "File" and takes no prefix; any type other than Key, Process
    // or File reads as "object".
    const std::string_view what = type == "Key"       ? "registry key "
                                  : type == "Process" ? "process "
                                  : type == "File"    ? ""
                                                      : "object ";
    if (failed)
        return {cat({"Failed access to ", what, "'", object, "' by ", user, with, "."}),
                StoryIcon::fail, RED};
    // A successful process access is a warning in ORANGE, while files, keys and other objects are
    // told as file access in ACCENT.
    if (type == "Process")
        return {cat({"Access to process '", object, "' by ", user, with, "."}), StoryIcon::warn,
                ORANGE};
    // what is empty only for type "File", which reads as a protected item.
    if (what.empty())
        return {cat({"Access to protected item '", object, "' by ", user, with, "."}),
                StoryIcon::file, ACCENT};
    return {cat({"Access to ", what, "'", object, "' by ", user, with, "."}), StoryIcon::file,
            ACCENT};
}

// The sentence of an event as it went; its failed form where the event id has one.
Sentence act_sentence(std::string_view id, std::string_view category, const EventFields& f,
                      std::string_view user, std::string_view outcome) {
    // The checks run in a fixed order and the first match wins; an id without a branch, or a
    // device or process row lacking the field its branch needs, falls to the generic "<category>
    // event (<id>)." at the end.
    const bool failed = outcome == "Failure";
    // Who acted for the account of a logon or logoff, when someone else did, and from where.
    const std::string by = [&] {
        const std::string_view v = f.non_empty_or("By", "");
        return v.empty() ? std::string() : cat({" (by ", v, ")"});
    }();
    const std::string from = [&] {
        const std::string_view v = f.non_empty_or("From", "");
        return v.empty() ? std::string() : cat({" from ", v});
    }();
    // The account acted on, read by the logoff, credential, group and account-read branches; empty
    // when absent.
    const std::string_view target = f.non_empty_or("TargetUserName", "");
    if (id == event_ids::LOGON) {
        if (failed)
            return {cat({"User ", user, " failed to log in", from, by, "."}), StoryIcon::fail, RED};
        return {cat({"User ", user, " logged in", from, by, "."}), StoryIcon::login, GREEN};
    }
    // This id is told as a failed logon whatever Outcome says; add() counts it as a failure too,
    // so the filter never drops it.
    if (id == event_ids::LOGON_FAILED)
        return {cat({"User ", user, " failed to log in", from, by, "."}), StoryIcon::fail, RED};
    if (id == event_ids::EXPLICIT_CREDENTIALS) {
        // " as <target>" appears only when TargetUserName is set, e.g. "User alice authenticated
        // as admin from host."
        const std::string as = target.empty() ? std::string() : cat({" as ", target});
        if (failed)
            return {cat({"User ", user, " failed to authenticate", as, from, "."}), StoryIcon::fail,
                    RED};
        return {cat({"User ", user, " authenticated", as, from, "."}), StoryIcon::login, GREEN};
    }
    if (id == event_ids::AUTHENTICATION) {
        if (failed)
            return {cat({"User ", user, " failed to authenticate", from, "."}), StoryIcon::fail,
                    RED};
        return {cat({"User ", user, " authenticated", from, "."}), StoryIcon::login, ACCENT};
    }
    if (id == event_ids::LOGOFF) {
        // When the row names another account as target, it tells whose session the user ended;
        // otherwise it is a plain logoff, with " (by x)" only when By is set.
        if (!target.empty() && target != user)
            return {cat({"User ", user, " ended the session as ", target, "."}), StoryIcon::logoff,
                    GREY};
        return {cat({"User ", user, " logged off", by, "."}), StoryIcon::logoff, GREY};
    }
    if (id == event_ids::GROUP_MEMBER_ADDED || id == event_ids::GROUP_MEMBER_REMOVED) {
        const std::string_view member = f.non_empty_or("MemberName", "Unknown");
        const bool added = id == event_ids::GROUP_MEMBER_ADDED;
        return {cat({"User '", member, added ? "' added to group '" : "' removed from group '",
                     target.empty() ? "Unknown Group" : target, "' by ", user, "."}),
                StoryIcon::user, ORANGE};
    }
    if (id == event_ids::GROUP_ADDED || id == event_ids::GROUP_DELETED ||
        id == event_ids::GROUP_CHANGED) {
        const std::string_view what = id == event_ids::GROUP_ADDED     ? "' created by "
                                      : id == event_ids::GROUP_DELETED ? "' deleted by "
                                                                       : "' modified by ";
        return {cat({"Group '", target.empty() ? "Unknown Group" : target, what, user, "."}),
                StoryIcon::user, ORANGE};
    }
    if (id == event_ids::ACCOUNT_READ)
        return {cat({"Account '", target.empty() ? "Unknown Account" : target, "' read by ", user,
                     "."}),
                StoryIcon::user, ACCENT};
    // Stores written before credential records were folded into their logon kept them alone.
    if (id == "0" && (category == "CRED_ACQ" || category == "CRED_DISP"))
        return {
            cat({"Credentials of ", user, category == "CRED_ACQ" ? " established." : " released."}),
            StoryIcon::login, GREY};
    if (id == event_ids::AUDIT_SERVICE_STARTED)
        return {"Audit service started.", StoryIcon::system, ACCENT};
    if (id == event_ids::AUDIT_SERVICE_STOPPED)
        return {"Audit service stopped.", StoryIcon::warn, ORANGE};
    if (id == event_ids::WORKSTATION_LOCKED)
        return {cat({"User ", user, " locked the workstation."}), StoryIcon::lock, ACCENT};
    if (id == event_ids::WORKSTATION_UNLOCKED)
        return {cat({"User ", user, " unlocked the workstation."}), StoryIcon::unlock, ACCENT};
    if (id == event_ids::SESSION_RECONNECTED)
        return {cat({"Session reconnected by ", user, "."}), StoryIcon::connect, ACCENT};
    if (id == event_ids::SESSION_DISCONNECTED)
        return {cat({"Session disconnected by ", user, "."}), StoryIcon::connect, ACCENT};
    if (id == event_ids::TIME_CHANGED) {
        // The Linux records say by how much or how; the Windows event only who.
        std::string_view how = f.non_empty_or("Offset", f.non_empty_or("Adjustment", ""));
        if (how.empty()) how = f.non_empty_or("Change", f.non_empty_or("Syscall", ""));
        if (!how.empty())
            return {cat({"System time changed by ", user, " (", how, ")."}), StoryIcon::time,
                    ORANGE};
        return {cat({"System time was changed by ", user, "."}), StoryIcon::time, ORANGE};
    }
    if (id == event_ids::MAC_DECISION) {
        const std::string_view program = f.non_empty_or("Program", f.non_empty_or("Exe", user));
        const std::string_view op = f.non_empty_or("Operation", "access");
        const std::string_view object = f.non_empty_or("Object", "an object");
        const std::string_view module = f.non_empty_or("Module", "MAC");
        const std::string_view decision = f.non_empty_or("Decision", "");
        // Denied when the outcome is Failure or Decision is "DENIED" or "denied" (only these two
        // spellings); the alert icon then keeps sentence_of from adding "Failed: ".
        if (outcome == "Failure" || decision == "DENIED" || decision == "denied")
            return {cat({program, " was denied ", op, " on '", object, "' (", module, ")."}),
                    StoryIcon::alert, ALERT_RED};
        return {cat({program, " was allowed ", op, " on '", object, "' (", module, ", audited)."}),
                StoryIcon::note, ACCENT};
    }
    if (id == event_ids::MAC_POLICY_CHANGED) {
        // Enforcing wins; without it the first non-empty of Setting, Operation and Policy
        // describes the change, and with none the sentence has no bracket.
        const std::string_view enforcing = f.non_empty_or("Enforcing", "");
        std::string how = enforcing.empty() ? std::string() : cat({"enforcing ", enforcing});
        if (how.empty())
            how = f.non_empty_or("Setting",
                                 f.non_empty_or("Operation", f.non_empty_or("Policy", "")));
        if (!how.empty()) how = cat({" (", how, ")"});
        return {cat({"Security policy changed by ", user, how, "."}), StoryIcon::warn, ORANGE};
    }
    if (id == event_ids::SYSTEM_CONFIG_CHANGED)
        return {cat({"System configuration changed by ", user, " (",
                     f.non_empty_or("Change", "unknown change"), ")."}),
                StoryIcon::warn, ORANGE};
    if (id == event_ids::MODULE_LOADED || id == event_ids::MODULE_UNLOADED)
        return {
            cat({"Kernel module '", f.non_empty_or("Module", "unknown"),
                 id == event_ids::MODULE_LOADED ? "' loaded by " : "' unloaded by ", user, "."}),
            StoryIcon::alert, ORANGE};
    if (id == event_ids::IDENTITY_CHANGED)
        return {
            cat({user, " changed identity to ", f.non_empty_or("NewUser", "another user"), "."}),
            StoryIcon::user, ORANGE};
    if (id == event_ids::PERMISSIONS_CHANGED) {
        // Inside the vault it is a change of evidence, told as such.
        if (f.non_empty_or("Object", "").find("Vault") != std::string_view::npos ||
            f.present_or("Key", "") == COLLECTOR_RULE_KEY)
            return object_sentence(f, user, outcome);
        return {cat({"Permissions of '", f.non_empty_or("Object", "a file"), "' changed by ", user,
                     "."}),
                StoryIcon::file, ORANGE};
    }
    if (id == event_ids::FIREWALL_CHANGED) {
        const std::string_view table = f.non_empty_or("Table", "");
        const std::string in = table.empty() ? std::string() : cat({" (table ", table, ")"});
        return {cat({"Firewall rules changed by ", user, in, "."}), StoryIcon::warn, ORANGE};
    }
    if (id == event_ids::PROGRAM_CRASHED)
        return {cat({"Program '", f.non_empty_or("Program", f.non_empty_or("Exe", "unknown")),
                     "' crashed (", f.non_empty_or("Reason", "no reason given"), ", signal ",
                     f.non_empty_or("Signal", "?"), ")."}),
                StoryIcon::warn, ORANGE};
    if (id == event_ids::PROMISCUOUS_MODE) {
        // A missing or empty Promiscuous field reads as "on"; any other value reads as leaving
        // promiscuous mode.
        const bool on = f.non_empty_or("Promiscuous", "on") == "on";
        return {
            cat({"Interface ", f.non_empty_or("Device", "unknown"),
                 on ? " set to promiscuous mode by " : " left promiscuous mode by ", user, "."}),
            StoryIcon::alert, on ? ALERT_RED : ORANGE};
    }
    if (id == event_ids::ANOMALY)
        return {cat({"Anomaly ", f.non_empty_or("Anomaly", category), " reported for ", user, "."}),
                StoryIcon::warn, ORANGE};
    // A service row without a Service name skips this branch and reaches the generic sentence; a
    // missing State reads as running.
    if (id == event_ids::SERVICE_STATE && !f.non_empty_or("Service", "").empty()) {
        const bool running = f.non_empty_or("State", "running") == "running";
        return {cat({"Service '", f.non_empty_or("Service", ""),
                     running ? "' started by " : "' stopped by ", user, "."}),
                StoryIcon::system, running ? ACCENT : GREY};
    }
    if (id == event_ids::SOFTWARE_CHANGED) {
        const std::string_view op = f.non_empty_or("Operation", "changed");
        // Other operation words are used as they stand, so "downgrade" gives "Software 'x'
        // downgrade by y."
        const std::string_view done = op == "install"  ? "installed"
                                      : op == "remove" ? "removed"
                                      : op == "update" ? "updated"
                                                       : op;
        return {cat({"Software '", f.non_empty_or("Software", "unknown"), "' ", done, " by ", user,
                     "."}),
                StoryIcon::system, ACCENT};
    }

    if (id == event_ids::SHUTDOWN_INITIATED)
        return {cat({"System shutdown/restart by ", user,
                     " (Reason: ", f.present_or("Reason", "N/A"), ")."}),
                StoryIcon::system, ACCENT};
    if (id == event_ids::UNEXPECTED_SHUTDOWN)
        return {"Unexpected system reboot (Power loss/Crash).", StoryIcon::power, RED};
    if (id == event_ids::SYSTEM_SLEEP)
        return {"System entering sleep/hibernation.", StoryIcon::sleep, GREY};
    if (id == event_ids::SYSTEM_WAKE)
        return {cat({"System woke up (", f.present_or("Source", "Unknown source"), ")."}),
                StoryIcon::wake, ORANGE};
    // Reached only after every earlier id check, so those take precedence over the ids in ACTIONS.
    if (const auto action = account_action(id); !action.empty())
        return {cat({"Account '", f.non_empty_or("TargetUserName", "Unknown Account"), "' ", action,
                     " by ", user, "."}),
                StoryIcon::user, ORANGE};
    if (id == event_ids::FILE_ACCESS || id == event_ids::FILE_ACCESS_REQUEST)
        return object_sentence(f, user, outcome);
    if (id == event_ids::PRINT_JOB)
        return {cat({"Printed '", f.present_or("Doc", "doc"), "' on ",
                     f.present_or("Printer", "printer"), " by ", user, "."}),
                StoryIcon::print, ACCENT};
    if (id == event_ids::AUDIT_LOG_CLEARED) {
        // Who cleared it, where the row names someone.
        if (user == "Unknown User" || user == "N/A")
            return {"Audit log cleared.", StoryIcon::clean, RED};
        return {cat({"Audit log cleared by ", user, "."}), StoryIcon::clean, RED};
    }
    // Who changed what the system records.
    if (id == event_ids::AUDIT_POLICY_CHANGE)
        return {cat({"Audit policy changed by ", user, "."}), StoryIcon::warn, ORANGE};
    if (id == event_ids::SYSTEM_STARTUP) return {"System startup.", StoryIcon::system, ACCENT};
    if (id == event_ids::SYSTEM_SHUTDOWN) return {"System shutdown.", StoryIcon::system, ACCENT};
    if (id == event_ids::DEVICE_CONNECTED || id == event_ids::DEVICE_DISCONNECTED) {
        // A named device reads as what happened to it; the instance tells two sticks apart.
        if (const auto device = f.non_empty_or("Device", ""); !device.empty()) {
            const auto instance = f.non_empty_or("InstanceID", "");
            return {cat({device, instance.empty() ? "" : " ", instance,
                         id == event_ids::DEVICE_CONNECTED ? " attached." : " disconnected."}),
                    StoryIcon::usb, ORANGE};
        }
    }
    if (id == event_ids::DEVICE_CONNECTED || id == event_ids::DEVICE_DISCONNECTED ||
        id == event_ids::EXTERNAL_DEVICE)
        return {"USB/Driver event detected.", StoryIcon::usb, ORANGE};
    if (id == event_ids::PROCESS_EXECUTION) {
        // A process row without a Command skips this branch and reaches the generic sentence.
        if (const auto command = f.non_empty_or("Command", ""); !command.empty()) {
            if (outcome == "Failure")
                return {cat({"User ", user, " was refused '", command, "'."}), StoryIcon::fail,
                        RED};
            return {cat({"User ", user, " ran '", command, "'."}), StoryIcon::note, ACCENT};
        }
    }
    // The fallback for any unhandled id, e.g. category "SYSCALL" and id "1300" give "SYSCALL event
    // (1300)."
    return {cat({category, " event (", id, ")."}), StoryIcon::note, ACCENT};
}

// Every sentence reads a failure as one: one without a failed form of its own says so first;
// an outcome the log did not give as a known word is said to be unknown.
Sentence sentence_of(std::string_view id, std::string_view category, const EventFields& f,
                     std::string_view user, std::string_view outcome) {
    // A failed sentence that already uses the fail or alert icon is left alone; any other gets
    // "Failed: " in front, the fail icon and RED. For "Unknown", "User bob ran 'ls'." becomes
    // "User bob ran 'ls' (outcome unknown)." in ORANGE.
    Sentence s = act_sentence(id, category, f, user, outcome);
    if (outcome == "Failure" && s.icon != StoryIcon::fail && s.icon != StoryIcon::alert) {
        s.text = "Failed: " + s.text;
        s.icon = StoryIcon::fail;
        s.color = RED;
    } else if (outcome == "Unknown") {
        if (!s.text.empty() && s.text.back() == '.') s.text.pop_back();
        s.text += " (outcome unknown).";
        s.color = ORANGE;
    }
    return s;
}

// Whether safe_text would change a sentence: most are short printable ASCII.
bool needs_safe_text(std::string_view s) {
    // A cheap test, so safe_text_utf8 runs only when needed: any byte of 0x80 or more, any control
    // byte other than tab and newline, or a length above STORY_SENTENCE_MAX sends the sentence
    // through it.
    if (s.size() > STORY_SENTENCE_MAX) return true;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c < 32 && c != '\t' && c != '\n')) return true;
    }
    return false;
}

// The date heading of a valid stored timestamp.
std::string date_text_of(const LocalDateTime& t) {
    // Flooring to whole days gives the calendar day and its weekday; the caller must pass a time
    // parse_timestamp accepted.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const Date ymd{day};
    const std::chrono::weekday wd{day};
    const unsigned d = static_cast<unsigned>(ymd.day());
    std::string out;
    out.reserve(32);
    out += WEEKDAYS[wd.c_encoding()];
    out += ", ";
    out += MONTHS[static_cast<unsigned>(ymd.month()) - 1];
    out += ' ';
    // The day always has two digits, so day 5 gives "05", as in "<weekday>, March 05, <year>".
    out += static_cast<char>('0' + d / 10);
    out += static_cast<char>('0' + d % 10);
    out += ", ";
    out += std::to_string(static_cast<int>(ymd.year()));
    return out;
}

}  // namespace

std::string_view icon_text(StoryIcon icon, Platform platform) {
    // at() throws std::out_of_range for a value past the 19 entries, so ICONS must keep
    // StoryIcon's order and count.
    const auto& forms = ICONS.at(static_cast<std::size_t>(icon));
    return platform == Platform::Windows ? forms.windows : forms.elsewhere;
}

// The form "<event id>:<sentence>" must match what add() builds in signature_, or a hidden entry
// saved from an item would never hide its rows.
std::string story_signature(std::string_view event_id, std::string_view sentence) {
    return cat({event_id, ":", sentence});
}

std::string story_date_text(std::string_view timestamp) {
    const auto t = parse_timestamp(timestamp);
    // A timestamp that does not parse is shown as it stands, as its own heading.
    return t ? date_text_of(*t) : std::string(timestamp);
}

std::string story_time_text(std::string_view timestamp) {
    // Takes the five characters from offset 11, those after the ten-character day that add() keys
    // days on; an unparsable stamp gives an empty time.
    return parse_timestamp(timestamp) ? std::string(timestamp.substr(11, 5)) : std::string();
}

// A bump allocator: texts are never moved or freed one by one, so every view into the arena stays
// valid while the arena lives. A size of zero returns nullptr, which each caller turns into an
// empty view or "".
char* TextArena::reserve(std::size_t size) {
    if (size == 0) return nullptr;
    if (size > BLOCK / 4) {
        // A long text gets a block of its own; the current block stays open for the rest.
        auto own = blocks_.emplace(blocks_.end() - (blocks_.empty() ? 0 : 1),
                                   std::make_unique_for_overwrite<char[]>(size));
        return own->get();
    }
    // A small text that does not fit the rest of the block starts a new block, and the unused tail
    // of the old one is left empty.
    if (size > BLOCK - used_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(BLOCK));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    used_ += size;
    return at;
}

// An empty text gives a view with null data; StoryBuilder::add tests last_text_.data() for that.
std::string_view TextArena::add(std::string_view s) {
    char* at = reserve(s.size());
    if (!at) return {};
    std::copy(s.begin(), s.end(), at);
    return {at, s.size()};
}

// The four texts sit back to back at r.text in the order timestamp, event id, category, details,
// so each is found by adding the sizes before it; at() throws for a bad index.
StoryRow Story::row(std::size_t index) const {
    const PackedRow& r = rows_.at(index);
    const char* p = r.text;
    StoryRow out;
    out.timestamp.assign(p, r.timestamp_size);
    p += r.timestamp_size;
    out.event_id.assign(p, r.event_id_size);
    p += r.event_id_size;
    out.category.assign(p, r.category_size);
    p += r.category_size;
    out.details.assign(p, r.details_size);
    out.row_id = r.row_id;
    return out;
}

std::vector<StoryRow> Story::raw_events(const StoryItem& item) const {
    std::vector<StoryRow> out;
    // A range past the stored rows yields no rows, and story_detail then returns an empty detail.
    if (item.first_row + item.count > rows_.size()) return out;
    out.reserve(item.count);
    for (std::size_t i = 0; i < item.count; ++i) out.push_back(row(item.first_row + i));
    return out;
}

// A deep copy into a fresh arena, so the copy can be handed away while this story keeps growing.
// Items cover consecutive rows, so the rows up to the first row of item n belong to the first n
// items: with items starting at rows 0, 2 and 5, head(2) copies rows 0 to 4.
Story Story::head(std::size_t n) const {
    Story out;
    n = std::min(n, items.size());
    const std::size_t rows =
        n == 0 ? 0 : std::min(rows_.size(), n < items.size() ? items[n].first_row : rows_.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const PackedRow& r = rows_[i];
        const std::size_t size = static_cast<std::size_t>(r.timestamp_size) + r.event_id_size +
                                 r.category_size + r.details_size;
        char* text = out.arena_.reserve(size);
        if (text) std::copy(r.text, r.text + size, text);
        PackedRow copy = r;
        // A row of zero total size points at a static empty string, as in StoryBuilder::add.
        copy.text = text ? text : "";
        out.rows_.push_back(copy);
    }
    for (std::size_t i = 0; i < n; ++i) {
        StoryItem item = items[i];
        // Texts of the item's own: the copy outlives this story.
        item.date = out.arena_.add(item.date);
        item.time = out.arena_.add(item.time);
        item.text = out.arena_.add(item.text);
        item.first_event_id = out.arena_.add(item.first_event_id);
        out.items.push_back(item);
    }
    return out;
}

StoryBuilder::StoryBuilder(const StoryOptions& options) : options_(options) {}

void StoryBuilder::on_first_page(std::function<void(Story)> first_page) {
    first_page_ = std::move(first_page);
}

// Rows must arrive in display order: an item only ever grows from the row just after it, so equal
// sentences that are not neighbours stay separate items.
void StoryBuilder::add(std::string_view timestamp, std::string_view event_id,
                       std::string_view category, std::string_view details, std::int64_t row_id) {
    // Consecutive rows mostly share their day: the heading is looked up once per day.
    std::string_view date;
    const bool stamped = parse_timestamp(timestamp).has_value();
    if (stamped) {
        const std::string_view key = timestamp.substr(0, 10);
        // The empty-text test catches the first call. days_ keeps each day's heading in the arena,
        // so a day seen again after another day is neither formatted nor stored twice.
        if (key != last_day_key_ || last_day_text_.empty()) {
            last_day_key_ = key;
            auto it = days_.find(last_day_key_);
            if (it == days_.end())
                it = days_
                         .emplace(last_day_key_,
                                  story_.arena_.add(date_text_of(*parse_timestamp(timestamp))))
                         .first;
            last_day_text_ = it->second;
        }
        date = last_day_text_;
    }

    split_lenient(details, parts_, decoded_);
    const EventFields f{parts_};
    // User is preferred over TargetUserName, and "Unknown User" is used when neither is non-empty.
    const std::string_view user =
        f.non_empty_or("User", f.non_empty_or("TargetUserName", "Unknown User"));
    // A missing Outcome reads as success, but an empty one stays empty and counts as neither
    // Failure nor Unknown.
    const std::string_view outcome = f.present_or("Outcome", "Success");
    const bool failure = event_id == event_ids::LOGON_FAILED || outcome == "Failure";
    // A cleared audit log is shown whoever cleared it, now that the row names them.
    const bool always_shown = failure || event_id == event_ids::AUDIT_LOG_CLEARED;

    // System activity is dropped only when show_system is off, and never for a failure or a
    // cleared log. Each user name is judged by is_system_account once and cached; with no callback
    // set, no name counts as a system account.
    if (!options_.show_system && !always_shown) {
        const std::string user_key(user);
        auto it = system_accounts_.find(user_key);
        if (it == system_accounts_.end())
            it = system_accounts_
                     .emplace(user_key,
                              options_.is_system_account && options_.is_system_account(user_key))
                     .first;
        if (it->second) return;
        // Credential records, upkeep under the collector's rule key, and, off Windows, root
        // running a program whose Exe holds "cron" are dropped as routine.
        if (category == "CRED_ACQ" || category == "CRED_DISP") return;
        if (f.present_or("Key", "") == COLLECTOR_RULE_KEY) return;
        if (options_.platform != Platform::Windows && user == "root" &&
            f.present_or("Exe", "").find("cron") != std::string_view::npos)
            return;
    }

    Sentence s = sentence_of(event_id, category, f, user, outcome);
    // Neighbours often give the same sentence: it is cleaned once per run of them, and each
    // distinct text is stored once.
    if (s.text != last_sentence_ || last_text_.data() == nullptr) {
        last_sentence_.swap(s.text);
        last_text_ = story_.arena_.add(needs_safe_text(last_sentence_)
                                           ? safe_text_utf8(last_sentence_, STORY_SENTENCE_MAX)
                                           : std::string_view(last_sentence_));
    }
    const std::string_view text = last_text_;
    // The signature is built only when something is hidden; it uses the stored text, which is what
    // an item's text holds, so story_signature of an item matches it.
    if (!options_.hidden.empty()) {
        signature_.assign(event_id);
        signature_ += ':';
        signature_ += text;
        if (options_.hidden.contains(signature_)) return;
    }

    // The row is kept: its texts go into the story, one after the other.
    const std::size_t row_size =
        timestamp.size() + event_id.size() + category.size() + details.size();
    char* packed = story_.arena_.reserve(row_size);
    // With nothing to pack, base is "" and the copy is skipped for each empty part, so a null
    // packed is never written.
    const char* base = packed ? packed : "";
    for (std::string_view part : {timestamp, event_id, category, details})
        if (!part.empty()) packed = std::copy(part.begin(), part.end(), packed);
    story_.rows_.push_back(Story::PackedRow{base, static_cast<std::uint32_t>(timestamp.size()),
                                            static_cast<std::uint32_t>(event_id.size()),
                                            static_cast<std::uint32_t>(category.size()),
                                            static_cast<std::uint32_t>(details.size()), row_id});
    const std::string_view stored_stamp(base, timestamp.size());
    // A row without a parsable stamp uses the raw stamp, now in the arena, as its date, so such
    // rows group by that text.
    if (!stamped) date = stored_stamp;

    auto& items = story_.items;
    // The same date and the same text as the last item add this row to it; the event ids may
    // differ, and first_event_id stays that of the item's first row.
    if (!items.empty() && items.back().date == date && items.back().text == text) {
        ++items.back().count;
        return;
    }
    // The time is the "HH:MM" slice of the stored stamp, empty when unstamped; the event id is
    // viewed in the packed row right after the stamp; first_row is the row just added.
    items.push_back(StoryItem{date, stamped ? stored_stamp.substr(11, 5) : std::string_view(),
                              icon_text(s.icon, options_.platform), s.color, text,
                              std::string_view(base + timestamp.size(), event_id.size()), 1,
                              story_.rows_.size() - 1});
    // The first item of page 2 has begun: page 1 can no longer change.
    if (items.size() == STORY_PER_PAGE + 1 && first_page_) {
        // The callback is moved out and cleared before it runs, so it fires only once; head gives
        // it a copy it may keep while rows continue.
        auto first_page = std::move(first_page_);
        first_page_ = nullptr;
        first_page(story_.head(STORY_PER_PAGE));
    }
}

// Moves the built story out; when the story never grew past STORY_PER_PAGE items, the first-page
// callback is never called.
Story StoryBuilder::finish() { return std::move(story_); }

Story build_story(std::vector<StoryRow> rows, const StoryOptions& options) {
    StoryBuilder builder(options);
    for (const auto& r : rows)
        builder.add(r.timestamp, r.event_id, r.category, r.details, r.row_id);
    return builder.finish();
}

namespace {

// A NULL column reads as the empty text.
std::string_view text_or_empty(const std::optional<std::string_view>& v) {
    // A NULL column and an empty one both reach the builder as empty text.
    return v.value_or(std::string_view());
}

}  // namespace

std::vector<StoryRow> fetch_story_rows(const std::string& db_path, const QueryBounds& bounds) {
    const auto db = open_database(db_path);
    std::vector<StoryRow> rows;
    // Each row's columns are copied into owned strings, so the rows outlive the database handle.
    read_scope_events(*db, bounds, STORYLINE_READ, [&](const StoredEventView& e) {
        rows.push_back(StoryRow{
            std::string(text_or_empty(e.timestamp)), std::string(text_or_empty(e.event_id)),
            std::string(text_or_empty(e.category)), std::string(text_or_empty(e.details))});
    });
    return rows;
}

Story load_story(const std::string& db_path, const QueryBounds& bounds, const StoryOptions& options,
                 std::size_t* fetched, const StoryLoadHooks& hooks) {
    // Rows stream straight into the builder with no StoryRow copies; the views are valid only
    // inside the callback, and add copies what it keeps.
    const auto db = open_database_one_thread(db_path);
    StoryBuilder builder(options);
    if (hooks.first_page) builder.on_first_page(hooks.first_page);
    std::size_t seen = 0;
    const std::size_t n =
        read_scope_events(*db, bounds, STORYLINE_READ, [&](const StoredEventView& e) {
            // The check runs once every 4096 rows rather than per row, and only when the caller
            // set one.
            if (hooks.check && ++seen % 4096 == 0) hooks.check();
            builder.add(text_or_empty(e.timestamp), text_or_empty(e.event_id),
                        text_or_empty(e.category), text_or_empty(e.details), e.row);
        });
    // fetched gets the count read_scope_events returns, which includes rows the builder filtered
    // out or merged.
    if (fetched) *fetched = n;
    return builder.finish();
}

std::set<std::string> parse_hidden_filters(const std::optional<std::string>& value) {
    // A missing or empty setting hides nothing; duplicate entries in the list collapse in the set.
    if (!value || value->empty()) return {};
    auto list = from_json_list(*value);
    return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

std::string hidden_filters_json(const std::set<std::string>& hidden) {
    // The set's order makes the saved JSON list sorted and free of duplicates.
    return to_json_list(std::vector<std::string>(hidden.begin(), hidden.end()));
}

StoryDetail story_detail(const Story& story, const StoryItem& item) {
    const auto rows = story.raw_events(item);
    if (rows.empty()) return {};
    // A single event shows its own fields and its details as displayed text; a group shows a
    // summary, then each row's details below a timestamp line.
    if (item.count == 1) {
        const StoryRow& r = rows.front();
        return {"Event Details",
                {{"Timestamp", r.timestamp}, {"Event ID", r.event_id}, {"Category", r.category}},
                details_display_text(r.details),
                rows};
    }
    StoryDetail d{"Grouped Events (" + std::to_string(item.count) + ")",
                  {{"Event Summary", std::string(item.text)},
                   {"Occurrence Count", std::to_string(item.count)},
                   {"Date", std::string(item.date)}},
                  {},
                  rows};
    const std::string rule(40, '-');
    for (const StoryRow& r : rows) {
        // Split at the separators of the stored form, then shown: a value's own "|" and line
        // breaks stay escaped (details_display_text), so that none reads as a field.
        std::string body = r.details;
        // Both "|" and ", " become line breaks, one field per line; a comma not followed by a
        // space stays, so "A: 1,2" remains one field.
        std::replace(body.begin(), body.end(), '|', '\n');
        std::string split;
        split.reserve(body.size());
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == ',' && i + 1 < body.size() && body[i + 1] == ' ') {
                split += '\n';
                ++i;
            } else {
                split += body[i];
            }
        }
        d.details += cat({"[", r.timestamp, "] Event ID: ", r.event_id, "\n",
                          details_display_text(split), "\n", rule, "\n"});
    }
    return d;
}

std::string story_raw_records(
    const std::vector<StoryRow>& rows,
    const std::function<std::optional<std::string>(std::int64_t)>& raw_of) {
    const auto one = [&](const StoryRow& r) -> std::string {
        std::optional<std::string> raw;
        // Only a positive row id is looked up; a row with none, or whose lookup returns nothing,
        // shows NO_RAW_RECORDS.
        if (r.row_id > 0) raw = raw_of(r.row_id);
        return raw ? std::move(*raw) : std::string(NO_RAW_RECORDS);
    };
    // A single row is returned bare; for a group at most RAW_RECORDS_SHOWN records are listed,
    // with a note when more were left out.
    if (rows.size() == 1) return one(rows.front());
    std::string out;
    const std::string rule(40, '-');
    const std::size_t shown = std::min(rows.size(), RAW_RECORDS_SHOWN);
    for (std::size_t i = 0; i < shown; ++i)
        out += cat({"[", rows[i].timestamp, "] Event ID: ", rows[i].event_id, "\n", one(rows[i]),
                    "\n", rule, "\n"});
    if (shown < rows.size())
        out += "(the raw records of the first " + std::to_string(shown) + " of " +
               std::to_string(rows.size()) + " events)\n";
    return out;
}

std::size_t story_page_count(std::size_t item_count) {
    // Rounds up: with 100 items a page, 201 items give 3 pages, and 0 items give 0 pages.
    return (item_count + STORY_PER_PAGE - 1) / STORY_PER_PAGE;
}

}  // namespace velk
