// SPDX-License-Identifier: Apache-2.0
#include "ingest/windows_event_xml.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <pugixml.hpp>
#include <utility>

#include "detail_escape.h"
#include "event_ids.h"
#include "text.h"

namespace velk {

namespace {

// Keys in the order of their first insertion; writing a key again replaces its value in place.
class OrderedFields {
  public:
    // The linear search keeps the first position of a key: setting A, then B, then A again gives
    // the order A, B with A's new value.
    void set(const std::string& key, std::string value) {
        if (auto* v = find(key)) {
            *v = std::move(value);
            return;
        }
        entries_.emplace_back(key, std::move(value));
    }
    // The pointer points into entries_, so a later set() that appends a new key may move it.
    std::string* find(std::string_view key) {
        for (auto& [k, v] : entries_)
            if (k == key) return &v;
        return nullptr;
    }
    const std::string* find(std::string_view key) const {
        for (const auto& [k, v] : entries_)
            if (k == key) return &v;
        return nullptr;
    }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // Only values change; keys and their order stay as they are.
    template <class F>
    void transform_values(F&& f) {
        for (auto& entry : entries_) entry.second = f(entry.second);
    }
    bool empty() const { return entries_.empty(); }

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Element names without their namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return name;
}

std::string_view local_name(const pugi::xml_attribute& attr) {
    std::string_view name = attr.name();
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return name;
}

// Namespace declarations are markup, not attributes of the event.
bool is_namespace_declaration(const pugi::xml_attribute& attr) {
    const std::string_view name = attr.name();
    return name == "xmlns" || name.starts_with("xmlns:");
}

// The element's own text: the characters before its first child element; none without any.
std::optional<std::string> own_text(const pugi::xml_node& node) {
    std::optional<std::string> text;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) break;
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            if (!text) text.emplace();
            *text += child.value();
        }
    }
    return text;
}

// Children are compared by local name. The first match wins, and no match gives a null node, which
// tests false.
pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && local_name(child) == name) return child;
    return {};
}

// A missing attribute reads as an empty string.
std::string attribute_value(const pugi::xml_node& node, const char* name) {
    return node.attribute(name).value();
}

// The five known System children map their attributes to fixed keys, which are set even when the
// attribute is absent and then hold empty text. Any other child adds its trimmed text under its
// own name, as EventID or Keywords do. A child without such text adds each attribute as
// Element_attribute, so <X A="1"/> gives X_A = 1.
OrderedFields system_fields(const pugi::xml_node& system) {
    OrderedFields f;
    for (pugi::xml_node child = system.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::string name(local_name(child));
        if (name == "TimeCreated") {
            f.set("TimeCreated", attribute_value(child, "SystemTime"));
        } else if (name == "Provider") {
            f.set("ProviderName", attribute_value(child, "Name"));
            f.set("ProviderGuid", attribute_value(child, "Guid"));
        } else if (name == "Correlation") {
            f.set("ActivityID", attribute_value(child, "ActivityID"));
            f.set("RelatedActivityID", attribute_value(child, "RelatedActivityID"));
        } else if (name == "Execution") {
            f.set("ProcessID", attribute_value(child, "ProcessID"));
            f.set("ThreadID", attribute_value(child, "ThreadID"));
        } else if (name == "Security") {
            f.set("UserID", attribute_value(child, "UserID"));
        } else if (auto text = own_text(child); text && !trimmed(*text).empty()) {
            f.set(name, trimmed(*text));
        } else {
            for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
                if (is_namespace_declaration(a)) continue;
                f.set(name + "_" + std::string(local_name(a)), a.value());
            }
        }
    }
    return f;
}

// position counts every Data element, named or not, so an unnamed third Data becomes Param3 even
// when the first two carry names. A repeated name keeps its first place and takes the later text,
// and a Data without text is set to empty.
void event_data_fields(const pugi::xml_node& event_data, OrderedFields& f) {
    int position = 0;
    for (pugi::xml_node d = event_data.first_child(); d; d = d.next_sibling()) {
        if (d.type() != pugi::node_element || local_name(d) != "Data") continue;
        ++position;
        std::string key = attribute_value(d, "Name");
        if (key.empty()) key = "Param" + std::to_string(position);
        f.set(key, own_text(d).value_or(""));
    }
}

