// SPDX-License-Identifier: Apache-2.0
// The "System Validation" cards without widgets: health rows in, card texts and colours out.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "velk_db.h"

namespace velk {

inline constexpr const char* CARD_COLOR_PASS = "#4caf50";
inline constexpr const char* CARD_COLOR_FAIL = "#f44336";
inline constexpr const char* CARD_COLOR_OTHER = "#ff9800";

inline constexpr int CARD_NAME_LIMIT = 100;
inline constexpr int CARD_STATUS_LIMIT = 20;
inline constexpr int CARD_DETAILS_LIMIT = 150;

// What one card shows.
struct CheckCard {
    QString name;     // shortened to 100 characters; also what "Fix Now" asks to repair
    QString status;   // shortened to 20 characters
    QString details;  // shortened to 150, then "... (See report for full details)" when long
    QString color;    // of the bar and the "Status: " line
    bool fix_button = false;  // every card that is not "PASS"
    // "Last fix attempt {time} failed: {error}" when the last fix requested for it failed.
    QString fix_attempt;
    // The event chain's card: "Verified {time}", when the collector last verified it.
    QString verified;
};

// Whether a health row belongs to the vault ("Vault:" rows carry archived files' hashes).
bool is_vault_row(const HealthRow& row);

// The cards of the health rows, in their order (the store gives check-name order), without the
// vault's rows.
std::vector<CheckCard> check_cards(const std::vector<HealthRow>& rows);
CheckCard check_card(const HealthRow& row);

// The card's line about the last fix, from the collector's fix_outcome_{name} key (absent:
// never tried): empty unless that attempt failed.
QString fix_attempt_text(const std::optional<std::string>& stored_outcome);

// The "Confirm Fix" question for a card's name.
QString confirm_fix_text(const QString& name);

}  // namespace velk
