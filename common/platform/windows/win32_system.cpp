#ifdef _WIN32

#include <windows.h>

#include "platform/system.h"

namespace velk {

std::string host_name() {
    char buf[256] = {};
    DWORD size = sizeof buf - 1;
    if (!::GetComputerNameExA(ComputerNameDnsHostname, buf, &size)) return {};
    return buf;
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool running_as_superuser() { return false; }

std::tm local_calendar_time(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

void prepare_worker_thread(const char*) {}

}  // namespace velk

#endif