// Every element below UserData in document order: its own text, then its attributes (the
// driver-framework events carry the device only in attributes). Walked with the tree's own
// links rather than the call stack, so that any depth of nesting reads.
void user_data_fields(const pugi::xml_node& user_data, OrderedFields& f) {
    pugi::xml_node node = user_data.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            if (auto text = own_text(node); text && !text->empty())
                f.set(std::string(local_name(node)), trimmed(*text));
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                if (is_namespace_declaration(a)) continue;
                f.set(std::string(local_name(a)), a.value());
            }
            // The walk descends into any child, text nodes included; those fail the element test
            // and go straight to the sibling step.
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
        }
        // The next node in document order: a sibling, else a sibling of the nearest ancestor
        // below UserData that has one.
        while (node && node != user_data && !node.next_sibling()) node = node.parent();
        if (!node || node == user_data) break;
        node = node.next_sibling();
    }
}

// Bounds-checked, so a string that is too short yields nothing rather than a read past its end.
std::optional<int> two_digits(std::string_view s, std::size_t at) {
    if (at + 2 > s.size() || !is_ascii_digit(s[at]) || !is_ascii_digit(s[at + 1]))
        return std::nullopt;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The time of an event: the wall-clock reading and, when the text gives one, its offset.
struct IsoTime {
    LocalDateTime wall;
    std::optional<std::chrono::minutes> offset;
};

// Accepts YYYY-MM-DD, then optionally T or a space with HH:MM[:SS[.fraction]], then optionally an
// offset ±HH:MM or ±HHMM that must end the text. Tracing 2024-03-05T14:07:09.1234567+02:00: the
// time ends at index 27, the offset reads 02 and 00, j + 2 = 33 equals the size, and the offset is
// +120 minutes.
std::optional<IsoTime> parse_iso_datetime(std::string_view s) {
    using namespace std::chrono;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    int year = 0;
    // All four characters must be consumed. from_chars takes a leading '-' as a sign, and the year
    // < 1 test below then rejects the result.
    if (std::from_chars(s.data(), s.data() + 4, year).ptr != s.data() + 4) return std::nullopt;
    const auto month = two_digits(s, 5), day = two_digits(s, 8);
    if (!month || !day) return std::nullopt;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month(*month),
                             std::chrono::day(*day)};
    // ok() rejects days a month lacks, such as 2023-02-29.
    if (year < 1 || !ymd.ok()) return std::nullopt;
    int hh = 0, mm = 0, ss = 0;
    std::size_t i = 10;
    if (i < s.size()) {
        if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
        const auto h = two_digits(s, i + 1);
        // A time needs minutes. Checking i + 3 against the size first keeps s[i + 3] in range.
        if (!h || i + 3 >= s.size() || s[i + 3] != ':') return std::nullopt;
        const auto m = two_digits(s, i + 4);
        if (!m) return std::nullopt;
        hh = *h;
        mm = *m;
        i += 6;
        if (i < s.size() && s[i] == ':') {
            const auto sec = two_digits(s, i + 1);
            if (!sec) return std::nullopt;
            ss = *sec;
            i += 3;
            // A fraction of any length, dropped.
            if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
                const std::size_t start = ++i;
                while (i < s.size() && is_ascii_digit(s[i])) ++i;
                // A separator with no digits after it is refused.
                if (i == start) return std::nullopt;
            }
        }
        // Second 60 is refused, and so is hour 24.
        if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    }
    // The fraction is not carried over, so wall holds whole seconds.
    IsoTime t{local_days(ymd) + hours(hh) + minutes(mm) + seconds(ss), std::nullopt};
    if (i < s.size()) {
        if (s[i] != '+' && s[i] != '-') return std::nullopt;
        const int sign = s[i] == '-' ? -1 : 1;
        const auto oh = two_digits(s, i + 1);
        if (!oh) return std::nullopt;
        std::size_t j = i + 3;
        if (j < s.size() && s[j] == ':') ++j;
        const auto om = two_digits(s, j);
        // Any text after the offset minutes, or an offset hour above 23, makes the whole time
        // unparsable.
        if (!om || j + 2 != s.size() || *oh > 23 || *om > 59) return std::nullopt;
        t.offset = minutes(sign * (*oh * 60 + *om));
    }
    return t;
}

