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

// `t` in the local time zone (localtime_r; localtime_s on Windows).
std::tm local_calendar_time(std::time_t t);

// Prepares the calling worker thread that writes to network peers: on Linux SIGPIPE is blocked
// in it alone (a peer that went away fails the write with EPIPE instead of ending the process)
// and it is given `name` for top -H and ps -L. Windows raises no such signal and names no
// threads there: nothing to do.
void prepare_worker_thread(const char* name);

}  // namespace velk
