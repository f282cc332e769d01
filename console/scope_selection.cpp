// SPDX-License-Identifier: Apache-2.0
// The audit scope selection of the main window: picks in the selector, the rotation question
// and the scope dates labels.
#include <QComboBox>
#include <QLabel>

#include "console_log.h"
#include "state_keys.h"
#include "velk_gui.h"

namespace velk {

void VelkAuditGUI::on_scope_change(const QString& scope) {
    const std::string picked = scope.toStdString();
    console_log().debug("Scope changed to: {}", picked);

    // Every pick starts the manual review afresh, in the store first, then on screen. A pick
    // whose reset cannot be stored does not happen: selector, label and views stay on the
    // scope in force, so that the header and the data agree.
    try {
        store_.set_state(MANUAL_CHECK_TAMPER_KEY, "0");
        store_.set_state(MANUAL_CHECK_VISITOR_KEY, "0");
        store_.set_state(MANUAL_CHECK_NOTES_KEY, "");
    } catch (const std::exception& e) {
        console_log().error("Failed to change the audit scope: {}", e.what());
        if (scope_selector_) {
            const int in_force = scope_selector_->findText(QString::fromStdString(scope_var_));
            if (in_force >= 0) scope_selector_->setCurrentIndex(in_force);
        }
        prompt().show_error(this, "Error",
                            QString("Failed to change the audit scope.\n\nDetails: %1")
                                .arg(QString::fromUtf8(e.what())));
        return;
    }
    scope_var_ = picked;
    for (const auto& [id, v] : views_) v->clear_manual_review();

    if (scope_var_ == SCOPE_CUSTOM) {
        const auto range = prompt().ask_date_range(this, dialog_icon_path());
        if (range) {
            custom_range_ = *range;
            update_scope_label(true);
            check_scope_for_today();
            refresh_data();
        } else {
            // Back to "Previous Week", data included: the views showed the scope before the
            // pick, which the header no longer names.
            scope_var_ = SCOPE_PREVIOUS_WEEK;
            if (scope_selector_) scope_selector_->setCurrentIndex(0);
            update_scope_label(false);
            refresh_data();
        }
        return;
    }
    update_scope_label();
    check_scope_for_today();
    refresh_data();
}

void VelkAuditGUI::check_scope_for_today() {
    const ScopeWindow window = current_scope_window();
    if (!date_in_scope(date_of(local_now(clock())), window)) return;
    const bool yes = prompt().ask_yes_no(
        this, "Audit Scope",
        "Including 'Today' in the scope requires rotating (saving and clearing) the current "
        "system logs to ensure all events are captured.\n\nProceed?");
    if (!yes) return;
    try {
        store_.set_state(FORCE_ROTATION_KEY, "true");
    } catch (const std::exception& e) {
        prompt().show_error(this, "Error",
                            QString("Failed to request log rotation.\n\nDetails: %1")
                                .arg(QString::fromStdString(e.what())));
        return;
    }
    prompt().show_info(this, "Processing",
                       "Log rotation requested. Please wait a few moments for the logs to update.");
}

void VelkAuditGUI::update_scope_label(bool custom) {
    ScopeWindow window;
    if (custom && custom_range_) {
        window = ScopeWindow{*custom_start(), *custom_end()};
    } else {
        window = get_date_range(scope_var_, std::nullopt, std::nullopt, clock());
    }
    const QString label = QString::fromStdString(scope_label(window));
    if (lbl_scope_dates_) lbl_scope_dates_->setText(label);
    for (const auto& [id, v] : views_) v->show_scope_label(label);
}

}  // namespace velk