// Digits only, with no sign or space, and at most nine so the value fits. Leading zeros are
// allowed, so "04624" gives 4624.
std::optional<long> decimal_id(std::string_view id) {
    if (id.empty() || id.size() > 9 || !std::all_of(id.begin(), id.end(), is_ascii_digit))
        return std::nullopt;
    long v = 0;
    std::from_chars(id.data(), id.data() + id.size(), v);
    return v;
}

// The summary rules read a field; "Param{n}" is also found written "param{n}" (User32 1074).
class DataView {
  public:
    explicit DataView(const OrderedFields& f) : f_(f) {}
    const std::string* find(std::string_view key) const {
        if (const auto* v = f_.find(key)) return v;
        if (key.starts_with("Param")) return f_.find("param" + std::string(key.substr(5)));
        return nullptr;
    }
    // {X}: the field, or "N/A" when the event has none; written as a details value, as the
    // summary takes it.
    std::string value(std::string_view key) const {
        const auto* v = find(key);
        // Only the field's value is escaped; "N/A" is returned as it is.
        return v ? escape_detail_value(*v) : "N/A";
    }
    // The first of `keys` present and not empty, else "N/A"; written as a details value.
    std::string first_non_empty(std::initializer_list<std::string_view> keys,
                                const char* otherwise = "N/A") const {
        // Unlike value(), a field that is present but empty is passed over.
        for (auto key : keys) {
            if (const auto* v = f_.find(key); v && !v->empty()) return escape_detail_value(*v);
            if (key.starts_with("Param"))
                if (const auto* v = f_.find("param" + std::string(key.substr(5))); v && !v->empty())
                    return escape_detail_value(*v);
        }
        return otherwise;
    }
    // Matches the exact key only, without the Param-to-param fallback.
    bool has(std::string_view key) const { return f_.find(key) != nullptr; }

  private:
    const OrderedFields& f_;
};

// The parameter messages that the Security channel's events write as "%%{n}" instead of a
// word: the access rights by object type (files, registry keys, processes and the standard
// rights), the audit categories and policy changes of 4719, the reasons of a failed logon and
// yes/no. The texts are those of the events' own documentation (README: "Windows message
// codes"); a code not listed here stays as the event wrote it.
constexpr std::pair<int, std::string_view> SECURITY_MESSAGES[] = {
    {1537, "DELETE"},
    {1538, "READ_CONTROL"},
    {1539, "WRITE_DAC"},
    {1540, "WRITE_OWNER"},
    {1541, "SYNCHRONIZE"},
    {1542, "ACCESS_SYS_SEC"},
    {1842, "Yes"},
    {1843, "No"},
    {2304, "An Error occured during Logon."},
    {2305, "The specified user account has expired."},
    {2306, "The NetLogon component is not active."},
    {2307, "Account locked out."},
    {2308, "The user has not been granted the requested logon type at this machine."},
    {2309, "The specified account's password has expired."},
    {2310, "Account currently disabled."},
    {2311, "Account logon time restriction violation."},
    {2312, "User not allowed to logon at this computer."},
    {2313, "Unknown user name or bad password."},
    {4416, "ReadData (or ListDirectory)"},
    {4417, "WriteData (or AddFile)"},
    {4418, "AppendData (or AddSubdirectory or CreatePipeInstance)"},
    {4419, "ReadEA"},
    {4420, "WriteEA"},
    {4421, "Execute/Traverse"},
    {4422, "DeleteChild"},
    {4423, "ReadAttributes"},
    {4424, "WriteAttributes"},
    {4432, "Query key value"},
    {4433, "Set key value"},
    {4434, "Create sub-key"},
    {4435, "Enumerate sub-keys"},
    {4436, "Notify about changes to keys"},
    {4437, "Create Link"},
    {4480, "Force process termination"},
    {4481, "Create new thread in process"},
    {4483, "Perform virtual memory operation"},
    {4484, "Read from process memory"},
    {4485, "Write to process memory"},
    {4486, "Duplicate handle into or out of process"},
    {4487, "Create a subprocess of process"},
    {4488, "Set process quotas"},
    {4489, "Set process information"},
    {4490, "Query process information"},
    {4491, "Set process termination port"},
    {8272, "System"},
    {8273, "Logon/Logoff"},
    {8274, "Object Access"},
    {8275, "Privilege Use"},
    {8276, "Detailed Tracking"},
    {8277, "Policy Change"},
    {8278, "Account Management"},
    {8279, "DS Access"},
    {8280, "Account Logon"},
    {8448, "Success removed"},
    {8449, "Success Added"},
    {8450, "Failure removed"},
    {8451, "Failure added"},
};

