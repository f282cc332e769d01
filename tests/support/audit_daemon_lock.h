// SPDX-License-Identifier: Apache-2.0
// Serialises the tests that start the machine's one audit daemon: the kernel's audit system
// takes one daemon at a time, so two such tests (or two builds' suites) must not overlap.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace velk::test {

class AuditDaemonLock {
  public:
    AuditDaemonLock() {
        fd_ = ::open("/run/lock/velk-audit-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) fd_ = ::open("/tmp/velk-audit-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("audit test lock");
    }
    ~AuditDaemonLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    AuditDaemonLock(const AuditDaemonLock&) = delete;
    AuditDaemonLock& operator=(const AuditDaemonLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace velk::test
