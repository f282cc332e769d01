// SPDX-License-Identifier: Apache-2.0
// velk_svc --print-events KIND FILE...: the event records a pass would store from the files,
// one JSON object a line, without a store, bookmarks or rights.
#pragma once

#include <cstdio>

namespace velk {

// `args` are the words after "--print-events". Exit status: 0; 1 with a message on `err` for a
// file that cannot be read; 2 with the usage for missing words or an unknown kind.
int print_events(int argc, const char* const* args, std::FILE* out, std::FILE* err);

}  // namespace velk