// Callers pass digits only. None, or more than six, is not a code, so a bare "%%" and long numbers
// stay as written. The table is searched linearly.
std::optional<std::string_view> security_message(std::string_view digits) {
    if (digits.empty() || digits.size() > 6) return std::nullopt;
    int code = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), code);
    for (const auto& [n, text] : SECURITY_MESSAGES)
        if (n == code) return text;
    return std::nullopt;
}

// Logon types of 4624 and 4625, as their documentation names them.
std::string logon_type_text(std::string_view type) {
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {"0", "System"},
        {"2", "Interactive"},
        {"3", "Network"},
        {"4", "Batch"},
        {"5", "Service"},
        {"7", "Unlock"},
        {"8", "NetworkCleartext"},
        {"9", "NewCredentials"},
        {"10", "RemoteInteractive"},
        {"11", "CachedInteractive"},
        {"12", "CachedRemoteInteractive"},
        {"13", "CachedUnlock"},
    };
    for (const auto& [n, text] : TYPES)
        if (n == type) return std::string(text);
    return std::string(type);
}

// The process an event names: the one started (4688), the one acting, or the caller.
const std::string* process_of(const OrderedFields& data) {
    for (const char* key : {"NewProcessName", "ProcessName", "CallerProcessName"})
        if (const auto* v = data.find(key); v && !v->empty() && *v != "-") return v;
    return nullptr;
}

