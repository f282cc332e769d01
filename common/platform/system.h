// SPDX-License-Identifier: Apache-2.0
// The running machine, process and thread, as the collector and the console ask about them.
#pragma once

#include <ctime>
#include <string>

namespace velk {

// The machine's host name as the system gives it (gethostname; the DNS host name on Windows);
// empty when it cannot be read.
std::string host_name();

// The running process's id.
long process_id();

// Whether the process runs with the superuser's rights (effective uid 0); false on Windows,
// which has no such user.
bool running_as_superuser();

// `t` in the local time zone: localtime_r on Linux; on Windows the zone the system is set to
// (GetDynamicTimeZoneInformation), whatever TZ the environment holds.
std::tm local_calendar_time(std::time_t t);

// A local wall-clock time (its tm_isdst ignored) back to the instant, in the same zone as
// local_calendar_time; an hour that the change to summer time skips is read as mktime reads it.
std::time_t time_of_local_calendar(const std::tm& local);

// Prepares the calling worker thread that writes to network peers: on Linux SIGPIPE is blocked
// in it alone (a peer that went away fails the write with EPIPE instead of ending the process)
// and it is given `name` for top -H and ps -L. Windows raises no such signal and names no
// threads there: nothing to do.
void prepare_worker_thread(const char* name);

}  // namespace velk
