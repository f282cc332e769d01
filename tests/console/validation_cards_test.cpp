// SPDX-License-Identifier: Apache-2.0
#include "views/review/validation_cards.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Every row gets the same fixed timestamp as its fourth field, so a test can compare the chain
// card's "Verified" line exactly. Each of the other three fields is optional so that absent values
// can also be passed to check_card.
HealthRow row(std::optional<std::string> name, std::optional<std::string> status,
              std::optional<std::string> details) {
    return HealthRow{std::move(name), std::move(status), std::move(details),
                     std::string("2025-03-12 14:30:05")};
}

// check_cards drops rows whose name starts with "Vault:" and keeps the others in their input
// order. The match is case-sensitive: "vault: lower case" survives as a card.
TEST(CheckCards, VaultRowsAreNeverCards) {
    const std::vector<HealthRow> only_vault = {
        row("Vault: 20250310_020000_audit.log", "ARCHIVED", "Hash: ab"),
        row("Vault:odd", "ARCHIVED", "Hash: cd"),
    };
    EXPECT_TRUE(check_cards(only_vault).empty());
    // An empty row list gives an empty card list.
    EXPECT_TRUE(check_cards({}).empty());

    std::vector<HealthRow> mixed = only_vault;
    // The audit row is put in front of the vault rows, so the expected order also shows that
    // dropping rows does not reorder the rows that are kept.
    mixed.insert(mixed.begin(), row("Audit: Daemon Status", "PASS", "auditd is active."));
    mixed.push_back(row("vault: lower case", "PASS", ""));
    const auto cards = check_cards(mixed);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].name, "Audit: Daemon Status");
    EXPECT_EQ(cards[1].name, "vault: lower case");
}

// The chain's card shows its state, its head and when the collector verified it; no other card
// has the line.
TEST(CheckCards, TheEventChainCardSaysWhenItWasVerified) {
    // The details are 20 + 64 + 12 = 96 characters long. That is under the 150-character limit, so
    // they reach the card unchanged.
    const std::string head(64, 'a');
    const auto card = check_card(row("System Integrity: Event Store", "PASS",
                                     "Event chain intact: " + head + " (3 events)."));
    EXPECT_EQ(card.status, "PASS");
    EXPECT_EQ(card.details, QString::fromStdString("Event chain intact: " + head + " (3 events)."));
    // The verified line is "Verified " followed by the row's timestamp.
    EXPECT_EQ(card.verified, "Verified 2025-03-12 14:30:05");
    // Any card other than the event store card has an empty verified line.
    EXPECT_EQ(check_card(row("Audit: Daemon Status", "PASS", "auditd is active.")).verified, "");
}

TEST(CheckCards, ColourAndFixButtonFollowTheShownStatus) {
    struct Case {
        std::optional<std::string> status;
        const char* color;
        bool fix;
    } cases[] = {
        {"PASS", "#4caf50", false},
        {"FAIL", "#f44336", true},
        {"WARNING", "#ff9800", true},
        {"ARCHIVED", "#ff9800", true},
        {"pass", "#ff9800", true},
        {"PASS ", "#ff9800", true},
        {std::nullopt, "#ff9800", true},
        // Shortening decides what is shown: a long status is no longer "FAIL".
        {"FAIL" + std::string(20, 'x'), "#ff9800", true},
        // A control character is removed before the comparison.
        {"PA\rSS", "#4caf50", false},
    };
    // The colour and the fix button are decided from the status after it is cleaned and shortened.
    // Only a shown "PASS" gets the pass colour and no fix button. For example, "FAIL" followed by
    // 20 x's is 24 characters, which exceeds the 20-character limit and is cut to 20 plus "...",
    // so it no longer reads "FAIL".
    for (const auto& tc : cases) {
        const CheckCard card = check_card(row("Some check", tc.status, "d"));
        // value_or labels a failing case, and prints "<absent>" for the nullopt status.
        EXPECT_EQ(card.color, tc.color) << tc.status.value_or("<absent>");
        EXPECT_EQ(card.fix_button, tc.fix) << tc.status.value_or("<absent>");
    }
}

// Details of 150 characters or more get the report suffix. Up to 150 characters are kept whole;
// beyond that the text is cut to 150 and "..." is added before the suffix. So 400 characters
// become 150 + 3 + 33 = 186.
TEST(CheckCards, DetailsAreShortenedWithTheReportSuffix) {
    const std::string suffix = "... (See report for full details)";
    struct Case {
        std::size_t length;
        std::string want_tail;
        std::size_t want_length;
    } cases[] = {
        {0, "", 0},
        {149, "x", 149},
        {150, "x" + suffix, 150 + suffix.size()},
        {151, "x..." + suffix, 153 + suffix.size()},
        {400, "x..." + suffix, 153 + suffix.size()},
    };
    for (const auto& tc : cases) {
        const CheckCard card = check_card(row("c", "PASS", std::string(tc.length, 'x')));
        // QString::size is signed, so it is cast before being compared with the unsigned expected
        // length.
        EXPECT_EQ(static_cast<std::size_t>(card.details.size()), tc.want_length) << tc.length;
        EXPECT_TRUE(card.details.endsWith(QString::fromStdString(tc.want_tail))) << tc.length;
    }
    // Absent details give an empty string, not a null one.
    EXPECT_EQ(check_card(row("c", "PASS", std::nullopt)).details, "");
    // Characters, not bytes: 150 two-byte letters get the suffix, 149 do not.
    std::string ae149;
    // This builds 149 two-byte UTF-8 sequences: 298 bytes but only 149 characters, which is under
    // the threshold.
    for (int i = 0; i < 149; ++i) ae149 += "\xc3\xa4";
    EXPECT_FALSE(check_card(row("c", "PASS", ae149)).details.contains("See report"));
    EXPECT_TRUE(check_card(row("c", "PASS", ae149 + "\xc3\xa4")).details.contains("See report"));
}

// The name limit is 100 characters and the status limit is 20. Each cut adds "..." after the kept
// part.
TEST(CheckCards, NameAndStatusAreShortened) {
    const CheckCard card =
        check_card(row(std::string(101, 'n'), std::string(21, 's'), std::nullopt));
    EXPECT_EQ(card.name, QString(100, 'n') + "...");
    EXPECT_EQ(card.status, QString(20, 's') + "...");
    // A name of exactly 100 characters is kept whole, without dots.
    const CheckCard exact = check_card(row(std::string(100, 'n'), "FAIL", "x"));
    EXPECT_EQ(exact.name, QString(100, 'n'));
    // An absent name gives an empty card name.
    EXPECT_EQ(check_card(row(std::nullopt, "FAIL", "x")).name, "");
}

TEST(CheckCards, ConfirmFixQuestion) {
    // The check's name is quoted inside a fixed question, and a note about a reboot or restart
    // follows after a blank line.
    EXPECT_EQ(confirm_fix_text("Security: Firewall"),
              "Attempt to automatically fix 'Security: Firewall'?\n\nNote: This may require a "
              "system reboot or service restart.");
}

}  // namespace
}  // namespace velk