// Each known ID has its own summary. Values come through DataView and are escaped, while outcome,
// source and the fixed words go in as they are. Any other ID, including -1 for a non-decimal
// EventID, falls through to the first four data fields written as key=value pairs.
std::string summary_of(long id, const DataView& d, const OrderedFields& data,
                       const std::string& source, const std::string& outcome) {
    switch (id) {
        case 4624:
        case 4625: {
            // How and from where: the logon type in words, the source address and workstation;
            // a failure also says why.
            const auto* type = d.find("LogonType");
            // The logon type is read through find(), so a param-spelled key also works; it is
            // turned into words and only then escaped.
            std::string s =
                "User: " + d.value("TargetUserName") + " | IP: " + d.value("IpAddress") +
                " | Logon: " + (type ? escape_detail_value(logon_type_text(*type)) : "N/A") +
                " | Workstation: " + d.value("WorkstationName");
            if (id == 4625) s += " | Reason: " + d.value("FailureReason");
            return s;
        }
        case 4647:
        case 4800:
        case 4801:
            return "User: " + d.value("TargetUserName");
        case 4778:
        case 4779:
            return "User: " + d.value("AccountName") + " | Session: " + d.value("SessionName");
        case 4616:
            return "User: " + d.value("SubjectUserName") +
                   " | OldTime: " + d.value("PreviousTime") + " | NewTime: " + d.value("NewTime");
        case 4663:
        case 4656:
            return "Outcome: " + outcome + " | User: " + d.value("SubjectUserName") +
                   " | Object: " + d.value("ObjectName") + " | Access: " + d.value("AccessMask");
        case 307:
            // "Document {Param1}, {Param2} owned by {Param3} on {Param4} was printed on {Param5}
            // through port {Param6}".
            return "Doc: " + d.first_non_empty({"Param2", "DocumentName"}) +
                   " | User: " + d.first_non_empty({"Param3", "UserName"}) +
                   " | Printer: " + d.first_non_empty({"Param5", "PrinterName"}) +
                   " | Action: Printed";
        case 2003:
        case 2100:
        case 6416: {
            // Device keys are tried in order; when none is present and non-empty, the summary
            // reads "Unknown Device".
            std::string s = "Device: " + d.first_non_empty({"InstanceId", "DeviceInstanceId",
                                                            "DeviceId", "instance"},
                                                           "Unknown Device");
            // LifetimeId is read directly, without the param fallback, and is added even when
            // empty; the lower-case spelling is the second choice.
            if (const auto* v = data.find("LifetimeId"))
                s += " | LifetimeId: " + escape_detail_value(*v);
            else if (const auto* w = data.find("lifetime"))
                s += " | LifetimeId: " + escape_detail_value(*w);
            return s;
        }
        // For the Security-Auditing provider these values were already turned from %% codes into
        // texts by record_of.
        case 4719:
            return "User: " + d.value("SubjectUserName") + " | Category: " + d.value("CategoryId") +
                   " | Subcategory: " + d.value("SubcategoryId") +
                   " | Changes: " + d.value("AuditPolicyChanges");
        case 1074:
            return "User: " + d.first_non_empty({"Param7"}) +
                   " | Reason: " + d.first_non_empty({"Reason", "Param3"}) +
                   " | Process: " + d.first_non_empty({"Param1"});
        case 1102:
            return "User: " + d.value("SubjectUserName");
        case 1100:
        case 1104:
            // The log service's own events name a subject only sometimes.
            if (d.has("SubjectUserName")) return "User: " + d.value("SubjectUserName");
            // Without a subject, the event falls through to the generic summary below.
            break;
        case 42:
            return "System entering sleep/hibernation";
        // Several providers use ID 1, so a substring match on the source name decides the text.
        case 1:
            if (source.find("Power-Troubleshooter") != std::string::npos)
                return "System Woke Up | Source: " +
                       d.first_non_empty({"WakeSourceText"}, "Unknown");
            if (source.find("Kernel-General") != std::string::npos)
                return "System Time Changed | NewTime: " + d.value("NewTime");
            return "System Event (Wake/Time)";
        case 4720:
        case 4722:
        case 4723:
        case 4724:
        case 4725:
        case 4726:
        case 4738:
        case 4740:
        case 4767:
            return "User: " + d.value("SubjectUserName") +
                   " | TargetUserName: " + d.value("TargetUserName");
        default:
            break;
    }
    std::string s;
    std::size_t n = 0;
    for (const auto& [k, v] : data.entries()) {
        // n is counted before the test, so exactly the first four entries are written, e.g. a=1,
        // b=2, c=3, d=4.
        if (n++ == 4) break;
        if (!s.empty()) s += ", ";
        append_detail_value(s, k);
        s += '=';
        append_detail_value(s, v);
    }
    return s;
}

// The object's type decides what was reached: a handle to a process (lsass.exe above all) is
// not a file. Events without a type read as files, as they always have.
std::string object_access_category(long id, const OrderedFields& data) {
    // For example, 4656 with ObjectType Key gives "Registry Access Request". A type other than
    // File, Key or Process gives "Object Access" or "Object Access Request".
    const std::string suffix = id == 4656 ? " Access Request" : " Access";
    const auto* type = data.find("ObjectType");
    if (!type || type->empty() || *type == "File") return "File" + suffix;
    if (*type == "Key") return "Registry" + suffix;
    if (*type == "Process") return "Process" + suffix;
    return "Object" + suffix;
}

