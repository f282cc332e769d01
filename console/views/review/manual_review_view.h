// SPDX-License-Identifier: Apache-2.0
// The "Manual Review" tab: the two physical and procedural checks and the auditor's notes,
// kept in the store for the report.
#pragma once

#include "views/console_view.h"

class QCheckBox;
class QPlainTextEdit;

namespace velk {

inline constexpr const char* MANUAL_TAMPER_TEXT =
    "[PE-3] Tamper Evidence: Physical chassis seals are intact and show no signs of tampering.";
inline constexpr const char* MANUAL_VISITOR_TEXT =
    "[MP-4] Media Transfer: USB/Optical events detected in logs match associated authorized "
    "visitor logs.";

class ManualReviewView : public ConsoleView {
    Q_OBJECT

  public:
    ManualReviewView(const ViewContext& context, QWidget* parent = nullptr);

    // Builds the tab: the boxes and the notes, set from the stored keys.
    void build(const ViewScope& scope) override;
    void clear_manual_review() override;
    std::optional<ManualChecks> manual_checks() const override;

    // Writes both boxes' keys ("1" ticked, "0" not). Store failures escape.
    void save_manual_checks();
    // Writes the notes, trimmed. Store failures escape.
    void save_manual_notes();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QCheckBox* var_tamper_ = nullptr;
    QCheckBox* var_visitor_ = nullptr;
    QPlainTextEdit* manual_notes_ = nullptr;
    // Keys held down in the notes area: their release writes the notes.
    int keys_down_ = 0;
    // Set while the console itself fills or clears the notes.
    bool filling_notes_ = false;
};

}  // namespace velk
