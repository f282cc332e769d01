// SPDX-License-Identifier: Apache-2.0
#include "views/review/system_changes_rows.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "json_list.h"

namespace velk {
namespace {

// Builds n distinct device lines with the index zero-padded to three digits, so devices(3) gives
// "...Device 000: ...", "...Device 001: ..." and "...Device 002: ..."; every line is 57 characters
// long while n stays below 1000.
std::vector<std::string> devices(int n, const std::string& prefix = "USB: Bus 001 Device ") {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%03d", i);
        out.push_back(prefix + buf + ": ID 0781:5581 SanDisk Corp. Ultra");
    }
    return out;
}

QStringList lines_of(const ChangesPane& pane) {
    // The pane's text ends in a line feed, so the last element of the split is an empty string
    // rather than a device line.
    QStringList lines = pane.plain_text().split('\n');
    return lines;
}

TEST(ChangesPanes, MissingDevicesAreListedUpTo51ThenTruncated) {
    struct Case {
        int missing;
        int want_items;
        bool truncated;
    } cases[] = {{1, 1, false}, {50, 50, false}, {51, 51, false}, {52, 51, true}, {60, 51, true}};
    // Each case compares a baseline of `missing` USB lines plus one disk line against a snapshot
    // that holds only the disk line, so nothing is new and exactly `missing` lines are missing.
    for (const auto& tc : cases) {
        std::vector<std::string> baseline = devices(tc.missing);
        baseline.push_back("Disk: Samsung SSD 870 S6PNNX0R123456");
        const std::vector<std::string> snapshot = {"Disk: Samsung SSD 870 S6PNNX0R123456"};
        const ChangesPane pane = hardware_pane(to_json_list(baseline), to_json_list(snapshot));
        const QStringList lines = lines_of(pane);
        ASSERT_GE(lines.size(), 2) << tc.missing;
        EXPECT_EQ(lines[0], "MISSING:") << tc.missing;
        int items = 0;
        // Only missing items begin with "- ", so this count skips the heading, the truncation line
        // and the trailing empty string.
        for (const auto& l : lines)
            if (l.startsWith("- ")) ++items;
        EXPECT_EQ(items, tc.want_items) << tc.missing;
        // The marker only appears once more than 51 lines are missing: 51 gives 51 items and no
        // marker, while 52 gives 51 items plus the marker.
        EXPECT_EQ(pane.plain_text().contains("... (truncated)\n"), tc.truncated) << tc.missing;
        // The first items in baseline order; every line ends with a line feed.
        EXPECT_EQ(lines[1], QString::fromStdString("- " + baseline[0])) << tc.missing;
        EXPECT_TRUE(pane.plain_text().endsWith('\n')) << tc.missing;
        EXPECT_FALSE(pane.plain_text().contains("NEW:")) << tc.missing;
    }
    // 60 missing: heading, 51 items, truncation line, and the final line feed.
    const ChangesPane sixty = hardware_pane(to_json_list(devices(60)), to_json_list({"USB: x"}));
    // With 60 missing and "USB: x" new, l[0] is the heading and l[1]..l[51] hold devices 0..50, so
    // l[51] is devices(60)[50]; the marker and the NEW heading follow it.
    const QStringList l = lines_of(sixty);
    EXPECT_EQ(l[51], QString::fromStdString("- " + devices(60)[50]));
    EXPECT_EQ(l[52], "... (truncated)");
    EXPECT_EQ(l[53], "NEW:");
}

// A baseline that is a subset of the snapshot yields only the NEW section and no MISSING heading.
TEST(ChangesPanes, OneNewDeviceOnly) {
    const std::string a = "USB: Bus 002 Device 003: ID 1d6b:0003 Linux Foundation 3.0 root hub";
    const std::string b = "USB: Bus 001 Device 007: ID 0781:5581 SanDisk Corp. Ultra";
    const ChangesPane pane = hardware_pane(to_json_list({a}), to_json_list({a, b}));
    EXPECT_EQ(pane.plain_text(), QString::fromStdString("NEW:\n+ " + b + "\n"));
    // One span for the coloured heading and one uncoloured span for the item line.
    ASSERT_EQ(pane.spans.size(), 2u);
    EXPECT_EQ(pane.spans[0].color, "#ff9800");
    EXPECT_TRUE(pane.spans[1].color.isEmpty());
}

// The policy pane labels its sections REMOVED and ADDED, and it colours them the way the hardware
// pane colours MISSING and NEW.
TEST(ChangesPanes, HeadingsAreTheOnlyColouredLines) {
    const ChangesPane pane = policy_pane(to_json_list({"-w /etc/shadow -p wa -k identity"}),
                                         to_json_list({"-a always,exit -S adjtimex -k time"}));
    EXPECT_EQ(pane.plain_text(),
              "REMOVED:\n- -w /etc/shadow -p wa -k identity\nADDED:\n+ -a always,exit -S "
              "adjtimex -k time\n");
    for (const auto& s : pane.spans) {
        if (s.text == "REMOVED:\n")
            EXPECT_EQ(s.color, "#ff5f5f");
        else if (s.text == "ADDED:\n")
            EXPECT_EQ(s.color, "#ff9800");
        else
            EXPECT_TRUE(s.color.isEmpty()) << s.text.toStdString();
    }
}

TEST(ChangesPanes, MatchingListsAndMissingKeys) {
    const std::vector<std::string> hw = {"Disk: Samsung SSD 870 S6PNNX0R123456",
                                         "USB: Bus 001 Device 001: ID 1d6b:0002 root hub"};
    const std::string hw_json = to_json_list(hw);
    struct Case {
        const char* what;
        ChangesPane pane;
        QString want;
    } cases[] = {
        {"matching hardware", hardware_pane(hw_json, hw_json),
         QString::fromStdString("Hardware matches baseline.\n\n" + hw[0] + "\n" + hw[1])},
        // Order and duplicates do not make a difference.
        {"reordered hardware", hardware_pane(hw_json, to_json_list({hw[1], hw[0], hw[1]})),
         QString::fromStdString("Hardware matches baseline.\n\n" + hw[1] + "\n" + hw[0] + "\n" +
                                hw[1])},
        {"empty lists", hardware_pane("[]", "[]"), "Hardware matches baseline.\n\n"},
        {"matching policy",
         policy_pane(to_json_list({"-w /var/log/audit -k audit"}),
                     to_json_list({"-w /var/log/audit -k audit"})),
         "Audit policy matches baseline."},
        {"no hardware baseline", hardware_pane(std::nullopt, hw_json), "No baseline found."},
        {"empty hardware baseline", hardware_pane("", hw_json), "No baseline found."},
        {"no hardware snapshot", hardware_pane(hw_json, std::nullopt),
         "No current snapshot found."},
        {"no policy baseline", policy_pane(std::nullopt, to_json_list({"-w /etc -k x"})),
         "No policy baseline found."},
        {"no policy snapshot", policy_pane(to_json_list({"-w /etc -k x"}), ""),
         "No current policy snapshot found."},
    };
    // Matching lists print the snapshot's lines in snapshot order, duplicates included; a missing
    // or empty stored value gives the fixed message instead.
    for (const auto& tc : cases) EXPECT_EQ(tc.pane.plain_text(), tc.want) << tc.what;
}

TEST(ChangesPanes, MatchingHardwareTextIsCutAt5000Characters) {
    const std::vector<std::string> many = devices(200);
    // 200 lines of 57 characters plus their line feeds come to about 11,600 characters, which is
    // well past the cut.
    const ChangesPane pane = hardware_pane(to_json_list(many), to_json_list(many));
    const QString text = pane.plain_text();
    // 5003 is the 5000 kept characters plus the three-dot suffix.
    EXPECT_EQ(text.size(), 5003);
    EXPECT_TRUE(text.startsWith("Hardware matches baseline.\n\n"));
    EXPECT_TRUE(text.endsWith("..."));
}

TEST(ChangesPanes, AStoredValueThatIsNoListIsShownNotCompared) {
    const ChangesPane pane = hardware_pane("{\"not\": \"a list\"}", "[\"USB: x\"]");
    EXPECT_TRUE(pane.plain_text().startsWith("The stored hardware baseline is not a list of texts"))
        << pane.plain_text().toStdString();
    EXPECT_TRUE(policy_pane("[\"a\"]", "[1, 2]")
                    .plain_text()
                    .startsWith("The stored policy snapshot is not a list of texts"));
}

}  // namespace
}  // namespace velk