// Builds the record in a fixed order: the System fields first, then EventData and UserData into
// one set, where UserData keys overwrite EventData keys of the same name. Without a System element
// or a non-empty EventID there is no record.
std::optional<EventRecord> record_of(const pugi::xml_node& root, const TextMap& categories,
                                     const Clock& clock) {
    const pugi::xml_node system = child_named(root, "System");
    if (!system) return std::nullopt;
    OrderedFields sys = system_fields(system);
    const std::string* event_id = sys.find("EventID");
    if (!event_id || event_id->empty()) return std::nullopt;

    OrderedFields data;
    if (const pugi::xml_node ed = child_named(root, "EventData")) event_data_fields(ed, data);
    if (const pugi::xml_node ud = child_named(root, "UserData")) user_data_fields(ud, data);

    const std::string* provider = sys.find("ProviderName");
    const std::string source = provider ? *provider : "Unknown";
    // The codes are replaced before the summary and details are built, so both show the texts.
    if (source == "Microsoft-Windows-Security-Auditing")
        data.transform_values([](const std::string& v) { return security_message_text(v); });

    // An EventID that is not decimal gives no id, and every comparison below with it is then
    // false.
    const std::optional<long> id = decimal_id(*event_id);
    std::string outcome;
    if (id == 4624)
        outcome = "Success";
    else if (id == 4625)
        outcome = "Failure";
    else {
        const std::string* kw = sys.find("Keywords");
        // A missing Keywords reads as 0x0, which is Success.
        outcome = keywords_mark_audit_failure(kw ? *kw : "0x0") ? "Failure" : "Success";
    }

    const std::string* created = sys.find("TimeCreated");
    std::optional<std::string> timestamp;
    if (created) timestamp = local_timestamp_of(*created);
    // A missing or unparsable TimeCreated falls back to the clock's current local time;
    // timestamp_iso below keeps the raw text, or empty text.
    if (!timestamp) timestamp = format_timestamp(local_now(clock));

    std::string category = "Unknown";
    if (id)
        if (auto it = categories.find(std::to_string(*id)); it != categories.end())
            category = it->second;
    // Object access categories depend on ObjectType and replace the table's entry.
    if (id == 4663 || id == 4656) category = object_access_category(*id, data);

    std::string summary = summary_of(id.value_or(-1), DataView(data), data, source, outcome);
    // The program behind the event, where an auditor reads it (1074 names its own).
    if (const auto* process = process_of(data); process && id != 1074)
        summary += (summary.empty() ? "Process: " : " | Process: ") + escape_detail_value(*process);
    // The 4663 and 4656 summaries already carry "Outcome:", and 4625 is a failure by its ID, so
    // the marker is not added twice.
    if (outcome == "Failure" && id != 4625 && summary.find("Outcome:") == std::string::npos)
        summary += " | Outcome: Failure";

    // Data fields take the place of a system field of the same name; "Outcome" comes last.
    OrderedFields all = sys;
    // A data key that matches a system key replaces that value where the system key stood; the
    // other data keys are appended in their order.
    for (const auto& [k, v] : data.entries()) all.set(k, v);
    // If a data field is itself named Outcome, set() overwrites it where it stands instead of
    // appending.
    all.set("Outcome", outcome);
    // Names are the event's as much as values are: both written as details values.
    std::string fields;
    for (const auto& [k, v] : all.entries()) {
        if (!fields.empty()) fields += " | ";
        append_detail_value(fields, k);
        fields += ": ";
        append_detail_value(fields, v);
    }

    EventRecord r;
    r.event_id = *event_id;
    r.timestamp = std::move(timestamp);
    r.timestamp_iso = created ? *created : std::string();
    r.source = source;
    r.category = std::move(category);
    // The summary comes first, followed by the full field list; hash is left empty here.
    r.details = summary.empty() ? fields : summary + " | " + fields;
    r.hash = std::string();
    return r;
}

