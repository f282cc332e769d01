#include "health_rules.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

constexpr std::uintmax_t GIB = 1073741824u;

TEST(HealthRules, VaultCapacity) {
    struct Case {
        std::uintmax_t bytes;
        CheckOutcome outcome;
    } cases[] = {
        {5 * GIB, {"PASS", "Healthy. 5GB free space available."}},
        {5 * GIB - 1, {"FAIL", "Critical: Low disk space. 4GB remaining. Minimum 5GB required."}},
        {0, {"FAIL", "Critical: Low disk space. 0GB remaining. Minimum 5GB required."}},
        {1234 * GIB + GIB - 1, {"PASS", "Healthy. 1234GB free space available."}},
    };
    for (const auto& c : cases) EXPECT_EQ(vault_capacity_outcome(c.bytes), c.outcome) << c.bytes;
}

TEST(HealthRules, DatabaseSizeHasTwoDecimals) {
    struct Case {
        std::uintmax_t bytes;
        const char* details;
    } cases[] = {
        {0, "Current DB size: 0.00 MB"},
        {8192, "Current DB size: 0.01 MB"},
        {1048576, "Current DB size: 1.00 MB"},
        {1572864, "Current DB size: 1.50 MB"},
        {10ull * 1048576 * 1024, "Current DB size: 10240.00 MB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(database_size_outcome(c.bytes).status, "PASS");
        EXPECT_EQ(database_size_outcome(c.bytes).details, c.details) << c.bytes;
    }
}

// AntivirusSignatureAge counts days.
TEST(HealthRules, SignatureAgeInDays) {
    struct Case {
        const char* output;
        CheckOutcome outcome;
    } cases[] = {
        {"7", {"PASS", "Defender definitions are current (7.0 days old)."}},
        {"8", {"WARNING", "Defender definitions are 8.0 days old."}},
        {"0", {"PASS", "Defender definitions are current (0.0 days old)."}},
        {"007", {"PASS", "Defender definitions are current (7.0 days old)."}},
        {"10080", {"WARNING", "Defender definitions are 10080.0 days old."}},
        {"123456789012345678901234",
         {"WARNING", "Defender definitions are 123456789012345678901234.0 days old."}},
        {"-1", {"WARNING", "Could not determine signature age."}},
        {"3.5", {"WARNING", "Could not determine signature age."}},
        {"", {"WARNING", "Could not determine signature age."}},
        {"+3", {"WARNING", "Could not determine signature age."}},
        {"Get-MpComputerStatus : The term is not recognized",
         {"WARNING", "Could not determine signature age."}},
    };
    for (const auto& c : cases) EXPECT_EQ(signature_age_outcome(c.output), c.outcome) << c.output;
}

TEST(HealthRules, WindowsGuestFirstMatchDecides) {
    const CheckOutcome enabled{"FAIL", "Guest account is ENABLED."};
    const CheckOutcome disabled{"PASS", "Guest account is disabled."};
    struct Case {
        std::vector<WindowsLocalUser> users;
        CheckOutcome outcome;
    } cases[] = {
        {{}, disabled},
        {{{"Administrator", 0x0201}, {"DefaultAccount", 0x0203}}, disabled},
        {{{"Guest", 0x0203}}, disabled},
        {{{"Guest", 0x0201}}, enabled},
        {{{"GUEST", 0x0200}}, enabled},
        {{{"guestadmin", 0x0200}}, disabled},
        // The walk stops at the first guest.
        {{{"Guest", 0x0203}, {"guest", 0x0200}}, disabled},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_guest_outcome(c.users), c.outcome);
}

TEST(HealthRules, LinuxGuestIsACaseSensitiveSubstring) {
    const CheckOutcome found{"WARNING", "Guest user found in /etc/passwd."};
    const CheckOutcome none{"PASS", "No guest user found."};
    struct Case {
        const char* passwd;
        CheckOutcome outcome;
    } cases[] = {
        {"root:x:0:0:root:/root:/bin/bash\n", none},
        {"guestadmin:x:1001:1001::/home/guestadmin:/bin/sh\n", found},
        {"kiosk:x:1002:1002:shared guest terminal:/home/kiosk:/bin/sh\n", found},
        {"Guest:x:1003:1003::/home/Guest:/bin/sh\n", none},
        {"", none},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_guest_outcome(c.passwd), c.outcome) << c.passwd;
}

TEST(HealthRules, WevtutilEnabledFlag) {
    EXPECT_TRUE(wevtutil_channel_enabled("name: System\r\nenabled: true\r\ntype: Admin\r\n"));
    EXPECT_TRUE(wevtutil_channel_enabled("Enabled: TRUE"));
    EXPECT_FALSE(wevtutil_channel_enabled("name: x\r\nenabled: false\r\n"));
    EXPECT_FALSE(wevtutil_channel_enabled(""));
}

}  // namespace
}  // namespace velk
