// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

// windows.h first: the API headers build on its types.
// clang-format off
#include <windows.h>
#include <winevt.h>
// clang-format on

#include <vector>

#include "platform/utf16.h"
#include "platform/windows/win32_os.h"

namespace velk {

namespace {

// Owns an EVT_HANDLE.
class EvtHandle {
  public:
    explicit EvtHandle(EVT_HANDLE h = nullptr) : h_(h) {}
    ~EvtHandle() {
        if (h_) EvtClose(h_);
    }
    EvtHandle(EvtHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    EvtHandle& operator=(EvtHandle&&) = delete;
    EvtHandle(const EvtHandle&) = delete;
    EvtHandle& operator=(const EvtHandle&) = delete;
    EVT_HANDLE get() const { return h_; }

  private:
    EVT_HANDLE h_;
};

std::string render_xml(EVT_HANDLE event) {
    DWORD used = 0, properties = 0;
    if (!EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) throw last_windows_error("EvtRender");
    }
    // `used` is in bytes; the rendering is UTF-16 text with its terminating NUL.
    std::vector<wchar_t> buf(used / sizeof(wchar_t) + 1);
    if (!EvtRender(nullptr, event, EvtRenderEventXml,
                   static_cast<DWORD>(buf.size() * sizeof(wchar_t)), buf.data(), &used,
                   &properties))
        throw last_windows_error("EvtRender");
    std::size_t len = used / sizeof(wchar_t);
    if (len > 0 && buf[len - 1] == L'\0') --len;
    return from_wide(std::wstring_view(buf.data(), len));
}

class Win32Query : public EventLogQuery {
  public:
    explicit Win32Query(EvtHandle query) : query_(std::move(query)) {}
    std::vector<std::string> next_batch(std::size_t max_events) override {
        std::vector<EVT_HANDLE> raw(max_events);
        DWORD returned = 0;
        // A bounded wait: a pass must not hang on an unresponsive event log service.
        constexpr DWORD WAIT_MS = 10000;
        if (!EvtNext(query_.get(), static_cast<DWORD>(raw.size()), raw.data(), WAIT_MS, 0,
                     &returned)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) return {};
            throw last_windows_error("EvtNext");
        }
        // Every handle is owned before the first rendering can fail.
        std::vector<EvtHandle> events;
        events.reserve(returned);
        for (DWORD i = 0; i < returned; ++i) events.emplace_back(raw[i]);
        std::vector<std::string> out;
        out.reserve(returned);
        for (const auto& e : events) out.push_back(render_xml(e.get()));
        return out;
    }

  private:
    EvtHandle query_;
};

class Win32EventLog : public EventLog {
  public:
    std::unique_ptr<EventLogQuery> query(const std::string& channel,
                                         const std::string& xpath) override {
        const std::wstring path = to_wide(channel), text = to_wide(xpath);
        EvtHandle q(EvtQuery(nullptr, path.c_str(), text.c_str(), EvtQueryChannelPath));
        if (!q.get()) throw last_windows_error("EvtQuery");
        return std::make_unique<Win32Query>(std::move(q));
    }
};

}  // namespace

EventLog& win32_event_log() {
    static Win32EventLog log;
    return log;
}

}  // namespace velk

#endif
