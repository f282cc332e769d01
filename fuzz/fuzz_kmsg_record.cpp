// SPDX-License-Identifier: Apache-2.0
// Records of the kernel's own log ("PRI,SEQ,TS_USEC,FLAGS;message").
#include <string>

#include "fuzz_check.h"
#include "ingest/kmsg_record.h"
#include "ingest/text_scan.h"

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    fuzz::for_each_line(fuzz::as_text(data, size), [](std::string_view view) {
        const std::string line(view);
        const auto record = parse_kmsg_record(line);
        const auto sequence = kmsg_sequence(line);
        if (!record) return;
        // The quick reading of the sequence number agrees with the full one.
        FUZZ_CHECK(sequence && *sequence == record->sequence);
        FUZZ_CHECK(record->level >= 0 && record->level <= 7 && record->facility >= 0);
        FUZZ_CHECK(is_valid_utf8(record->message));
        const KernelTime t = kmsg_time(record->usec, 1.7e9);
        // Whatever the log clock reads, the time is written as it reads back.
        FUZZ_CHECK(parse_timestamp(format_timestamp(t.written)) ==
                   std::chrono::floor<std::chrono::seconds>(t.written));
    });
    return 0;
}
