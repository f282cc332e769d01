#include "views/console_view.h"

namespace velk {

ConsoleView::ConsoleView(VelkAuditGUI& gui, QWidget* parent) : QWidget(parent), gui_(&gui) {}

}  // namespace velk
