// SPDX-License-Identifier: Apache-2.0
// The one owner of a Win32 kernel handle, for the Windows build only.
#pragma once

#ifdef _WIN32

#include <windows.h>

namespace velk {

// Closed however its owner ends; null and INVALID_HANDLE_VALUE hold none.
class UniqueHandle {
  public:
    explicit UniqueHandle(HANDLE h = nullptr) noexcept : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.release();
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }

    HANDLE get() const noexcept { return h_; }
    // For the calls that hand a new handle back through a pointer.
    HANDLE* out() noexcept { return &h_; }
    HANDLE release() noexcept {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset() noexcept {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_;
};

}  // namespace velk

#endif
