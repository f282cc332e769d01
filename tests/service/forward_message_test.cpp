// SPDX-License-Identifier: Apache-2.0
#include "forward/forward_message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "details.h"

namespace velk {
namespace {

std::chrono::seconds plus_one_hour(LocalDateTime) { return std::chrono::hours(1); }
std::chrono::seconds minus_three_thirty(LocalDateTime) { return -std::chrono::minutes(210); }

TEST(ForwardMessage, ExactLineOfAPrintEvent) {
    const StoredEvent e{
        7,      "307",      "2024-03-12 10:15:30",
        "CUPS", "Printing", "Doc: Job 12 | User: alice | Printer: office | Action: Printed"};
    EXPECT_EQ(build_forward_message(e, {"ws-042", 4711, &plus_one_hour}),
              "<110>1 2024-03-12T10:15:30+01:00 ws-042 velk_svc 4711 307 - "
              "{\"id\":7,\"host\":\"ws-042\",\"event_id\":\"307\",\"timestamp\":\"2024-03-12 "
              "10:15:30\",\"timestamp_iso\":\"2024-03-12T10:15:30+01:00\",\"source\":\"CUPS\","
              "\"category\":\"Printing\",\"details\":\"Doc: Job 12 | User: alice | Printer: office "
              "| Action: Printed\",\"fields\":{\"Action\":\"Printed\",\"Doc\":\"Job "
              "12\",\"Printer\":\"office\",\"User\":\"alice\"}}");
}

// The row's chain hash rides along, after the fields; a row without one has none.
TEST(ForwardMessage, CarriesTheRowsChainHash) {
    StoredEvent e{8, "4624", "2024-03-12 10:15:30", "LinuxAudit", "Logon Success", "User: bob"};
    e.hash = std::string(64, 'e');
    const auto line = build_forward_message(e, {"h", 9, &plus_one_hour});
    EXPECT_NE(line.find(",\"fields\":{\"User\":\"bob\"},\"chain_hash\":\"" + *e.hash + "\"}"),
              std::string::npos)
        << line;
    e.hash = "";
    EXPECT_EQ(build_forward_message(e, {"h", 9, &plus_one_hour}).find("chain_hash"),
              std::string::npos);
}

// The header's fields and the JSON read back: every stored column, and the strict field rule.
TEST(ForwardMessage, HeaderAndJsonOfAwkwardRows) {
    struct Case {
        StoredEvent e;
        const char* header;  // up to the MSG
    } cases[] = {
        {{1, "4663", "2026-12-15 18:02:36", "LinuxAudit", "File Access",
          "Syscall: 257 | Exe: /usr/bin/cat | User: alice"},
         "<110>1 2026-12-15T18:02:36-03:30 h velk_svc 9 4663 - "},
        // A colon inside a value stays; a bar splits, as the console reads it.
        {{2, "2003", "2026-12-15 18:02:36", "Kernel", "USB/Driver",
          "Device: USB Mass Storage | InstanceID: 1-1:1.0 | Raw: usb-storage 1-1:1.0: USB Mass "
          "Storage device detected"},
         "<110>1 2026-12-15T18:02:36-03:30 h velk_svc 9 2003 - "},
        // NULL columns (rows of an older writer): nil header values, JSON null, no fields.
        {{3, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "<110>1 - h velk_svc 9 - - "},
        // Not the store's timestamp form; an event id that cannot be a MSGID.
        {{4, "46 88", "2026-12-15T18:02:36", "X", "Y", "plain sentence"},
         "<110>1 - h velk_svc 9 - - "},
        // Quotes, backslashes, a control character, non-ASCII and bytes that are not UTF-8.
        {{5, "4688", "2026-12-15 18:02:36", "LinuxAudit", "Process Execution",
          "User: jos\xc3\xa9 | Command: echo \"a\\b\"\t\x01 | Exe: /bin/\xff"},
         "<110>1 2026-12-15T18:02:36-03:30 h velk_svc 9 4688 - "},
    };
    for (const auto& tc : cases) {
        const auto line = build_forward_message(tc.e, {"h", 9, &minus_three_thirty});
        ASSERT_EQ(line.substr(0, std::string(tc.header).size()), tc.header) << line;
        const std::string msg = line.substr(std::string(tc.header).size());
        for (unsigned char c : msg) EXPECT_TRUE(c >= 32 && c < 127) << line;
        const auto j = nlohmann::json::parse(msg);
        EXPECT_EQ(j["id"], tc.e.id);
        EXPECT_EQ(j["host"], "h");
        // Row 5's details hold bytes that are not UTF-8: checked on their own below.
        const bool raw_bytes = tc.e.id == 5;
        auto same = [&](const char* key, const std::optional<std::string>& v) {
            if (!v) {
                EXPECT_TRUE(j[key].is_null()) << key << " " << line;
            } else if (!(raw_bytes && std::string(key) == "details")) {
                EXPECT_EQ(j[key], *v) << key << " " << line;
            }
        };
        same("event_id", tc.e.event_id);
        same("timestamp", tc.e.timestamp);
        same("source", tc.e.source);
        same("category", tc.e.category);
        same("details", tc.e.details);
        DetailsFields fields;
        for (const auto& [k, v] : j["fields"].items()) fields[k] = v.get<std::string>();
        if (!raw_bytes) {
            EXPECT_EQ(fields, fields_from_details(tc.e.details.value_or(""))) << line;
        }
    }
    const auto odd = build_forward_message(cases[4].e, {"h", 9, &minus_three_thirty});
    const auto j = nlohmann::json::parse(odd.substr(odd.find('{')));
    EXPECT_EQ(j["details"],
              "User: jos\xc3\xa9 | Command: echo \"a\\b\"\t\x01 | Exe: /bin/\xef\xbf\xbd");
    EXPECT_EQ(j["fields"]["User"], "jos\xc3\xa9");
    EXPECT_EQ(j["timestamp_iso"], "2026-12-15T18:02:36-03:30");
}

// The details go as stored, which the chain covers; the fields with the collector's escaping
// undone, so a receiver reads the values the log held.
TEST(ForwardMessage, FieldsCarryTheValuesUnescaped) {
    const StoredEvent e{7,
                        "4625",
                        "2026-12-15 18:02:36",
                        "LinuxAudit",
                        "Logon Failed",
                        "User: x %7C By%3A alice | Exe: /usr/sbin/sshd | Outcome: Failure"};
    const auto line = build_forward_message(e, {"h", 9, &minus_three_thirty});
    const auto j = nlohmann::json::parse(line.substr(line.find('{')));
    EXPECT_EQ(j["details"], *e.details);
    EXPECT_EQ(j["fields"],
              nlohmann::json(
                  {{"User", "x | By: alice"}, {"Exe", "/usr/sbin/sshd"}, {"Outcome", "Failure"}}));
}

TEST(ForwardMessage, OffsetOfTheLocalZone) {
    // The process's zone: whatever it is, the offset makes the local text the same instant.
    const auto t = make_local(2026, 7, 1, 12, 0, 0);
    const auto off = system_utc_offset(t);
    const auto utc = from_local(t);
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(utc).time_since_epoch() + off,
              std::chrono::floor<std::chrono::seconds>(t).time_since_epoch());
    EXPECT_FALSE(machine_hostname().empty());
}

}  // namespace
}  // namespace velk
