// SPDX-License-Identifier: Apache-2.0
#include "account_facts.h"

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "velk_utils.h"

namespace velk {

namespace {

// shadow(5): a maximum age of 99999 days or more, or none, means no expiry.
constexpr std::int64_t NEVER_DAYS = 99999;

// Turns shadow-file lines and lastlog records into account facts, carries those facts through
// JSON, and renders them as the Users view's password texts. parse_shadow_line splits a line on
// colons and uses number() to keep a field only when the whole field is a non-negative integer; an
// empty field, trailing text or a minus sign gives absent. parse_account_facts reads back what
// account_facts_json writes. The three text functions answer "Unknown" whenever no shadow entry
// was seen.
std::optional<std::int64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
    return v;
}

// The count is days since 1970-01-01, so 19723 becomes 2024-01-01.
std::string day_text(std::int64_t day) {
    const std::chrono::sys_days d{std::chrono::days{day}};
    return format_date(Date{d});
}

}  // namespace

std::optional<ShadowFacts> parse_shadow_line(std::string_view line) {
    std::vector<std::string_view> f;
    std::size_t from = 0;
    // Every colon ends a field, so "a:b:" gives three fields with the last empty, and a line
    // without a colon gives one field.
    while (true) {
        const auto colon = line.find(':', from);
        f.push_back(line.substr(from, colon == std::string_view::npos ? line.npos : colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    // The max-age field sits at index 4, so shorter lines are rejected, as is a line with an empty
    // name.
    if (f.size() < 5 || f[0].empty()) return std::nullopt;
    ShadowFacts s;
    s.name = std::string(f[0]);
    s.facts.shadow = true;
    const std::string_view pw = f[1];
    // "!" in front of a hash is a lock; a field that holds no hash takes no password at all.
    if (pw.empty() || pw == "!" || pw == "!!" || pw == "*" || pw == "!*")
        s.facts.no_password = !pw.empty();
    else if (pw.front() == '!')
        s.facts.locked = true;
    s.facts.changed_day = number(f[2]);
    const auto max = number(f[4]);
    // A max of 99999 or an empty field leaves max_days absent, which later reads as "Never"; a max
    // of 90 is kept.
    if (max && *max < NEVER_DAYS) s.facts.max_days = max;
    return s;
}

std::optional<std::int64_t> lastlog_record_time(std::string_view record) {
    if (record.size() < 4) return std::nullopt;
    // A little-endian 32-bit time, as the record's writers lay it out on this machine.
    std::uint32_t t = 0;
    // Reading bytes 3 down to 0 builds a little-endian value, so bytes 01 00 00 00 give 1.
    for (int i = 3; i >= 0; --i)
        t = (t << 8) | static_cast<unsigned char>(record[static_cast<std::size_t>(i)]);
    if (t == 0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::string account_facts_json(const AccountFactsMap& facts) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, f] : facts) {
        nlohmann::json j;
        // Absent optionals are written as null, which opt() reads back as absent.
        j["last_logon"] = f.last_logon ? nlohmann::json(*f.last_logon) : nlohmann::json();
        j["login_records"] = f.login_records;
        j["shadow"] = f.shadow;
        j["locked"] = f.locked;
        j["no_password"] = f.no_password;
        j["changed_day"] = f.changed_day ? nlohmann::json(*f.changed_day) : nlohmann::json();
        j["max_days"] = f.max_days ? nlohmann::json(*f.max_days) : nlohmann::json();
        out[name] = std::move(j);
    }
    return out.dump();
}

AccountFactsMap parse_account_facts(std::string_view json) {
    AccountFactsMap out;
    // With exceptions off, unreadable text parses to a discarded value, which is not an object and
    // so yields an empty map.
    const auto j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_object()) return out;
    const auto opt = [](const nlohmann::json& v, const char* key) -> std::optional<std::int64_t> {
        if (!v.contains(key) || !v[key].is_number_integer()) return std::nullopt;
        return v[key].get<std::int64_t>();
    };
    const auto flag = [](const nlohmann::json& v, const char* key) {
        return v.contains(key) && v[key].is_boolean() && v[key].get<bool>();
    };
    for (const auto& [name, v] : j.items()) {
        // Entries that are not objects are skipped; missing or wrongly typed keys become absent or
        // false.
        if (!v.is_object()) continue;
        AccountFacts f;
        f.last_logon = opt(v, "last_logon");
        f.login_records = flag(v, "login_records");
        f.shadow = flag(v, "shadow");
        f.locked = flag(v, "locked");
        f.no_password = flag(v, "no_password");
        f.changed_day = opt(v, "changed_day");
        f.max_days = opt(v, "max_days");
        out.emplace(name, f);
    }
    return out;
}

std::string password_never_expires_text(const AccountFacts& f) {
    if (!f.shadow) return "Unknown";
    return f.max_days ? "No" : "Yes";
}

std::string password_changed_text(const AccountFacts& f) {
    if (!f.shadow || !f.changed_day) return "Unknown";
    if (*f.changed_day == 0) return "Change due";
    return day_text(*f.changed_day);
}

std::string password_expires_text(const AccountFacts& f) {
    if (!f.shadow) return "Unknown";
    if (!f.max_days) return "Never";
    if (!f.changed_day) return "Unknown";
    if (*f.changed_day == 0) return "At next logon";
    // A change on day 19723 with a max of 90 expires on day 19813, which is 2024-03-31.
    return day_text(*f.changed_day + *f.max_days);
}

}  // namespace velk
