// SPDX-License-Identifier: Apache-2.0
#include "baseline_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.h"

namespace velk {
namespace {

using test::read_file;
using ::testing::ElementsAre;

// Joins the relative path onto VELK_TEST_FIXTURES, the fixture directory given by the build, and
// returns that file's whole text through read_file.
std::string fixture(const std::string& rel) {
    return read_file(std::string(VELK_TEST_FIXTURES) + "/" + rel);
}

// The cases show that "\n", "\r\n" and a lone "\r" each end a line, that a final line end adds no
// empty line after it, that empty text gives no lines, and that "\n" alone gives one empty line.
TEST(OutputLines, SplitsAtEveryLineEnd) {
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\rb", {"a", "b"}},
        {"\n", {""}},
    };
    // The input text follows the failure so a failing case shows which text it was.
    for (const auto& c : cases) EXPECT_EQ(output_lines(c.text), c.lines) << c.text;
}

// Each lsusb output line becomes "USB: " plus the line as printed; the capture must give exactly
// six.
TEST(DeviceLines, RealLsusbOutput) {
    const auto lines = usb_lines_from_lsusb(fixture("linux/lsusb.txt"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "USB: Bus 004 Device 002: ID 0781:5583 SanDisk Corp. Ultra Fit");
    EXPECT_EQ(lines[2], "USB: Bus 003 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub");
}

TEST(DeviceLines, LsblkSkipsItsHeaderAndKeepsInnerSpacing) {
    // Inner spacing stays, ends are trimmed.
    EXPECT_THAT(disk_lines_from_lsblk("MODEL                SERIAL\n"
                                      "Samsung SSD 870   S5Y1NX0R\n"
                                      "  WDC WD10   WD-123  \n"),
                ElementsAre("Disk: Samsung SSD 870   S5Y1NX0R", "Disk: WDC WD10   WD-123"));
    // The first line is always taken as the MODEL/SERIAL header and dropped, so a header alone
    // gives no lines, as does empty input.
    EXPECT_THAT(disk_lines_from_lsblk("MODEL SERIAL\n"), ElementsAre());
    EXPECT_THAT(disk_lines_from_lsblk(""), ElementsAre());
}

// A block device with neither model nor serial (here a virtual machine's two disks) gives
// "Disk: " with its trailing blank; two such disks are one line.
TEST(DeviceLines, RealLsblkOfDisksWithoutModelOrSerial) {
    const auto lines = disk_lines_from_lsblk(fixture("linux/lsblk-d-o-model-serial-vm.txt"));
    EXPECT_THAT(lines, ElementsAre("Disk: ", "Disk: "));
    // unique_sorted drops repeats, so the two equal "Disk: " lines leave a single one.
    EXPECT_THAT(unique_sorted(lines), ElementsAre("Disk: "));
}

TEST(PolicyLines, RealAuditctlListing) {
    // Each auditctl line is trimmed at both ends and kept whole, and text that is no rule, such as
    // "No rules", is kept as a line too.
    EXPECT_THAT(policy_lines_from_auditctl(fixture("linux/auditctl-l.txt")),
                ElementsAre("-w /home/itay/Documents/audit_test -p wa -k worked"));
    EXPECT_THAT(policy_lines_from_auditctl("No rules\n"), ElementsAre("No rules"));
    EXPECT_THAT(policy_lines_from_auditctl("  -a always,exit -S all  \n"),
                ElementsAre("-a always,exit -S all"));
}

// A doubled quote inside a quoted field gives one quote, a quoted field may hold a comma or a
// newline, a blank line gives an empty row, a trailing comma gives an empty last field, and a
// quote inside an unquoted field stays literal.
TEST(Csv, QuotedFieldsAndLineEnds) {
    struct Case {
        std::string text;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"a,b,c", {{"a", "b", "c"}}},
        {"a,,c\r\n", {{"a", "", "c"}}},
        {"\"x,y\",z", {{"x,y", "z"}}},
        {"\"say \"\"hi\"\"\",2", {{"say \"hi\"", "2"}}},
        {"\"two\nlines\",b", {{"two\nlines", "b"}}},
        {"h1,h2\n\nv1,v2\n", {{"h1", "h2"}, {}, {"v1", "v2"}}},
        {"a,", {{"a", ""}}},
        {"\"\",x", {{"", "x"}}},
        {"ab\"c,d", {{"ab\"c", "d"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_csv(c.text), c.rows) << c.text;
}

TEST(PolicyLines, RealAuditpolReport) {
    const auto lines =
        policy_lines_from_auditpol_csv(fixture("windows/commands/auditpol-get-category-all-r.csv"));
    ASSERT_EQ(lines.size(), 60u);  // every row after the header
    // Each line is the Subcategory column, ": ", then the Inclusion Setting column, in file order
    // with no sorting.
    EXPECT_EQ(lines[0], "Security System Extension: No Auditing");
    EXPECT_EQ(lines[1], "System Integrity: Success and Failure");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "User / Device Claims: No Auditing"),
              lines.end());
}

// The report as auditpol writes it: CRLF, a blank line after the header, quoted fields.
TEST(PolicyLines, AuditpolReportWithBlankLineAndQuotes) {
    // The leading CRLF and blank lines give no lines; "short,row" has only two fields and is
    // dropped, while the Logoff row has five fields, lacking Exclusion Setting, and still gives
    // "Logoff: Success", so a row needs the Inclusion Setting column but not the sixth.
    const std::string report =
        "\r\nMachine Name,Policy Target,Subcategory,Subcategory GUID,Inclusion Setting,"
        "Exclusion Setting\r\n\r\n"
        "WS1,System,Logon,{0CCE9215-69AE-11D9-BED3-505054503030},Success and Failure,\r\n"
        "WS1,System,\"Other Logon/Logoff Events, extra\",{0CCE921C},No Auditing,\r\n"
        "short,row\r\n"
        "WS1,System,Logoff,{0CCE9216},Success\r\n\r\n";
    EXPECT_THAT(policy_lines_from_auditpol_csv(report),
                ElementsAre("Logon: Success and Failure",
                            "Other Logon/Logoff Events, extra: No Auditing", "Logoff: Success"));
    EXPECT_THAT(policy_lines_from_auditpol_csv(""), ElementsAre());
    // Blank space before the report (the input a fuzz run tripped the harness on): its first
    // quote still opens a quoted field.
    EXPECT_THAT(policy_lines_from_auditpol_csv("  \"H,1\",h,h,h,h\n"
                                               "WS1,System,\"A \"\"B\"\"\",{G},S\n"),
                ElementsAre("A \"B\": S"));
}

// Each brace placeholder names a key of one JSON object: a missing or null key fills in "None",
// and a number is written as its digits, as in "S/N: 42".
constexpr const char* DISK_FORMAT = "Disk: {Model} (S/N: {SerialNumber})";

TEST(PowerShellJson, ObjectArrayNullAndMissing) {
    struct Case {
        std::string output;
        Lines lines;
    } cases[] = {
        // ConvertTo-Json writes one object bare, several as an array.
        {"{\r\n    \"Model\":  \"Samsung SSD 980\",\r\n    \"SerialNumber\":  \"0025_3852\",\r\n"
         "    \"InterfaceType\":  \"SCSI\"\r\n}\r\n",
         {"Disk: Samsung SSD 980 (S/N: 0025_3852)"}},
        {"[{\"Model\": \"A\", \"SerialNumber\": \"1\"}, {\"Model\": \"B\", \"SerialNumber\": "
         "null}]",
         {"Disk: A (S/N: 1)", "Disk: B (S/N: None)"}},
        {"{\"Model\": \"C\"}", {"Disk: C (S/N: None)"}},
        // Values are used as they come, not trimmed.
        {"{\"Model\": \" padded \", \"SerialNumber\": \"  X\"}", {"Disk:  padded  (S/N:   X)"}},
        {"{\"Model\": \"N\", \"SerialNumber\": 42}", {"Disk: N (S/N: 42)"}},
        {"[]", {}},
        {"", {}},
        {"  \r\n ", {}},
        // Not JSON at all: nothing, silently.
        {"Get-WmiObject : Invalid class \"Win32_DiskDrive\"", {}},
        {"{\"Model\": ", {}},
    };
    // Empty, blank or unparsable output gives no lines and raises no error, unlike the well-formed
    // but wrongly shaped JSON below.
    for (const auto& c : cases)
        EXPECT_EQ(lines_from_powershell_json(c.output, DISK_FORMAT), c.lines) << c.output;
}

TEST(PowerShellJson, JsonThatIsNoObjectListFails) {
    // Parsed JSON that is not an object or an array of objects throws PowerShellJsonError, even
    // when only one array element is not an object.
    for (const char* bad : {"\"text\"", "42", "true", "[1, 2]", "[{\"Model\": \"A\"}, \"B\"]"})
        EXPECT_THROW(lines_from_powershell_json(bad, DISK_FORMAT), PowerShellJsonError) << bad;
}

TEST(LineOrder, HardwareUniqueSortedPolicyKeepsDuplicates) {
    const Lines in = {"USB: b", "Disk: z", "USB: b", "USB: a", "Disk: \xc3\xa9", "Disk: Z"};
    // Ordering is by byte value: "Z" (0x5A) comes before "z" (0x7A), and the bytes 0xC3 0xA9 come
    // after both; the repeated "USB: b" is then kept once.
    EXPECT_THAT(unique_sorted(in),
                ElementsAre("Disk: Z", "Disk: z", "Disk: \xc3\xa9", "USB: a", "USB: b"));
    // sorted orders the same way but keeps each repeat.
    EXPECT_THAT(sorted({"b", "a", "b"}), ElementsAre("a", "b", "b"));
}

// Both lists count as sets: missing holds baseline lines absent from current, and added holds
// current lines absent from baseline, in current's order, so a, b, c against c, d, a, e gives
// missing b and added d, e, and a repeat adds nothing.
TEST(CompareLines, MembershipOnly) {
    struct Case {
        Lines baseline, current, missing, added;
    } cases[] = {
        {{}, {}, {}, {}},
        {{"a", "b"}, {"a", "b"}, {}, {}},
        {{"a"}, {"a", "a"}, {}, {}},
        {{"a", "b", "c"}, {"c", "d", "a", "e"}, {"b"}, {"d", "e"}},
        {{"x"}, {}, {"x"}, {}},
    };
    for (const auto& c : cases) {
        const auto d = compare_lines(c.baseline, c.current);
        EXPECT_EQ(d.missing, c.missing);
        EXPECT_EQ(d.added, c.added);
        // empty() is true only when both lists are empty.
        EXPECT_EQ(d.empty(), c.missing.empty() && c.added.empty());
    }
}

TEST(CompareLines, HardwareDriftDetails) {
    // The counts come from the missing list, then the added list; a part with an empty list is
    // left out along with its separator, and the word stays "devices" even for a count of 1.
    EXPECT_EQ(hardware_drift_details({{"m"}, {"n1", "n2"}}),
              "Missing: 1 devices | New/Unauthorized: 2 devices. Review in 'System Changes' tab.");
    EXPECT_EQ(hardware_drift_details({{}, {"n1", "n2"}}),
              "New/Unauthorized: 2 devices. Review in 'System Changes' tab.");
    EXPECT_EQ(hardware_drift_details({{"m1", "m2", "m3"}, {}}),
              "Missing: 3 devices. Review in 'System Changes' tab.");
}

}  // namespace
}  // namespace velk
