// SPDX-License-Identifier: Apache-2.0
// Device events from the kernel's own log: its record form, the kernel facility only, the
// sequence number as position, and the system log only where that log cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

#include "ingest/cups_record.h"
#include "ingest/kmsg_record.h"
#include "ingest/linux_ingestor.h"
#include "ingest/log_position.h"
#include "service_support.h"

namespace velk {
namespace {

using test::fixture_lines;
using test::LogCapture;
using test::stored_events;
using test::TempDir;

constexpr const char* BOOT = "0b5e6c2a-8d1f-4c3e-9a7b-2f4d6e8a0c1e";

void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

// What `dmesg -r`'s source holds for system-log lines carrying the kernel's uptime stamp
// ("kernel: [  831.198959] usb 3-1: ..."): "6,SEQ,USEC,-;message".
std::string kmsg_records(const std::vector<std::string>& lines, std::uint64_t& seq) {
    std::string out;
    for (const auto& l : lines) {
        const auto open = l.find("kernel: [");
        const auto close = l.find("] ", open);
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string stamp = l.substr(open + 9, close - open - 9);
        stamp.erase(0, stamp.find_first_not_of(' '));
        const auto dot = stamp.find('.');
        const std::string usec = stamp.substr(0, dot) + stamp.substr(dot + 1);
        out += "6," + std::to_string(seq++) + "," + std::to_string(std::stoull(usec)) + ",-;" +
               l.substr(close + 2) + "\n";
    }
    return out;
}

TEST(KmsgRecord, Forms) {
    struct Case {
        const char* line;
        int facility, level;
        std::uint64_t seq, usec;
        const char* message;
    } cases[] = {
        {"6,1234,834568546,-;usb-storage 3-1:1.0: USB Mass Storage device detected", 0, 6, 1234,
         834568546, "usb-storage 3-1:1.0: USB Mass Storage device detected"},
        // Newer kernels add the caller after the flags.
        {"3,17,25770091,-,caller=T1;usb 2-2: new device", 0, 3, 17, 25770091,
         "usb 2-2: new device"},
        // Written from user space: the kernel gives it the user facility (1) at the least.
        {"14,900,5000,-;usb-storage 7-7:1.0: USB Mass Storage device detected", 1, 6, 900, 5000,
         "usb-storage 7-7:1.0: USB Mass Storage device detected"},
        {"6,5,0,c;a\\x5cb\\x0ac \\xzz", 0, 6, 5, 0, "a\\b\nc \\xzz"},
        {"4,6,1,-;", 0, 4, 6, 1, ""},
    };
    for (const auto& c : cases) {
        const auto r = parse_kmsg_record(c.line);
        ASSERT_TRUE(r) << c.line;
        EXPECT_EQ(r->facility, c.facility) << c.line;
        EXPECT_EQ(r->level, c.level) << c.line;
        EXPECT_EQ(r->sequence, c.seq) << c.line;
        EXPECT_EQ(r->usec, c.usec) << c.line;
        EXPECT_EQ(r->message, c.message) << c.line;
        EXPECT_EQ(kmsg_sequence(c.line), c.seq) << c.line;
    }
    for (const char* bad : {"", " SUBSYSTEM=usb", " DEVICE=c189:1", "abc", "6,x,1,-;m", "6,1;m",
                            "6,1,2x,-;m", ",1,2,-;m", "6,1,2,-"})
        EXPECT_FALSE(parse_kmsg_record(bad)) << bad;
}

class KmsgTest : public ::testing::Test {
  protected:
    test::ScopedTimeZone tz{"UTC0"};
    TempDir dir;
    LogCapture log;
    FixedClock clock{from_local(make_local(2026, 12, 31, 12, 0))};
    Store store{dir.file("velk_audit.db"), clock};
    LinuxLogPaths paths{dir.file("audit.log"),
                        dir.file("page_log"),
                        {dir.file("syslog")},
                        dir.file("kmsg"),
                        dir.file("boot_id")};
    // The kernel's log clock read 0 at 2026-12-30 10:00:00.
    double boot = epoch_seconds(make_local(2026, 12, 30, 10, 0, 0));

