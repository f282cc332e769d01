// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "forward/forward_message.h"
#include "ingest/cups_record.h"
#include "ingest/kernel_record.h"
#include "ingest/kmsg_record.h"
#include "ingest/windows_event_xml.h"
#include "service_support.h"

namespace velk {
namespace {

using test::fixture_line;
using test::fixture_lines;

constexpr const char* CET = "CET-1CEST,M3.5.0,M10.5.0/3";

std::string show(const std::optional<LocalDateTime>& t) {
    return t ? format_iso_local(*t) : std::string("none");
}

struct ClassicCase {
    LocalDateTime now;
    const char* text;
    const char* expected;  // ISO local, or "none"
};

TEST(KernelTime, ClassicFormAndTheYearRule) {
    const ClassicCase cases[] = {
        // Read on 1 January: last night's line belongs to the previous year.
        {make_local(2025, 1, 1, 0, 30), "Dec 31 23:59:59", "2024-12-31T23:59:59"},
        // Up to 24 hours ahead of the clock keeps the current year; beyond, the previous.
        {make_local(2025, 3, 12, 10, 0), "Mar 13 09:59:59", "2025-03-13T09:59:59"},
        {make_local(2025, 3, 12, 10, 0), "Mar 13 10:00:00", "2025-03-13T10:00:00"},
        {make_local(2025, 3, 12, 10, 0), "Mar 13 10:00:01", "2024-03-13T10:00:01"},
        {make_local(2025, 3, 12, 10, 0), "Mar 12 10:15:30", "2025-03-12T10:15:30"},
        {make_local(2025, 7, 8, 9, 0), "jul 08 08:23:27", "2025-07-08T08:23:27"},
        {make_local(2025, 4, 9, 20, 0), "Apr  9 14:15:13", "2025-04-09T14:15:13"},
        {make_local(2025, 4, 9, 20, 0), "APR 09 4:5:6\t\t\t", "none"},
        {make_local(2025, 4, 9, 20, 0), "Apr 9  14:15:13", "2025-04-09T14:15:13"},
        // 29 February exists only in leap years.
        {make_local(2024, 6, 1), "Feb 29 12:00:00", "2024-02-29T12:00:00"},
        {make_local(2025, 1, 5), "Feb 29 12:00:00", "2024-02-29T12:00:00"},
        {make_local(2026, 6, 1), "Feb 29 12:00:00", "none"},
        {make_local(2025, 6, 1), "Mar 32 10:00:00", "none"},
        {make_local(2025, 6, 1), "Mar 12 24:00:00", "none"},
        {make_local(2025, 6, 1), "Mar 12 10:60:00", "none"},
        {make_local(2025, 6, 1), "Mar 12 10:00:60", "none"},
        {make_local(2025, 6, 1), "Foo 12 10:00:00", "none"},
        {make_local(2025, 6, 1), "Mar 1 10:15:30 ", "none"},  // the 15 characters must all fit
        {make_local(2025, 6, 1), "March 1 10:15:3", "none"},
        {make_local(2025, 6, 1), "2024-03-12T10:1", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(parse_classic_time(c.text, c.now)), c.expected) << c.text;
}

TEST(KernelTime, IsoForms) {
    test::ScopedTimeZone tz(CET);
    struct IsoCase {
        const char* line;
        const char* timestamp;  // nullptr: no time
        const char* iso;
        double seconds;
        const char* message;
    };
    const IsoCase cases[] = {
        {"2024-03-12T10:15:30.123456+01:00 host kernel: x", "2024-03-12 10:15:30",
         "2024-03-12T10:15:30.123456+01:00", 1710234930.123456, "host kernel: x"},
        // The offset decides the moment, whatever the local zone.
        {"2026-12-15T18:02:36.306225+00:00 vm kernel: [ 1914.146150] usb-storage 1-1:1.0: USB "
         "Mass Storage device detected",
         "2026-12-15 18:02:36", "2026-12-15T18:02:36.306225+00:00", 1797357756.306225,
         "vm kernel: [ 1914.146150] usb-storage 1-1:1.0: USB Mass Storage device detected"},
        {"2024-03-12T10:15Z h m", "2024-03-12 10:15:00", "2024-03-12T10:15:00+00:00", 1710238500.0,
         "h m"},
        {"2024-03-12T10:15:30-0530 h", "2024-03-12 10:15:30", "2024-03-12T10:15:30-05:30",
         1710258330.0, "h"},
        // Without an offset the text is local time (CET: UTC+1 in March).
        {"2024-03-12T10:15:30 h m", "2024-03-12 10:15:30", "2024-03-12T10:15:30", 1710234930.0,
         "h m"},
        // A date alone is midnight.
        {"2024-03-12 host kernel: y", "2024-03-12 00:00:00", "2024-03-12T00:00:00", 1710198000.0,
         "host kernel: y"},
        // A date, a space and a time of day: one date-time, and the message after both.
        {"2024-10-31 13:36:11 localhost kernel: z", "2024-10-31 13:36:11", "2024-10-31T13:36:11",
         1730378171.0, "localhost kernel: z"},
        {"2024-03-12", "2024-03-12 00:00:00", "2024-03-12T00:00:00", 1710198000.0, ""},
        {"2024-13-12T10:00:00 h", nullptr, "", 0, ""},
        {"2024-03-12T25:00 h", nullptr, "", 0, ""},
        {"2024-03-12X10:00 h", nullptr, "", 0, ""},
        {"2024-03-12T10:00:00+1 h", nullptr, "", 0, ""},
        {"2024/03/12 10:00:00 h", nullptr, "", 0, ""},
        {"24-03-12T10:00:00 h", nullptr, "", 0, ""},
    };
    const auto now = make_local(2025, 1, 1);
    for (const auto& c : cases) {
        const auto t = kernel_record_time(c.line, now);
        if (!c.timestamp) {
            EXPECT_FALSE(t) << c.line;
            continue;
        }
        ASSERT_TRUE(t) << c.line;
        EXPECT_EQ(format_timestamp(t->written), c.timestamp) << c.line;
        EXPECT_EQ(t->iso, c.iso) << c.line;
        EXPECT_NEAR(t->seconds, c.seconds, 1e-6) << c.line;
        EXPECT_EQ(kernel_message(c.line, *t), c.message) << c.line;
    }
}

TEST(KernelTime, ClassicMessageStartsAfterSixteenCharacters) {
    const std::string line = "Sep 23 11:44:34 localhost kernel: [  831.198959] usb 3-1: x  ";
    const auto t = kernel_record_time(line, make_local(2025, 10, 1));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->classic);
    EXPECT_EQ(format_timestamp(t->written), "2025-09-23 11:44:34");
    EXPECT_EQ(kernel_message(line, *t), "localhost kernel: [  831.198959] usb 3-1: x");
}

struct DeviceCase {
    const char* message;
    const char* event_id;  // nullptr: no rule applies
    const char* details;
};

TEST(DeviceRules, FourRulesInOrder) {
    const DeviceCase cases[] = {
        // The host name comes first in a system log message, so the mass-storage rule meets
        // it first and has no instance.
        {"localhost kernel: [  834.568546] usb-storage 3-1:1.0: USB Mass Storage device detected",
         "2003",
         "Device: USB Mass Storage | InstanceID: Unknown | Raw: localhost kernel%3A [  834.568546] "
         "usb-storage 3-1%3A1.0%3A USB Mass Storage device detected"},
        {"usb-storage 1-1:1.0: USB Mass Storage device detected", "2003",
         "Device: USB Mass Storage | InstanceID: 1-1%3A1.0 | Raw: usb-storage 1-1%3A1.0%3A USB "
         "Mass Storage device detected"},
        {"usb-storage :2-2:1.0:: USB Mass Storage device detected", "2003",
         "Device: USB Mass Storage | InstanceID: 2-2%3A1.0 | Raw: usb-storage %3A2-2%3A1.0%3A%3A "
         "USB Mass Storage device detected"},
        {"raspberrypi kernel: sd 0:0:0:0: [sda] Attached SCSI removable disk", "2003",
         "Device: Removable Disk (sda) | InstanceID: sda | Raw: raspberrypi kernel%3A sd "
         "0%3A0%3A0%3A0%3A [sda] Attached SCSI removable disk"},
        {"h kernel: [  28.8] sd 0:0:0:0: [] [s-b] Attached SCSI removable disk", "2003",
         "Device: Removable Disk (Unknown) | InstanceID: Unknown | Raw: h kernel%3A [  28.8] sd "
         "0%3A0%3A0%3A0%3A [] [s-b] Attached SCSI removable disk"},
        {"openelec user.debug kernel: [  479.809850] sr 34:0:0:0: Attached scsi CD-ROM sr0", "2003",
         "Device: Optical Drive (CDROM/DVD) (sr0) | InstanceID: sr0 | Raw: openelec user.debug "
         "kernel%3A [  479.809850] sr 34%3A0%3A0%3A0%3A Attached scsi CD-ROM sr0"},
        {"h kernel: Attached SCSI CD-ROM", "2003",
         "Device: Optical Drive (CDROM/DVD) (Unknown) | InstanceID: Unknown | Raw: h kernel%3A "
         "Attached SCSI CD-ROM"},
        {"usb 1-1: USB disconnect, device number 5", "2100",
         "Device: USB Device | InstanceID: 1-1 | Action: Disconnected | Raw: usb 1-1%3A USB "
         "disconnect%2C device number 5"},
        {"VotingWorks kernel: usb 4-2.3: USB disconnect, device number 19", "2100",
         "Device: USB Device | InstanceID: 4-2.3 | Action: Disconnected | Raw: VotingWorks "
         "kernel%3A usb 4-2.3%3A USB disconnect%2C device number 19"},
        // The run up to its last colon; a bare ":" run does not count.
        {"usb : x usb 1-1:1.0: USB disconnect", "2100",
         "Device: USB Device | InstanceID: 1-1%3A1.0 | Action: Disconnected | Raw: usb %3A x usb "
         "1-1%3A1.0%3A USB disconnect"},
        {"hub: USB disconnect", "2100",
         "Device: USB Device | InstanceID: Unknown | Action: Disconnected | Raw: hub%3A USB "
         "disconnect"},
        // The first rule that applies wins.
        {"[sdb] Attached SCSI removable disk after USB disconnect", "2003",
         "Device: Removable Disk (sdb) | InstanceID: sdb | Raw: [sdb] Attached SCSI removable disk "
         "after USB disconnect"},
        {"localhost kernel: [  834.406025] usb 3-1: new high-speed USB device number 5", nullptr,
         nullptr},
        {"usb-storage 3-1:1.0: something else", nullptr, nullptr},
        {"Attached scsi generic sg0 type 0", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto ev = device_event(c.message);
        if (!c.event_id) {
            EXPECT_FALSE(ev) << c.message;
            continue;
        }
        ASSERT_TRUE(ev) << c.message;
        EXPECT_EQ(ev->event_id, c.event_id) << c.message;
        EXPECT_EQ(ev->details, c.details) << c.message;
    }
}

// Every device line of the collected system logs gives its event through the whole chain.
TEST(DeviceRules, CollectedSystemLogs) {
    struct Expect {
        const char* fixture;
        const char* needle;
        const char* event_id;
        const char* instance;
    };
    const Expect expects[] = {
        {"linux/syslog-usb-storage-classic-1.log", "USB disconnect", "2100", "3-1"},
        {"linux/syslog-usb-storage-classic-1.log", "USB Mass Storage", "2003", "Unknown"},
        {"linux/syslog-usb-storage-classic-2.log", "USB disconnect", "2100", "4-2.3"},
        {"linux/syslog-usb-storage-classic-2.log", "USB Mass Storage", "2003", "Unknown"},
        {"linux/journal-kernel-attached-scsi-removable-disk.log", "removable disk", "2003", "sda"},
        {"linux/messages-busybox-attached-scsi-cdrom-sr0.log", "CD-ROM sr0", "2003", "sr0"},
        {"linux/messages-busybox-attached-scsi-cdrom-sr0.log", "USB disconnect", "2100", "1-4"},
        {"linux/kernel-usb-storage-dated.log", "USB Mass Storage", "2003", "Unknown"},
    };
    for (const auto& e : expects) {
        const std::string line = fixture_line(e.fixture, e.needle);
        const auto t = kernel_record_time(line, make_local(2025, 12, 31));
        ASSERT_TRUE(t) << line;
        const auto ev = device_event(kernel_message(line, *t));
        ASSERT_TRUE(ev) << line;
        EXPECT_EQ(ev->event_id, e.event_id) << line;
        EXPECT_NE(ev->details.find(std::string("InstanceID: ") + e.instance + " |"),
                  std::string::npos)
            << ev->details;
    }
    // None of the other lines of these logs is a device event.
    int events = 0;
    for (const char* f :
         {"linux/syslog-usb-storage-classic-1.log", "linux/syslog-iso8601-rsyslog-nonkernel.log",
          "linux/journal-kernel-attached-scsi-removable-disk.log"})
        for (const auto& line : fixture_lines(f))
            if (auto t = kernel_record_time(line, make_local(2025, 12, 31)))
                events += device_event(kernel_message(line, *t)).has_value();
    EXPECT_EQ(events, 3);
}

TEST(CupsRecord, PageLogLines) {
    test::ScopedTimeZone tz(CET);
    // The zone token is not looked at: the date is local time.
    const auto r = parse_cups_line("office alice 12 [12/Mar/2024:10:15:30 +0100] 1 1");
    ASSERT_TRUE(r);
    const EventRecord ev = cups_event(*r);
    EXPECT_EQ(ev.details, "Doc: Job 12 | User: alice | Printer: office | Action: Printed");
    EXPECT_EQ(ev.timestamp, "2024-03-12 10:15:30");
    EXPECT_EQ(ev.timestamp_iso, "2024-03-12T10:15:30");
    EXPECT_EQ(ev.event_id, "307");
    EXPECT_EQ(ev.category, "Printing");
    EXPECT_EQ(ev.source, "CUPS");
    EXPECT_DOUBLE_EQ(r->seconds, 1710234930.0);
    const auto same = parse_cups_line("office alice 12 [12/Mar/2024:10:15:30 -0800] 1 1");
    ASSERT_TRUE(same);
    EXPECT_DOUBLE_EQ(same->seconds, r->seconds);

    const std::string real_line = fixture_lines("linux/cups-page_log-2.txt").at(0);
    const auto real = parse_cups_line(real_line);
    ASSERT_TRUE(real);
    EXPECT_EQ(cups_event(*real).details,
              "Doc: Job 324 | User: nobody | Printer: A4-Black | Action: Printed");
    EXPECT_EQ(cups_event(*real).timestamp, "2008-08-09 17:05:46");

    for (const char* date : {"12/mar/2024:10:15:30", "[[12/MAR/2024:10:15:30[", "1/Mar/2024:1:2:3"})
        EXPECT_TRUE(parse_cups_line(std::string("p u 1 ") + date)) << date;
}

// A page log whose format names the job (the standard format the page-log fix sets): the
// document's name, its pages, copies and size after the fields every row has had.
TEST(CupsRecord, PageLogThatNamesTheJob) {
    test::ScopedTimeZone tz(CET);
    struct Case {
        const char* line;
        const char* details;
    } cases[] = {
        // CUPS 2.x: one count line per job ("total" and the pages printed).
        {"velk_file alice 2 [18/Dec/2026:10:15:30 +0100] total 3 - localhost tour-test-job-2 A4 "
         "one-sided",
         "Doc: tour-test-job-2 | User: alice | Printer: velk_file | Action: Printed | Job: 2 | "
         "Pages: 3 | Size: A4 | Sides: one-sided | Host: localhost"},
        // A line per page, with billing and copies (the format's documented example).
        {"DeskJet root 2 [20/May/1999:19:21:05 +0000] 1 2 acme-123 localhost myjob letter "
         "one-sided",
         "Doc: myjob | User: root | Printer: DeskJet | Action: Printed | Job: 2 | Page: 1 | "
         "Copies: 2 | Size: letter | Sides: one-sided | Host: localhost"},
        // A name with blanks and a bar: the tokens between the host and media, escaped.
        {"office bob 7 [12/Mar/2024:10:15:30 +0100] total 2 - 192.168.1.5 Q1 report|v2.pdf "
         "iso_a4_210x297mm two-sided-long-edge",
         "Doc: Q1 report%7Cv2.pdf | User: bob | Printer: office | Action: Printed | Job: 7 | "
         "Pages: 2 | Size: iso_a4_210x297mm | Sides: two-sided-long-edge | Host: 192.168.1.5"},
        // No name ("-"): the row reads as every row did.
        {"office bob 9 [12/Mar/2024:10:15:30 +0100] total 1 - localhost - A4 one-sided",
         "Doc: Job 9 | User: bob | Printer: office | Action: Printed"},
        // The old per-page format ends at the host: nothing more to take.
        {"KM-3060 user1234 300 [26/May/2009:14:31:48 +0200] 1 1 - localhost",
         "Doc: Job 300 | User: user1234 | Printer: KM-3060 | Action: Printed"},
    };
    for (const Case& c : cases) {
        const auto r = parse_cups_line(c.line);
        ASSERT_TRUE(r) << c.line;
        EXPECT_EQ(cups_event(*r).details, c.details) << c.line;
    }
}

TEST(CupsRecord, LinesThatAreSkipped) {
    const char* bad[] = {
        "",
        "office alice 12",
        "office alice 12 12/Mar/2024",
        "office alice 12 [12/March/2024:10:15:30 +0100]",
        "office alice 12 [12/Mar/24:10:15:30 +0100]",
        "office alice 12 [31/Feb/2024:10:15:30 +0100]",
        "office alice 12 [12/Mar/2024:25:15:30 +0100]",
        "office alice 12 [12/Mar/2024:10:15:30+0100]",
        "office alice 12 [12/Mar/2024 10:15:30 +0100]",
        "office alice 12 [12-Mar-2024:10:15:30] x",
    };
    for (const char* line : bad) EXPECT_FALSE(parse_cups_line(line)) << line;
}

}  // namespace

// Dates of four-digit years outside the nanosecond range of system_clock (1678 to 2262), as
// outside input can write them: the moment is the written one and reads back as the same
// local time (they overflowed, and came back as other dates).
TEST(FarYears, WrittenDatesKeepTheirMoment) {
    test::ScopedTimeZone tz("UTC0");
    struct Case {
        const char* line;
        bool cups;  // else a system-log line
        double seconds;
        const char* timestamp;
    } cases[] = {
        {"A4-Black nobody 324 [09/Aug/1004:17:05:46 +0000] 1 1", true, -30464924054.0,
         "1004-08-09 17:05:46"},
        {"p u 1 [31/Dec/9999:23:59:59 +0000] 1 1", true, 253402300799.0, "9999-12-31 23:59:59"},
        {"7024-10-31 10:00:00 host kernel: x", false, 159515085600.0, "7024-10-31 10:00:00"},
        {"1427-07-22T21:01:03 host kernel: y", false, -17117924337.0, "1427-07-22 21:01:03"},
    };
    for (const auto& c : cases) {
        double seconds = 0;
        if (c.cups) {
            const auto r = parse_cups_line(c.line);
            ASSERT_TRUE(r) << c.line;
            seconds = r->seconds;
        } else {
            const auto t = parse_iso_time(c.line);
            ASSERT_TRUE(t) << c.line;
            seconds = t->seconds;
        }
        EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.line;
        EXPECT_EQ(format_timestamp(local_from_epoch(seconds)), c.timestamp) << c.line;
    }
    // The kernel's own log clock far from boot, and an event's creation time with its zone.
    EXPECT_EQ(format_timestamp(kmsg_time(10'000'000'000'000'000ull, 0.0).written),
              "2286-11-20 17:46:40");
    EXPECT_EQ(local_timestamp_of("1427-07-22T21:01:03.4215628Z"), "1427-07-22 21:01:03");
    EXPECT_EQ(local_timestamp_of("2300-01-01T02:00:00+02:00"), "2300-01-01 00:00:00");
    // Record times beyond four-digit years (a forged audit or kernel record) stay in the
    // stored form, at its first or last moment.
    EXPECT_EQ(format_timestamp(local_from_epoch(1e15)), "9999-12-31 23:59:59");
    EXPECT_EQ(format_timestamp(local_from_epoch(1e300)), "9999-12-31 23:59:59");
    EXPECT_EQ(format_timestamp(local_from_epoch(-1e15)), "0001-01-01 00:00:00");
    // A stored timestamp of such a year forwarded with its zone's offset.
    EXPECT_EQ(system_utc_offset(make_local(9999, 12, 31, 12)), std::chrono::seconds(0));
}

}  // namespace velk
