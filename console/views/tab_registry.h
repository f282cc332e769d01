// SPDX-License-Identifier: Apache-2.0
// The console's tabs: which views exist, their titles and build messages, in tab order.
#pragma once

#include <functional>
#include <vector>

#include "views/console_view.h"

namespace velk {

struct TabSpec {
    ViewId id;
    const char* title;          // "Storyline"
    const char* build_message;  // debug line logged before the build, "Building Storyline Tab"
    std::function<ConsoleView*(const ViewContext& context, QWidget* parent)> create;
};

// The tabs of the views that have been built, in the console's tab order. A new view adds
// its row here (one line, in its place of the order).
std::vector<TabSpec> console_tabs();

// The order in which refresh_data reloads the views that exist.
const std::vector<ViewId>& refresh_order();

}  // namespace velk

namespace velk {

// The usual creator of a TabSpec: a view class constructed from the shell's context and its
// frame's parent.
template <class View>
ConsoleView* make_view(const ViewContext& context, QWidget* parent) {
    return new View(context, parent);
}

}  // namespace velk
