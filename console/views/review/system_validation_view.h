// SPDX-License-Identifier: Apache-2.0
// The "System Validation" tab: one card per health check, coloured by status, with "Fix Now".
#pragma once

#include "views/console_view.h"
#include "views/review/validation_cards.h"

class QVBoxLayout;

namespace velk {

class SystemValidationView : public ConsoleView {
    Q_OBJECT

  public:
    SystemValidationView(const ViewContext& context, QWidget* parent = nullptr);

    // Builds the tab: the header row and the card list, then the first load.
    void build(const ViewScope& scope) override;
    // refresh_validation, from refresh_data.
    void reload(const ViewScope&) override { refresh_validation(); }

    // Rebuilds the cards from the store's health rows. Store failures escape.
    void refresh_validation();
    // Asks, then writes the name into fix_request for the collector.
    void request_fix(const QString& check_name);

  private:
    void create_check_card(const CheckCard& card);
    void clear_cards();

    QWidget* valid_scroll_frame_ = nullptr;
    QVBoxLayout* cards_layout_ = nullptr;
};

}  // namespace velk
