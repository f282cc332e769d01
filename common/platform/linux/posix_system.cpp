// SPDX-License-Identifier: Apache-2.0
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/system.h"

namespace velk {

std::string host_name() {
    char buf[256] = {};
    // The zeroed buffer and the size minus one keep a terminator even if the name is cut short. A
    // failure returns an empty string.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

long process_id() { return static_cast<long>(::getpid()); }

bool running_as_superuser() { return ::geteuid() == 0; }

std::tm local_calendar_time(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::time_t time_of_local_calendar(const std::tm& local) {
    std::tm tm = local;
    // A value of -1 lets mktime decide whether daylight saving time applies.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void prepare_worker_thread(const char* name) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocking SIGPIPE in this thread makes a write to a closed pipe fail with EPIPE here instead
    // of ending the process.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pthread_setname_np(pthread_self(), name);
}

}  // namespace velk
