// SPDX-License-Identifier: Apache-2.0
#include "views/background_load.h"

#include <QCoreApplication>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace velk {

namespace {

QThreadPool* own_pool(QPointer<QThreadPool>& pool, int threads) {
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(threads);
    }
    return pool;
}

}  // namespace

QThreadPool* first_screen_pool() {
    // One thread for each of the two views, and room for superseded workers on their way out.
    static QPointer<QThreadPool> pool;
    return own_pool(pool, 4);
}

namespace {
QThreadPool* view_pool = nullptr;  // set on the event loop before any of its workers runs
}  // namespace

QThreadPool* view_load_pool() {
    static QPointer<QThreadPool> pool;
    view_pool = own_pool(pool, 2);
    return view_pool;
}

void enter_load_thread(QThreadPool* pool) {
    if (!pool || pool != view_pool) return;
    // The other views' loads yield the processor to the first screen's; the setting stays with
    // the pool's thread, which runs nothing else.
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // On Linux a thread's nice value is its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace velk