    void SetUp() override {
        store.init_db();
        append(paths.boot_id, std::string(BOOT) + "\n");
    }
    LinuxEventIngestor ingestor() {
        LinuxEventIngestor ing(store, paths, clock);
        ing.set_kernel_boot_time([this] { return boot; });
        return ing;
    }
};

TEST_F(KmsgTest, KernelRecordsGiveTheDeviceEvents) {
    std::uint64_t seq = 100;
    std::string records =
        kmsg_records(fixture_lines("linux/syslog-usb-storage-classic-1.log"), seq);
    // Continuation lines and a user-space write that mimics the kernel.
    records += " SUBSYSTEM=usb\n DEVICE=c189:1\n";
    records += "14," + std::to_string(seq++) +
               ",834600000,-;usb-storage 7-7:1.0: USB Mass Storage device detected\n";
    append(paths.kernel_messages, records);
    // Not read while the kernel's log can be.
    append(paths.system_logs[0], "Dec 30 10:00:00 host kernel: usb 9-9: USB disconnect\n");
    auto ing = ingestor();
    ing.collect_logs();
    EXPECT_TRUE(ing.last_failures().empty());
    const auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].event_id, "2100");
    EXPECT_EQ(rows[0].timestamp, "2026-12-30 10:13:51");  // boot + 831.198959 s
    EXPECT_EQ(rows[0].details,
              "Device: USB Device | InstanceID: 3-1 | Action: Disconnected | Raw: usb 3-1%3A USB "
              "disconnect%2C device number 4");
    EXPECT_EQ(rows[1].event_id, "2003");
    EXPECT_EQ(rows[1].source, "Kernel");
    EXPECT_EQ(rows[1].category, "USB/Driver");
    EXPECT_EQ(rows[1].timestamp, "2026-12-30 10:13:54");
    EXPECT_EQ(rows[1].details,
              "Device: USB Mass Storage | InstanceID: 3-1%3A1.0 | Raw: usb-storage 3-1%3A1.0%3A "
              "USB Mass Storage device detected");
    // The user-space record counts for the position, not for the bookmark.
    EXPECT_EQ(store.get_state("position_kmsg"), "boot=" + std::string(BOOT) + " sequence=109");
    const auto mark = parse_bookmark(store.get_state("bookmark_kernel_log"));
    ASSERT_TRUE(mark);
    EXPECT_NEAR(*mark, boot + 834.569043, 1e-6);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(KmsgTest, SequenceNumberIsThePosition) {
    std::uint64_t seq = 1;
    append(paths.kernel_messages,
           kmsg_records(fixture_lines("linux/syslog-usb-storage-classic-1.log"), seq));
    auto ing = ingestor();
    ing.collect_logs();
    ASSERT_EQ(stored_events(store.path()).size(), 2u);
    // The next records, one dated earlier than the bookmark (the log clock is not the wall
    // clock): new by their sequence numbers.
    append(paths.kernel_messages,
           "6," + std::to_string(seq++) + ",100,-;usb 5-1: USB disconnect, device number 9\n");
    ing.collect_logs();
    LinuxEventIngestor(store, paths, clock).collect_logs();  // restarted: nothing twice
    auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[2].details.find("InstanceID: 5-1 "), std::string::npos);

    // Another boot: sequence numbers start again and the bookmark decides.
    std::ofstream(paths.boot_id, std::ios::trunc) << "7c9d1e3f-0000-4000-8000-000000000001\n";
    std::ofstream(paths.kernel_messages, std::ios::trunc)
        << "6,1,1000000,-;usb 6-1: USB disconnect, device number 2\n"     // before the bookmark
        << "6,2,600000000,-;usb 7-1: USB disconnect, device number 3\n";  // after it
    boot = epoch_seconds(make_local(2026, 12, 30, 10, 10, 0));
    auto rebooted = ingestor();
    rebooted.collect_logs();
    rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[3].details.find("InstanceID: 7-1 "), std::string::npos);
    EXPECT_EQ(rows[3].timestamp, "2026-12-30 10:20:00");
    EXPECT_EQ(store.get_state("position_kmsg"),
              "boot=7c9d1e3f-0000-4000-8000-000000000001 sequence=2");
}

