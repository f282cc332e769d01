// SPDX-License-Identifier: Apache-2.0
// velk_svc --verify-events [--head HASH]: walks the hash chain over the stored events and checks
// the triggers that keep them. Only reads: an auditor may run it.
#pragma once

#include <cstdio>
#include <string>

namespace velk {

// `args` are the words after "--verify-events". Exit status 0 when the chain, the triggers and
// every anchored head hold; 1 otherwise; 2 for bad words, with the usage on `err`.
int verify_events_command(int argc, const char* const* args, std::FILE* out, std::FILE* err,
                          const std::string& db_path);

}  // namespace velk
