// SPDX-License-Identifier: Apache-2.0
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "baseline_lines.h"
#include "json_list.h"
#include "service_fakes.h"

namespace velk {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Answers are registered per whole argument vector, so each of these must equal, element for
// element, what the service passes; lsblk is asked with -d, which leaves out partitions, for the
// model and serial columns only.
const Argv LSUSB = {"lsusb"};
const Argv LSBLK = {"lsblk", "-d", "-o", "MODEL,SERIAL"};
const Argv AUDITCTL = {"auditctl", "-l"};
const Argv AUDITPOL = {"auditpol", "/get", "/category:*", "/r"};

// PowerShell pipelines passed as the single argument after -Command; each is matched verbatim, so
// any change in spacing or quoting on the service side stops the registered answer from applying.
constexpr const char* DISK_QUERY =
    "Get-WmiObject Win32_DiskDrive | Select-Object Model, SerialNumber, InterfaceType | "
    "ConvertTo-Json";
constexpr const char* USB_QUERY =
    "Get-WmiObject Win32_PnPEntity | Where-Object { $_.Name -like '*USB Mass Storage*' } | "
    "Select-Object Name, DeviceID | ConvertTo-Json";
constexpr const char* PCI_QUERY =
    "Get-WmiObject Win32_PnPEntity | Where-Object { $_.DeviceID -like 'PCI*' } | "
    "Select-Object Name, DeviceID | ConvertTo-Json";

// A header row, one disk and two rows of only spaces. The header gives no line, and the two blank
// rows both come out as 'Disk: ' and are kept once, so this output yields two disk lines.
const std::string LSBLK_OUT =
    "MODEL                      SERIAL\n"
    "Samsung SSD 870 EVO 1TB    S626NF0R\n"
    "                           \n"
    "                           \n";

// Registers a successful answer for both Linux probes. A later on() for the same argv replaces the
// answer, which the failure tests rely on to break one probe after this call.
void linux_devices(ServiceRig& rig) {
    rig.runner.on(LSUSB, exited(0, fixture("linux/lsusb.txt")));
    rig.runner.on(LSBLK, exited(0, LSBLK_OUT));
}

TEST(CurrentHardware, LinuxFromRealLsusb) {
    ServiceRig rig;
    linux_devices(rig);
    const auto lines = rig.service().get_current_hardware();
    ASSERT_EQ(lines.size(), 8u);  // two blank disks are one line
    EXPECT_EQ(lines[0], "Disk: ");
    EXPECT_EQ(lines[1], "Disk: Samsung SSD 870 EVO 1TB    S626NF0R");
    EXPECT_EQ(lines[2], "USB: Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub");
    EXPECT_EQ(lines[7], "USB: Bus 004 Device 002: ID 0781:5583 SanDisk Corp. Ultra Fit");
    // Probing runs lsusb before lsblk, yet the disks come first in the result, so the lines are
    // ordered by their text, not by probe; the fixture supplies the other six USB lines.
    EXPECT_THAT(rig.runner.argvs(), ElementsAre(LSUSB, LSBLK));
    for (const auto& c : rig.runner.calls) {
        EXPECT_TRUE(c.options.capture_stdout);
        EXPECT_TRUE(c.options.timeout);
    }
}

// Without a USB bus lsusb exits 1; the disks are still listed.
TEST(CurrentHardware, LinuxProbesAreIndependent) {
    ServiceRig rig;
    linux_devices(rig);
    // Overrides the lsusb answer from linux_devices. The exit status is named in the logged error,
    // and the lsblk lines are still returned.
    rig.runner.on(LSUSB, exited(1));
    EXPECT_THAT(rig.service().get_current_hardware(),
                ElementsAre("Disk: ", "Disk: Samsung SSD 870 EVO 1TB    S626NF0R"));
    EXPECT_THAT(rig.log.errors(),
                ElementsAre("Error getting linux hardware: lsusb exited with status 1"));

    // A second rig for the opposite case, lsblk not installed: the six USB lines remain, and the
    // error names the missing program instead of an exit status.
    ServiceRig no_lsblk;
    linux_devices(no_lsblk);
    no_lsblk.runner.on(LSBLK, not_found("lsblk"));
    EXPECT_EQ(no_lsblk.service().get_current_hardware().size(), 6u);
    EXPECT_THAT(no_lsblk.log.errors(),
                ElementsAre("Error getting linux hardware: lsblk: No such file or directory"));
}

TEST(CurrentHardware, WindowsQueries) {
    ServiceRig rig(Platform::Windows);
    rig.runner.on({"powershell", "-Command", DISK_QUERY},
                  exited(0,
                         "[\r\n    {\r\n        \"Model\":  \"NVMe Samsung SSD 980\",\r\n"
                         "        \"SerialNumber\":  \"0025_3852_11B0_6B52.\",\r\n"
                         "        \"InterfaceType\":  \"SCSI\"\r\n    },\r\n    {\r\n"
                         "        \"Model\":  \"SanDisk Ultra USB Device\",\r\n"
                         "        \"SerialNumber\":  null,\r\n"
                         "        \"InterfaceType\":  \"USB\"\r\n    }\r\n]\r\n"));
    rig.runner.on(
        {"powershell", "-Command", USB_QUERY},
        exited(0,
               "{\r\n    \"Name\":  \"USB Mass Storage Device\",\r\n"
               "    \"DeviceID\":  \"USB\\\\VID_0781\\u0026PID_5583\\\\4C530001\"\r\n}\r\n"));
    rig.runner.on({"powershell", "-Command", PCI_QUERY}, exited(0, ""));
    // A disk gives 'Disk: Model (S/N: serial)' with null written as None and InterfaceType
    // dropped; a USB entry gives 'USB: Name (DeviceID)' with the JSON escapes decoded. The empty
    // PCI answer adds nothing and logs no error.
    EXPECT_THAT(rig.service().get_current_hardware(),
                ElementsAre("Disk: NVMe Samsung SSD 980 (S/N: 0025_3852_11B0_6B52.)",
                            "Disk: SanDisk Ultra USB Device (S/N: None)",
                            "USB: USB Mass Storage Device (USB\\VID_0781&PID_5583\\4C530001)"));
    // The queries run in a fixed order, disk, USB, PCI, and each one hides its window.
    ASSERT_EQ(rig.runner.calls.size(), 3u);
    EXPECT_EQ(rig.runner.calls[0].argv, (Argv{"powershell", "-Command", DISK_QUERY}));
    EXPECT_EQ(rig.runner.calls[1].argv, (Argv{"powershell", "-Command", USB_QUERY}));
    EXPECT_EQ(rig.runner.calls[2].argv, (Argv{"powershell", "-Command", PCI_QUERY}));
    for (const auto& c : rig.runner.calls) EXPECT_TRUE(c.options.hide_window);
    EXPECT_THAT(rig.log.errors(), IsEmpty());
}

TEST(CurrentHardware, WindowsFailuresEndOrSkip) {
    // Output that is no JSON contributes nothing, and the next query runs.
    ServiceRig garbled(Platform::Windows);
    // Plain text on exit 0 is skipped without an error; the USB query has no registered answer and
    // adds nothing either, so only the PCI line survives while all three queries still run.
    garbled.runner.on({"powershell", "-Command", DISK_QUERY},
                      exited(0, "Get-WmiObject : Access denied"));
    garbled.runner.on(
        {"powershell", "-Command", PCI_QUERY},
        exited(0, "{\"Name\": \"Intel(R) SMBus\", \"DeviceID\": \"PCI\\\\VEN_8086\"}"));
    EXPECT_THAT(garbled.service().get_current_hardware(),
                ElementsAre("PCI: Intel(R) SMBus (PCI\\VEN_8086)"));
    EXPECT_EQ(garbled.runner.calls.size(), 3u);
    EXPECT_THAT(garbled.log.errors(), IsEmpty());

    // A failing query ends the probing; what was gathered stays.
    ServiceRig failing(Platform::Windows);
    failing.runner.on({"powershell", "-Command", DISK_QUERY},
                      exited(0, "{\"Model\": \"D\", \"SerialNumber\": \"1\"}"));
    // Exit 1 from the USB query stops before the PCI query, hence two calls, and the disk line
    // already gathered is returned. The log prefix differs from the Linux one.
    failing.runner.on({"powershell", "-Command", USB_QUERY}, exited(1));
    EXPECT_THAT(failing.service().get_current_hardware(), ElementsAre("Disk: D (S/N: 1)"));
    EXPECT_EQ(failing.runner.calls.size(), 2u);
    EXPECT_THAT(failing.log.errors(),
                ElementsAre("Error getting hardware info: powershell exited with status 1"));

    // So does JSON that is not an object list.
    ServiceRig scalar(Platform::Windows);
    // '42' parses as JSON but holds no object, and unlike unparseable text this counts as a
    // failure: the disk query is the only call and nothing is returned.
    scalar.runner.on({"powershell", "-Command", DISK_QUERY}, exited(0, "42"));
    EXPECT_THAT(scalar.service().get_current_hardware(), IsEmpty());
    EXPECT_EQ(scalar.runner.calls.size(), 1u);
    ASSERT_EQ(scalar.log.errors().size(), 1u);
    EXPECT_THAT(scalar.log.errors()[0], HasSubstr("Error getting hardware info: "));
}

TEST(CurrentPolicy, BothPlatforms) {
    ServiceRig linux_rig;
    // Two identical execve rules: policy lines keep duplicates, unlike the hardware lines, and are
    // sorted, so the -a rules come before the -w rule.
    linux_rig.runner.on(AUDITCTL, exited(0,
                                         "-w /var/lib/velkaudit/Vault -p wa -k vault_watch\n"
                                         "-a always,exit -F arch=b64 -S execve -F key=exec\n"
                                         "-a always,exit -F arch=b64 -S execve -F key=exec\n"));
    EXPECT_THAT(linux_rig.service().get_current_policy(),
                ElementsAre("-a always,exit -F arch=b64 -S execve -F key=exec",
                            "-a always,exit -F arch=b64 -S execve -F key=exec",
                            "-w /var/lib/velkaudit/Vault -p wa -k vault_watch"));

    ServiceRig win(Platform::Windows);
    // The auditpol CSV fixture yields 60 sorted lines in the form of 'Access Rights: No Auditing'.
    win.runner.on(AUDITPOL, exited(0, fixture("windows/commands/auditpol-get-category-all-r.csv")));
    const auto lines = win.service().get_current_policy();
    EXPECT_EQ(lines.size(), 60u);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    EXPECT_EQ(lines.front(), "Access Rights: No Auditing");
    EXPECT_THAT(win.runner.argvs(), ElementsAre(AUDITPOL));
}

TEST(CurrentPolicy, FailuresAreLoggedAndGiveNoLines) {
    ServiceRig linux_rig;
    // auditctl refuses with exit 1 and a message on stderr; the logged error gives only the exit
    // status, and no lines are returned.
    linux_rig.runner.on(AUDITCTL, exited(1, "", "You must be root to run this program.\n"));
    EXPECT_THAT(linux_rig.service().get_current_policy(), IsEmpty());
    EXPECT_THAT(linux_rig.log.errors(),
                ElementsAre("Error getting linux audit policy: auditctl exited with status 1"));

    ServiceRig win(Platform::Windows);
    // On Windows the prefix is 'Error getting audit policy', without the platform name.
    win.runner.on(AUDITPOL, not_found("auditpol"));
    EXPECT_THAT(win.service().get_current_policy(), IsEmpty());
    EXPECT_THAT(win.log.errors(),
                ElementsAre("Error getting audit policy: auditpol: No such file or directory"));
}

TEST(HardwareBaseline, StoredBaselineCases) {
    const Lines devices = {"Disk: A", "USB: x"};
    // A baseline of nullopt means the state key is never set; baseline_after is the stored
    // baseline the check is expected to write, when it writes one.
    struct Case {
        const char* what;
        std::optional<std::string> baseline;
        Lines current;
        std::string row;
        std::optional<std::string> baseline_after;  // absent: unchanged
    } cases[] = {
        {"missing", std::nullopt, devices, "PASS | Hardware matches baseline (2 devices).",
         to_json_list(devices)},
        {"empty text", std::string(""), devices, "PASS | Hardware matches baseline (2 devices).",
         to_json_list(devices)},
        {"[] is a baseline", std::string("[]"), devices,
         "FAIL | New/Unauthorized: 2 devices. Review in 'System Changes' tab.", std::nullopt},
        {"one missing two new",
         std::string("[\"Disk: A\", \"Disk: gone\"]"),
         {"Disk: A", "USB: x", "USB: y"},
         "FAIL | Missing: 1 devices | New/Unauthorized: 2 devices. Review in 'System Changes' tab.",
         std::nullopt},
        {"compact JSON is read too", std::string("[\"USB: x\",\"Disk: A\"]"), devices,
         "PASS | Hardware matches baseline (2 devices).", std::nullopt},
    };
    // An absent or empty stored baseline is replaced by the current lines and passes; '[]' is kept
    // as an empty baseline, so both devices are new; comparison ignores order and JSON spacing.
    // For 'one missing two new', the baseline {Disk: A, Disk: gone} against {Disk: A, USB: x, USB:
    // y} leaves Disk: gone missing and both USB lines new.
    for (const auto& c : cases) {
        ServiceRig rig;
        // Rebuilds tool output from the expected lines by stripping 'USB: ' (5 characters) or
        // 'Disk: ' (6); lsblk gets a header row first because its first row is never a disk.
        // 'Disk: A' becomes the row 'A'.
        std::string usb, disks = "MODEL SERIAL\n";
        for (const auto& l : c.current) {
            if (l.rfind("USB: ", 0) == 0) usb += l.substr(5) + "\n";
            if (l.rfind("Disk: ", 0) == 0) disks += l.substr(6) + "\n";
        }
        rig.runner.on(LSUSB, exited(0, usb));
        rig.runner.on(LSBLK, exited(0, disks));
        if (c.baseline) rig.set_state("hardware_baseline", *c.baseline);
        rig.service().check_hardware_baseline();
        EXPECT_EQ(rig.row("Hardware: Peripheral Baseline"), c.row) << c.what;
        // The snapshot is written with the current lines in every case, whether the baseline was
        // created, matched or failed.
        EXPECT_EQ(rig.state("current_hardware_snapshot"), to_json_list(c.current)) << c.what;
        // A case without baseline_after expects the stored text unchanged byte for byte, so the
        // compact JSON is not reformatted.
        EXPECT_EQ(rig.state("hardware_baseline"), c.baseline_after ? c.baseline_after : c.baseline)
            << c.what;
        if (c.baseline_after) {
            EXPECT_THAT(rig.log.infos(),
                        ElementsAre("Hardware baseline updated: " + *c.baseline_after))
                << c.what;
            // A created baseline costs a second round of probing: one for the baseline, one for
            // the comparison.
            EXPECT_EQ(rig.count("lsusb"), 2) << c.what;  // probed for the baseline and the check
        }
        EXPECT_THAT(rig.log.errors(), IsEmpty()) << c.what;
    }
}

TEST(HardwareBaseline, BaselineThatIsNotJsonFailsEveryCheck) {
    ServiceRig rig;
    linux_devices(rig);
    // Text that is not JSON is not treated like an empty baseline and is not replaced.
    rig.set_state("hardware_baseline", "Disk: A");
    rig.set_state("current_hardware_snapshot", "[\"old\"]");
    rig.service().check_hardware_baseline();
    const auto row = rig.row("Hardware: Peripheral Baseline");
    ASSERT_TRUE(row);
    // The check ends in a FAIL row carrying the error, and the old snapshot stays, so on this path
    // the snapshot is not rewritten.
    EXPECT_THAT(*row, HasSubstr("FAIL | Error performing check: "));
    ASSERT_EQ(rig.log.errors().size(), 1u);
    EXPECT_THAT(rig.log.errors()[0], HasSubstr("Error checking hardware baseline: "));
    EXPECT_EQ(rig.state("current_hardware_snapshot"), "[\"old\"]");
    EXPECT_EQ(rig.state("hardware_baseline"), "Disk: A");
}

// A device plugged in again gets a new device number: one missing, one new.
TEST(HardwareBaseline, ReplugShowsMissingAndNew) {
    ServiceRig rig;
    // lsusb prints the device number, so the same stick on a new number is a different line. The
    // first check finds no baseline and takes one; re-registering lsusb then changes only that
    // number.
    rig.runner.on(LSBLK, exited(0, "MODEL SERIAL\nDisk A\n"));
    rig.runner.on(LSUSB, exited(0, "Bus 001 Device 004: ID 0781:5583 SanDisk Corp. Ultra Fit\n"));
    rig.service().check_hardware_baseline();
    rig.runner.on(LSUSB, exited(0, "Bus 001 Device 005: ID 0781:5583 SanDisk Corp. Ultra Fit\n"));
    rig.service().check_hardware_baseline();
    EXPECT_EQ(rig.row("Hardware: Peripheral Baseline"),
              "FAIL | Missing: 1 devices | New/Unauthorized: 1 devices. Review in 'System Changes' "
              "tab.");
}

TEST(PolicyBaseline, CreationWritesNoRow) {
    // Unlike the hardware check, creating the policy baseline writes no row and logs nothing; the
    // snapshot equals the new baseline.
    ServiceRig rig;
    rig.runner.on(AUDITCTL, exited(0, "-w /etc/shadow -p wa -k identity\n"));
    rig.service().check_policy_baseline();
    EXPECT_EQ(rig.state("policy_baseline"), "[\"-w /etc/shadow -p wa -k identity\"]");
    EXPECT_EQ(rig.state("current_policy_snapshot"), rig.state("policy_baseline"));
    EXPECT_FALSE(rig.row("Configuration: Audit Policy Baseline"));
    EXPECT_TRUE(rig.log.lines().empty());

    // The second call has a baseline to compare with, and only now is a row written.
    rig.service().check_policy_baseline();
    EXPECT_EQ(rig.row("Configuration: Audit Policy Baseline"),
              "PASS | Audit policy matches baseline.");
}

TEST(PolicyBaseline, ComparisonCases) {
    // Policy comparison treats both sides as sets: order and repeats do not matter, and a rule
    // removed or added is a WARNING, not a FAIL. The check never rewrites the stored baseline.
    struct Case {
        const char* what;
        std::string baseline;
        std::string auditctl;
        std::string row;
    } cases[] = {
        {"same", "[\"a\", \"b\"]", "b\na\n", "PASS | Audit policy matches baseline."},
        {"duplicate in current", "[\"a\"]", "a\na\n", "PASS | Audit policy matches baseline."},
        {"rule removed", "[\"a\", \"b\"]", "a\n",
         "WARNING | Audit policy has changed. Review in 'System Changes' tab."},
        {"rule added", "[\"a\"]", "a\nc\n",
         "WARNING | Audit policy has changed. Review in 'System Changes' tab."},
    };
    for (const auto& c : cases) {
        ServiceRig rig;
        rig.runner.on(AUDITCTL, exited(0, c.auditctl));
        rig.set_state("policy_baseline", c.baseline);
        rig.service().check_policy_baseline();
        EXPECT_EQ(rig.row("Configuration: Audit Policy Baseline"), c.row) << c.what;
        EXPECT_EQ(rig.state("policy_baseline"), c.baseline) << c.what;
    }
}

// A stored policy baseline that is not JSON: only the log line, the snapshot already taken.
TEST(PolicyBaseline, BadBaseline) {
    ServiceRig bad;
    bad.runner.on(AUDITCTL, exited(0, "x\n"));
    // A row written beforehand shows whether the check writes one: it must survive.
    bad.store().update_health_check("Configuration: Audit Policy Baseline", "PASS", "earlier");
    bad.set_state("policy_baseline", "{not json");
    bad.service().check_policy_baseline();
    // An unreadable policy baseline leaves the earlier row in place and only logs, while the
    // snapshot was already written from auditctl before the baseline was read, the opposite of
    // what the hardware check does with a bad baseline.
    EXPECT_EQ(bad.row("Configuration: Audit Policy Baseline"), "PASS | earlier");
    EXPECT_EQ(bad.state("current_policy_snapshot"), "[\"x\"]");
    ASSERT_EQ(bad.log.errors().size(), 1u);
    EXPECT_THAT(bad.log.errors()[0], HasSubstr("Error checking policy baseline: "));
}

// Every baseline probe failing, or answering nothing where something is expected: the row is a
// WARNING that says why, never PASS, and neither the baseline nor the snapshot takes its lines.
TEST(BaselineProbes, FailedProbeIsAWarningAndNeverABaseline) {
    // Each case breaks one probe; every other probe gets a working answer.
    const std::string DISKS = "MODEL SERIAL\nDisk A\n";
    const std::string AUDITPOL_CSV = fixture("windows/commands/auditpol-get-category-all-r.csv");
    const Argv DISK = {"powershell", "-Command", DISK_QUERY};
    const Argv USB = {"powershell", "-Command", USB_QUERY};
    const Argv PCI = {"powershell", "-Command", PCI_QUERY};
    const std::string ONE_DISK = R"({"Model": "Disk A", "SerialNumber": "1"})";
    struct Case {
        const char* probe;
        Platform platform;
        bool hardware;  // else the policy
        Argv argv;
        ProcessResult answer;
        const char* reason;
    };
    // The reasons name the failing program or an answer that counts as empty: lsblk with only its
    // header, silent auditctl, an empty disk query or auditpol. Empty lsusb, USB and PCI answers
    // are normal, which is why they are registered empty below.
    const Case cases[] = {
        {"lsusb fails", Platform::Linux, true, LSUSB, exited(1), "lsusb exited with status 1"},
        {"lsusb missing", Platform::Linux, true, LSUSB, not_found("lsusb"),
         "lsusb: No such file or directory"},
        {"lsblk fails", Platform::Linux, true, LSBLK, exited(32), "lsblk exited with status 32"},
        {"lsblk lists no disk", Platform::Linux, true, LSBLK, exited(0, "MODEL SERIAL\n"),
         "lsblk listed no disks"},
        {"auditctl missing", Platform::Linux, false, AUDITCTL, not_found("auditctl"),
         "auditctl: No such file or directory"},
        {"auditctl silent", Platform::Linux, false, AUDITCTL, exited(0, ""),
         "auditctl -l gave no answer"},
        {"disk query fails", Platform::Windows, true, DISK, exited(1),
         "powershell exited with status 1"},
        {"disk query empty", Platform::Windows, true, DISK, exited(0, ""),
         "the disk query listed no disk drives"},
        {"auditpol missing", Platform::Windows, false, AUDITPOL, not_found("auditpol"),
         "auditpol: No such file or directory"},
        {"auditpol empty", Platform::Windows, false, AUDITPOL, exited(0, ""),
         "auditpol listed no audit policy"},
    };
    for (const auto& c : cases) {
        // Each case runs once with no stored state and once with '[]' as baseline and
        // '["earlier"]' as snapshot.
        for (const bool with_baseline : {false, true}) {
            ServiceRig rig(c.platform);
            rig.runner.on(LSUSB, exited(0, ""));
            rig.runner.on(LSBLK, exited(0, DISKS));
            rig.runner.on(AUDITCTL, exited(0, "-w /etc/shadow -p wa -k identity\n"));
            rig.runner.on(DISK, exited(0, ONE_DISK));
            rig.runner.on(USB, exited(0, ""));
            rig.runner.on(PCI, exited(0, ""));
            rig.runner.on(AUDITPOL, exited(0, AUDITPOL_CSV));
            // Registered last, so it replaces the working answer for the probe under test.
            rig.runner.on(c.argv, c.answer);
            const char* baseline_key = c.hardware ? "hardware_baseline" : "policy_baseline";
            const char* snapshot_key =
                c.hardware ? "current_hardware_snapshot" : "current_policy_snapshot";
            if (with_baseline) {
                rig.set_state(baseline_key, "[]");
                rig.set_state(snapshot_key, "[\"earlier\"]");
            }
            if (c.hardware)
                rig.service().check_hardware_baseline();
            else
                rig.service().check_policy_baseline();
            const auto row = rig.row(c.hardware ? "Hardware: Peripheral Baseline"
                                                : "Configuration: Audit Policy Baseline");
            // For 'lsblk fails' with a baseline this is 'WARNING | Hardware probe failed: lsblk
            // exited with status 32. Not compared with the baseline.'
            const std::string expected =
                std::string("WARNING | ") +
                (c.hardware ? "Hardware probe failed: " : "Audit policy probe failed: ") +
                c.reason +
                (with_baseline ? ". Not compared with the baseline." : ". No baseline taken.");
            EXPECT_EQ(row, expected) << c.probe << (with_baseline ? ", baseline" : "");
            // A failed probe writes neither key: without a baseline both stay absent, with one
            // both keep their earlier text.
            EXPECT_EQ(rig.state(baseline_key),
                      with_baseline ? std::optional<std::string>("[]") : std::nullopt)
                << c.probe;
            EXPECT_EQ(rig.state(snapshot_key),
                      with_baseline ? std::optional<std::string>("[\"earlier\"]") : std::nullopt)
                << c.probe;
            // Prints the baseline variant of each row so the messages can be read in the test
            // output.
            if (with_baseline) std::cout << c.probe << " | " << row.value_or("(no row)") << "\n";
        }
    }
}

// The console's request and the fixes take no baseline from a failed probe either.
TEST(BaselineProbes, RequestWithAFailedProbeKeepsBaselineAndRequest) {
    ServiceRig rig;
    linux_devices(rig);
    // Breaks lsusb after linux_devices registered a working answer.
    rig.runner.on(LSUSB, exited(1));
    rig.set_state("hardware_baseline", "[\"USB: kept\"]");
    rig.set_state("update_baseline_request", "true");
    rig.service().check_baseline_update_request();
    EXPECT_EQ(rig.state("hardware_baseline"), "[\"USB: kept\"]");
    // The flag stays 'true', so the request is still pending for a later call; Contains lets other
    // error lines stand next to this one.
    EXPECT_EQ(rig.state("update_baseline_request"), "true");
    EXPECT_THAT(rig.log.errors(),
                ::testing::Contains("Error checking baseline update request: Hardware probe "
                                    "failed: lsusb exited with status 1; the baseline is kept"));
}

TEST(BaselineRequest, TrueReplacesTheHardwareBaseline) {
    ServiceRig rig;
    linux_devices(rig);
    // Only the hardware baseline is replaced; the policy baseline set here must stay.
    rig.set_state("hardware_baseline", "[\"USB: gone\"]");
    rig.set_state("policy_baseline", "[\"kept\"]");
    rig.set_state("update_baseline_request", "true");
    rig.service().check_baseline_update_request();
    // A handled request resets the flag to the text 'false'.
    EXPECT_EQ(rig.state("update_baseline_request"), "false");
    // get_current_hardware probes again with the same answers, giving the same lines the update
    // stored.
    EXPECT_EQ(rig.state("hardware_baseline"), to_json_list(rig.service().get_current_hardware()));
    EXPECT_EQ(rig.state("policy_baseline"), "[\"kept\"]");
    EXPECT_EQ(rig.row("Hardware: Peripheral Baseline"),
              "PASS | Hardware matches baseline (8 devices).");
    const auto infos = rig.log.infos();
    // The request and the update are logged in that order, the second with the stored JSON.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], "Hardware baseline update requested by user.");
    EXPECT_EQ(infos[1], "Hardware baseline updated: " + *rig.state("hardware_baseline"));
}

TEST(BaselineRequest, OtherValuesAreIgnored) {
    // Only the exact text 'true' counts; case variants, '1' and empty text are left as they are
    // and start no probe at all.
    for (const char* value : {"True", "TRUE", "1", "false", ""}) {
        ServiceRig rig;
        rig.set_state("update_baseline_request", value);
        rig.service().check_baseline_update_request();
        EXPECT_TRUE(rig.runner.calls.empty()) << value;
        EXPECT_EQ(rig.state("update_baseline_request"), value);
        EXPECT_FALSE(rig.state("hardware_baseline")) << value;
    }
}

TEST(BaselineRequest, FailingStoreKeepsTheRequest) {
    ServiceRig rig;
    // Path of the rig's database file, which the probe callback swaps out.
    const auto db = rig.env.paths.db_path;
    rig.set_state("update_baseline_request", "true");
    // The database turns unusable while the hardware is probed, and is back afterwards.
    rig.runner.on(LSUSB, [&](const Argv&) {
        if (!fs::exists(db + ".away")) {
            fs::rename(db, db + ".away");
            std::ofstream(db) << "not a database";
        }
        return exited(0, "Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub\n");
    });
    rig.service().check_baseline_update_request();
    // Restores the real database before state is read, so the reads see what the failed request
    // left there.
    fs::remove(db);
    fs::rename(db + ".away", db);
    ASSERT_FALSE(rig.log.errors().empty());
    EXPECT_THAT(rig.log.errors().back(), HasSubstr("Error checking baseline update request: "));
    // The request stays pending and no baseline was stored.
    EXPECT_EQ(rig.state("update_baseline_request"), "true");
    EXPECT_FALSE(rig.state("hardware_baseline"));
}

}  // namespace
}  // namespace velk