// parse_ws_pcdata keeps text nodes made only of white space, so own_text and the top-level checks
// see them.
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata;

}  // namespace

// emplace does not overwrite, so an ID that already has a category above keeps it rather than
// taking the group name.
TextMap windows_event_categories() {
    TextMap m = {
        {event_ids::LOGON, "Logon Success"},
        {event_ids::LOGON_FAILED, "Logon Failed"},
        {event_ids::LOGOFF, "Logoff"},
        {event_ids::WORKSTATION_LOCKED, "Session Lock"},
        {event_ids::WORKSTATION_UNLOCKED, "Session Unlock"},
        {event_ids::SESSION_RECONNECTED, "Session Reconnected"},
        {event_ids::SESSION_DISCONNECTED, "Session Disconnected"},
        {event_ids::TIME_CHANGED, "System Time Change"},
        {event_ids::FILE_ACCESS, "File Access"},
        {event_ids::FILE_ACCESS_REQUEST, "File Access Request"},
        {event_ids::AUDIT_LOG_CLEARED, "Audit Log Cleared"},
        {event_ids::AUDIT_POLICY_CHANGE, "Audit Policy Change"},
        {event_ids::SYSTEM_STARTUP, "System Startup"},
        {event_ids::SYSTEM_SHUTDOWN, "System Shutdown"},
        {event_ids::SHUTDOWN_INITIATED, "Shutdown/Restart Initiated"},
        {event_ids::UNEXPECTED_SHUTDOWN, "Unexpected Shutdown"},
        {event_ids::SYSTEM_SLEEP, "System Sleep"},
        {event_ids::SYSTEM_WAKE, "System Wake"},
        {event_ids::PRINT_JOB, "Printing"},
    };
    for (const char* id :
         {event_ids::ACCOUNT_CREATED, event_ids::ACCOUNT_ENABLED, event_ids::PASSWORD_CHANGE,
          event_ids::PASSWORD_RESET, event_ids::ACCOUNT_DISABLED, event_ids::ACCOUNT_DELETED,
          event_ids::ACCOUNT_CHANGED, event_ids::ACCOUNT_LOCKED, event_ids::ACCOUNT_UNLOCKED})
        m.emplace(id, "User Mgmt");
    for (const char* id :
         {event_ids::DEVICE_CONNECTED, event_ids::DEVICE_DISCONNECTED, event_ids::EXTERNAL_DEVICE})
        m.emplace(id, "USB/Driver");
    return m;
}

// "%%1537", a newline, a tab, then "%%1538" holds codes only and becomes "DELETE, READ_CONTROL",
// while "Value %%1842 here" becomes "Value Yes here". An unknown code such as %%9999 is kept as
// written. Space, tab, CR, LF and comma count as separators.
std::string security_message_text(std::string_view value) {
    // A value without a code is returned unchanged at once.
    if (value.find("%%") == std::string_view::npos) return std::string(value);
    // A value of codes alone (AccessList, AuditPolicyChanges), whatever separates them, is
    // written as its texts joined with ", "; codes inside other text are replaced in place.
    std::vector<std::string> listed;
    bool codes_only = true;
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        if (value.compare(i, 2, "%%") == 0) {
            std::size_t j = i + 2;
            while (j < value.size() && is_ascii_digit(value[j])) ++j;
            const std::string_view code = value.substr(i, j - i);
            const auto text = security_message(code.substr(2));
            // Both results are built side by side until the end, when codes_only decides which one
            // is returned.
            listed.emplace_back(text ? *text : code);
            out += text ? *text : code;
            i = j;
            continue;
        }
        const char c = value[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',') codes_only = false;
        out += c;
        ++i;
    }
    if (!codes_only) return out;
    std::string joined;
    for (const auto& t : listed) {
        if (!joined.empty()) joined += ", ";
        joined += t;
    }
    return joined;
}

