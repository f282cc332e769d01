// SPDX-License-Identifier: Apache-2.0
#include "platform/shell_open.h"

namespace velk {

bool shell_open(const std::string&) { return false; }

}  // namespace velk
