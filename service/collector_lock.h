// SPDX-License-Identifier: Apache-2.0
// One collector per data directory: a lock on a file in it, held for the life of the process.
#pragma once

#include <string>

namespace velk {

// The lock file's name in the data directory (mode 0600, root's only: another user who could
// open it could hold the lock and keep the collector from starting).
inline constexpr const char* COLLECTOR_LOCK_NAME = "velk_svc.lock";

struct CollectorLock {
    enum class State { Held, HeldByOther, Unavailable };
    State state = State::Unavailable;
    long other_pid = 0;  // HeldByOther: the holder's process id, 0 when it could not be read
    std::string error;   // Unavailable: why the lock could not be taken
};

// Takes the lock on `dir`/COLLECTOR_LOCK_NAME, making `dir` when it is missing, and writes this
// process's id into the file. The lock is released when the process ends, however it ends;
// the file's descriptor is closed in every program the collector starts.
CollectorLock take_collector_lock(const std::string& dir);

}  // namespace velk