TEST_F(KmsgTest, ReadFromAPipeUntilNothingIsLeft) {
    ASSERT_EQ(::mkfifo(paths.kernel_messages.c_str(), 0600), 0);
    // Held open for writing, as the device always has more to come: the reader meets EAGAIN.
    const int w = ::open(paths.kernel_messages.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(w, 0);
    std::uint64_t seq = 40;
    const std::string records =
        kmsg_records(fixture_lines("linux/messages-busybox-attached-scsi-cdrom-sr0.log"), seq);
    ASSERT_EQ(::write(w, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    auto ing = ingestor();
    ing.collect_logs();
    ::close(w);
    const auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].details,
              "Device: USB Device | InstanceID: 1-4 | Action: Disconnected | Raw: usb 1-4%3A USB "
              "disconnect%2C device number 27");
    EXPECT_EQ(rows[1].details,
              "Device: Optical Drive (CDROM/DVD) (sr0) | InstanceID: sr0 | Raw: sr "
              "34%3A0%3A0%3A0%3A Attached scsi CD-ROM sr0");
    EXPECT_EQ(store.get_state("position_kmsg"), "boot=" + std::string(BOOT) + " sequence=48");
}

// Without the kernel's log, only the system log's lines tagged "kernel" count.
TEST_F(KmsgTest, SystemLogFallbackTakesOnlyKernelLines) {
    const auto busybox = fixture_lines("linux/messages-busybox-attached-scsi-cdrom-sr0.log");
    std::string text;
    for (const auto& l : busybox) text += l + "\n";
    // What `logger "usb-storage 7-7:1.0: USB Mass Storage device detected"` writes, and the
    // same with the tag of another program.
    text +=
        "Mar 21 16:05:00 openelec user.notice alice: usb-storage 7-7:1.0: USB Mass Storage "
        "device detected\n";
    text += "Mar 21 16:05:01 openelec kernel-helper: usb 8-8: USB disconnect, device number 1\n";
    text += "Mar 21 16:05:02 openelec kernel: usb 9-9: USB disconnect, device number 1\n";
    append(paths.system_logs[0], text);
    auto ing = ingestor();
    ing.collect_logs();
    const auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].details.find("InstanceID: 1-4 "), std::string::npos) << rows[0].details;
    EXPECT_NE(rows[1].details.find("InstanceID: sr0 "), std::string::npos) << rows[1].details;
    EXPECT_NE(rows[2].details.find("InstanceID: 9-9 "), std::string::npos) << rows[2].details;
    EXPECT_TRUE(store.get_state("position_kernel_log"));
    EXPECT_FALSE(store.get_state("position_kmsg"));
    EXPECT_TRUE(log.lines().empty());  // no such device: the fallback is expected
}

// The machine's own kernel log: a user-space write that mimics the kernel is not an event.
TEST_F(KmsgTest, RealKernelLogRefusesWritesFromUserSpace) {
    if (::access("/dev/kmsg", R_OK | W_OK) != 0)
        GTEST_SKIP() << "/dev/kmsg is not readable and writable here";
    const std::string mark = "velk-test-" + std::to_string(::getpid());
    {
        const int fd = ::open("/dev/kmsg", O_WRONLY);
        ASSERT_GE(fd, 0);
        // "<6>": facility 0 asked for; the kernel files it under the user facility.
        const std::string rec =
            "<6>usb-storage " + mark + ":1.0: USB Mass Storage device detected\n";
        ASSERT_EQ(::write(fd, rec.data(), rec.size()), static_cast<ssize_t>(rec.size()));
        ::close(fd);
    }
    LinuxLogPaths real = paths;
    real.kernel_messages = "/dev/kmsg";
    real.boot_id = "/proc/sys/kernel/random/boot_id";
    LinuxEventIngestor ing(store, real, clock);
    ing.collect_logs();
    EXPECT_TRUE(ing.last_failures().empty());
    for (const auto& e : stored_events(store.path()))
        EXPECT_EQ(e.details.find(mark), std::string::npos) << e.details;
    const auto position = parse_kmsg_position(store.get_state("position_kmsg"));
    ASSERT_TRUE(position);
    std::ifstream id("/proc/sys/kernel/random/boot_id");
    std::string boot_id;
    std::getline(id, boot_id);
    EXPECT_EQ(position->boot_id, boot_id);
    EXPECT_GT(position->sequence, 0u);
}

TEST(KmsgTime, BootTimePlusTheLogClock) {
    test::ScopedTimeZone tz("UTC0");
    const double boot = epoch_seconds(make_local(2026, 12, 30, 10, 0, 0));
    const KernelTime t = kmsg_time(834568546, boot);
    EXPECT_EQ(format_timestamp(t.written), "2026-12-30 10:13:54");
    EXPECT_EQ(t.iso, "2026-12-30T10:13:54.568546");
    EXPECT_NEAR(t.seconds, boot + 834.568546, 1e-6);
    // The boot time of this machine lies in the past and after 2000.
    const double b = kernel_log_boot_time();
    EXPECT_GT(b, 946684800.0);
    EXPECT_LT(
        b,
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace
}  // namespace velk
