// SPDX-License-Identifier: Apache-2.0
#include "details.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Parts are cut at the bars and split at their first colon into key and value; a part with no
// colon, like a plain sentence, gives no field.
TEST(Details, StrictRule) {
    EXPECT_EQ(fields_from_details("Doc: Job 12 | User: alice | Printer: office | Action: Printed"),
              (DetailsFields{{"Doc", "Job 12"}, {"User", "alice"}, {"Printer", "office"},
                             {"Action", "Printed"}}));
    // Only the first colon of a part splits.
    EXPECT_EQ(fields_from_details("Device: USB Device | Raw: host kernel: usb 1-1: USB disconnect"),
              (DetailsFields{{"Device", "USB Device"}, {"Raw", "host kernel: usb 1-1: USB disconnect"}}));
    // Equals signs and commas are not strict separators, so this yields nothing; the lenient
    // reader takes such text.
    EXPECT_TRUE(fields_from_details("a=1, b=2").empty());
    EXPECT_TRUE(fields_from_details("").empty());
    // The sentence gives no field; of the two parts keyed K, only the value w is left.
    EXPECT_EQ(fields_from_details("plain sentence | K:v|K: w"), (DetailsFields{{"K", "w"}}));
}

TEST(Details, LenientRule) {
    EXPECT_EQ(fields_from_details_lenient("a=1, b=2"), (DetailsFields{{"a", "1"}, {"b", "2"}}));
    // A repeated key keeps its later value here, whereas user_from_details takes the first one.
    EXPECT_EQ(fields_from_details_lenient("User: bob | User: root"), (DetailsFields{{"User", "root"}}));
    // With a bar present, commas stay inside values.
    EXPECT_EQ(fields_from_details_lenient("Msg: a, b | X=1"), (DetailsFields{{"Msg", "a, b"}, {"X", "1"}}));
    // Colon wins over equals inside one part.
    EXPECT_EQ(fields_from_details_lenient("k=v: w"), (DetailsFields{{"k=v", "w"}}));
    EXPECT_TRUE(fields_from_details_lenient("").empty());
    EXPECT_TRUE(fields_from_details_lenient("no pairs here").empty());
}

// The first "User:" key decides: an empty value stays empty, no such key gives "Unknown",
// lower-case "user:" is not matched, no space is needed after the colon, and the value stops
// before a second "User:" even without a bar between them.
TEST(Details, UserRule) {
    struct Case {
        const char* details;
        const char* user;
    } cases[] = {
        {"Syscall: 59 | Exe: /usr/bin/cat | User: alice", "alice"},
        {"User:  | Exe: x", ""},
        {"Device: USB Mass Storage | InstanceID: 1-1", "Unknown"},
        {"User: bob | User: root", "bob"},
        {"User: carol User: dave", "carol"},
        {"", "Unknown"},
        {"User:eve", "eve"},
        {"user: lower", "Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(user_from_details(c.details), c.user) << c.details;
}

// Only the key the kernel gave the collector's own rule marks its upkeep.
TEST(Details, CollectorUpkeep) {
    // Only a field keyed Key whose whole value is velk_collector marks upkeep, wherever that field
    // stands; the same words inside an Object or Command value, or a longer value like
    // velk_collector2, do not.
    struct Case {
        const char* details;
        bool upkeep;
    } cases[] = {
        {"Syscall: renameat2 | Exe: /usr/sbin/velk_svc | User: root | Object: "
         "/var/log/audit/audit.log.velk-taken-1 | Key: velk_collector",
         true},
        {"Syscall: fchmodat | Exe: /usr/sbin/velk_svc | User: root | Key: velk_collector | "
         "Outcome: Failure",
         true},
        {"Syscall: renameat2 | Exe: /usr/sbin/velk_svc | User: root | Key: vault_watch", false},
        {"Syscall: openat | Exe: /usr/bin/vi | User: alice | Object: /tmp/Key: velk_collector",
         false},
        {"Syscall: openat | User: alice | Key: velk_collector2", false},
        {"User: alice | Command: echo Key: velk_collector | Exe: /bin/bash", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_collector_upkeep(c.details), c.upkeep) << c.details;
}

}  // namespace
}  // namespace velk
