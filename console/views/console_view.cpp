// SPDX-License-Identifier: Apache-2.0
#include "views/console_view.h"

namespace velk {

ConsoleView::ConsoleView(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(&context) {}

}  // namespace velk
