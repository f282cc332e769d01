// SPDX-License-Identifier: Apache-2.0
// Records of the kernel's own log (/dev/kmsg): "PRI,SEQ,TS_USEC,FLAGS[,...];message".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ingest/kernel_record.h"

namespace velk {

struct KmsgRecord {
    int facility = 0;  // PRI >> 3; only the kernel itself writes facility 0
    int level = 0;     // PRI & 7
    std::uint64_t sequence = 0;
    std::uint64_t usec = 0;  // since boot, on the kernel's log clock
    std::string message;     // with the kernel's "\xNN" escapes decoded
};

// One record line (without its line end); continuation lines (" KEY=value") and lines of
// any other form give nothing.
std::optional<KmsgRecord> parse_kmsg_record(std::string_view line);

// The sequence number alone, for passing over records already stored without decoding them.
std::optional<std::uint64_t> kmsg_sequence(std::string_view line);

// Local time of a record, given the wall-clock time at which the kernel's log clock read 0.
KernelTime kmsg_time(std::uint64_t usec, double boot_time);

// Wall-clock time of boot on the kernel's log clock: CLOCK_REALTIME - CLOCK_MONOTONIC. The log
// clock, like CLOCK_MONOTONIC, stands still while the machine sleeps, so records written
// since the last wake-up are dated right (CLOCK_BOOTTIME would date them too early by the
// time spent asleep).
double kernel_log_boot_time();

}  // namespace velk