// For example, 0x8010000000000000 has bit 52 set and gives true, while 0x8020000000000000 does
// not. A prefix alone, or any character that is not hex, gives false.
bool keywords_mark_audit_failure(std::string_view kw) {
    // Keywords is a 64-bit mask; bit 52 is the keyword "Audit Failure" (0x0010000000000000),
    // bit 53 "Audit Success". Only that bit decides: the whole value is not compared.
    constexpr std::uint64_t AUDIT_FAILURE = 0x0010000000000000ull;
    // Both 0x and 0X are dropped; digits without a prefix are read as hex too.
    if (kw.size() >= 2 && kw[0] == '0' && (kw[1] == 'x' || kw[1] == 'X')) kw.remove_prefix(2);
    if (kw.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : kw) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Digits beyond 64 bits push the high ones out; the bit tested stays in place.
        value = (value << 4) | digit;
    }
    return (value & AUDIT_FAILURE) != 0;
}

// Every Z becomes +00:00 before parsing. With an offset, the wall time is first moved to UTC and
// then passed through to_local, so 14:07:09+02:00 becomes 12:07:09 UTC first. Without one, the
// wall time is formatted as it stands.
std::optional<std::string> local_timestamp_of(std::string_view time_created) {
    std::string text(time_created);
    for (std::size_t p; (p = text.find('Z')) != std::string::npos;) text.replace(p, 1, "+00:00");
    const auto t = parse_iso_datetime(text);
    if (!t) return std::nullopt;
    if (!t->offset) return format_timestamp(t->wall);
    const std::chrono::sys_time<std::chrono::microseconds> utc{
        t->wall.time_since_epoch() -
        std::chrono::duration_cast<std::chrono::microseconds>(*t->offset)};
    return format_timestamp(to_local(utc));
}

// Any parse error gives no record. The root must be the only element, and text that is not blank
// beside it rejects the whole input; other node kinds are ignored.
std::optional<EventRecord> parse_windows_event(std::string_view xml, const TextMap& categories,
                                               const Clock& clock) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), PARSE_OPTIONS)) return std::nullopt;
    // One element and nothing but white space around it.
    pugi::xml_node root;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) {
            if (root) return std::nullopt;
            root = n;
        } else if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) &&
                   !trimmed(n.value()).empty()) {
            return std::nullopt;
        }
    }
    if (!root) return std::nullopt;
    return record_of(root, categories, clock);
}

// Unlike parse_windows_event, a malformed buffer throws, so the whole batch is lost.
// parse_fragment allows several top-level elements, and each one becomes an entry. An element that
// is no event, with no System or EventID, is kept as an empty optional, so the entries follow the
// input order.
std::vector<std::optional<EventRecord>> parse_windows_event_stream(std::string_view xml,
                                                                   const TextMap& categories,
                                                                   const Clock& clock) {
    pugi::xml_document doc;
    const pugi::xml_parse_result ok =
        doc.load_buffer(xml.data(), xml.size(), PARSE_OPTIONS | pugi::parse_fragment);
    // ok.offset is the byte where parsing stopped, and the message names it.
    if (!ok)
        throw std::invalid_argument(std::string("not well-formed XML at byte ") +
                                    std::to_string(ok.offset) + ": " + ok.description());
    std::vector<std::optional<EventRecord>> out;
    // The events among `parent`'s children; an "Events" element (wevtutil qe /e:Events) holds
    // its events one level down.
    const auto read_events = [&](const pugi::xml_node& parent, bool top, const auto& self) -> void {
        for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_element && top && local_name(n) == "Events")
                self(n, false, self);
            else if (n.type() == pugi::node_element)
                out.push_back(record_of(n, categories, clock));
            else if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) &&
                     !trimmed(n.value()).empty())
                throw std::invalid_argument("text outside an event: '" +
                                            trimmed(n.value()).substr(0, 40) + "'");
        }
    };
    // The document node is the parent of every top-level node.
    read_events(doc, true, read_events);
    return out;
}

}  // namespace velk
