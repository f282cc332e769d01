// SPDX-License-Identifier: Apache-2.0
#include "views/review/validation_cards.h"

#include "event_chain.h"
#include "fix_outcome.h"
#include "view_helpers.h"

namespace velk {

namespace {

constexpr const char* DETAILS_SUFFIX = "... (See report for full details)";

// Characters as the console counts them: code points of the stored text.
std::size_t code_points(const std::optional<std::string>& text) {
    if (!text) return 0;
    return QString::fromStdString(*text).toStdU32String().size();
}

}  // namespace

bool is_vault_row(const HealthRow& row) {
    return row.check_name && row.check_name->starts_with("Vault:");
}

CheckCard check_card(const HealthRow& row) {
    CheckCard card;
    card.name = safe_text(row.check_name, CARD_NAME_LIMIT);
    card.status = safe_text(row.status, CARD_STATUS_LIMIT);
    card.details = safe_text(row.details, CARD_DETAILS_LIMIT);
    // The suffix goes by the stored text, so a text of exactly 150 characters gets it too.
    if (code_points(row.details) >= static_cast<std::size_t>(CARD_DETAILS_LIMIT))
        card.details += QString::fromLatin1(DETAILS_SUFFIX);
    if (card.status == QLatin1String("PASS"))
        card.color = QString::fromLatin1(CARD_COLOR_PASS);
    else if (card.status == QLatin1String("FAIL"))
        card.color = QString::fromLatin1(CARD_COLOR_FAIL);
    else
        card.color = QString::fromLatin1(CARD_COLOR_OTHER);
    card.fix_button = card.status != QLatin1String("PASS");
    // The chain's row is rewritten at every check run that verifies it; a break found stays
    // with the time it was found.
    if (row.check_name == EVENT_STORE_CHECK && row.last_checked)
        card.verified = QStringLiteral("Verified ") + safe_text(row.last_checked, 40);
    return card;
}

std::vector<CheckCard> check_cards(const std::vector<HealthRow>& rows) {
    std::vector<CheckCard> cards;
    for (const auto& row : rows)
        if (!is_vault_row(row)) cards.push_back(check_card(row));
    return cards;
}

QString fix_attempt_text(const std::optional<std::string>& stored_outcome) {
    if (!stored_outcome || stored_outcome->empty()) return {};
    const auto outcome = parse_fix_outcome(*stored_outcome);
    if (!outcome || outcome->ok) return {};
    return QStringLiteral("Last fix attempt %1 failed: %2")
        .arg(QString::fromStdString(outcome->time), QString::fromStdString(outcome->error));
}

QString confirm_fix_text(const QString& name) {
    return QStringLiteral("Attempt to automatically fix '") + name +
           QStringLiteral("'?\n\nNote: This may require a system reboot or service restart.");
}

}  // namespace velk
