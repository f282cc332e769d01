// SPDX-License-Identifier: Apache-2.0
#include "views/background_load.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velk {
namespace {

// Pumps the Qt event loop so queued deliveries run, until done holds or 30 seconds pass. It
// returns either way, so a timeout shows up in the caller's next assertion.
void wait_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(BackgroundLoad, OnlyTheNewestLoadIsDelivered) {
    QWidget owner;
    // The second argument is the widget whose cursor shows busy while a load runs.
    BackgroundLoad<std::vector<int>> load(&owner, &owner);
    std::vector<std::vector<int>> delivered;
    std::atomic<bool> release{false};
    // This first worker blocks until release is set, so it finishes only after it has been
    // superseded.
    load.start(
        [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::vector<int>{1};
        },
        [&](std::vector<int> r, qint64) { delivered.push_back(std::move(r)); },
        [](const QString&) { FAIL() << "no error expected"; });
    EXPECT_TRUE(load.busy());
    EXPECT_EQ(owner.cursor().shape(), Qt::BusyCursor);
    // Starting again while the first load still runs supersedes it.
    load.start(
        [] {
            return std::vector<int>{2, 2};
        },
        [&](std::vector<int> r, qint64) { delivered.push_back(std::move(r)); },
        [](const QString&) { FAIL() << "no error expected"; });
    // The first worker is freed only now, so its result arrives after the newer load has begun.
    release = true;
    wait_until([&] { return !load.busy(); });
    // Let the superseded worker finish too: its result must go nowhere.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (std::vector<int>{2, 2}));
    // The cursor goes back once the newest load has been delivered.
    EXPECT_NE(owner.cursor().shape(), Qt::BusyCursor);
}

// An exception thrown in the worker reaches the error callback as its what() text, and the success
// callback is never called.
TEST(BackgroundLoad, AFailingLoadDeliversItsErrorText) {
    QObject owner;
    BackgroundLoad<int> load(&owner);
    QString error;
    bool done = false;
    load.start([]() -> int { throw std::runtime_error("database is locked"); },
               [&](int, qint64) { done = true; }, [&](const QString& e) { error = e; });
    wait_until([&] { return !load.busy(); });
    EXPECT_FALSE(done);
    EXPECT_EQ(error, "database is locked");
}

// The owner and the load are destroyed in the inner scope while the worker is still blocked.
TEST(BackgroundLoad, AViewGoneBeforeItsLoadEndsGetsNothing) {
    std::atomic<bool> release{false};
    bool called = false;
    {
        QObject owner;
        BackgroundLoad<int> load(&owner);
        load.start(
            [&] {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 1;
            },
            [&](int, qint64) { called = true; }, [&](const QString&) { called = true; });
    }
    release = true;
    // Waiting for the pool and then processing events flushes any queued delivery before the
    // check.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

// A worker may hand over an early part: it reaches the view before the whole result, both in
// the pool the load was given.
TEST(BackgroundLoad, EarlyResultsComeBeforeTheWholeOne) {
    QObject owner;
    QThreadPool pool;
    // The third argument is the pool that runs the workers. No cursor widget is given here.
    BackgroundLoad<std::vector<int>> load(&owner, nullptr, &pool);
    std::vector<std::string> seen;
    std::atomic<bool> go_on{false};
    std::atomic<bool> in_pool{false};
    load.start_progressive(
        [&](LoadProgress<std::vector<int>>& progress) {
            // A nonzero active thread count, read from inside the worker, shows that it runs on
            // the given pool.
            in_pool = pool.activeThreadCount() > 0;
            // publish hands an early part to the fourth callback while the load stays busy.
            progress.publish({1});
            while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::vector<int>{1, 2, 3};
        },
        [&](std::vector<int> r, qint64) { seen.push_back("done " + std::to_string(r.size())); },
        [&](const QString& e) { seen.push_back("failed " + e.toStdString()); },
        [&](std::vector<int> r, qint64) { seen.push_back("early " + std::to_string(r.size())); });
    // The worker is still held on go_on, so only the early part can have arrived.
    wait_until([&] { return !seen.empty(); });
    EXPECT_EQ(seen, (std::vector<std::string>{"early 1"}));
    EXPECT_TRUE(load.busy());
    go_on = true;
    wait_until([&] { return !load.busy(); });
    EXPECT_EQ(seen, (std::vector<std::string>{"early 1", "done 3"}));
    EXPECT_TRUE(in_pool);
}

// A superseded worker is told so and may stop; nothing it gives, early or whole, is delivered.
TEST(BackgroundLoad, ASupersededWorkerIsToldAndDeliversNothing) {
    QObject owner;
    QThreadPool pool;
    BackgroundLoad<int> load(&owner, nullptr, &pool);
    std::vector<int> delivered;
    std::atomic<bool> started{false}, stopped{false};
    // The worker polls superseded(). Once a newer start happens, it publishes -1 and then
    // stop_if_superseded ends it, so neither -1 nor -2 may be delivered.
    load.start_progressive(
        [&](LoadProgress<int>& progress) {
            started = true;
            for (int i = 0; i < 20000; ++i) {
                if (progress.superseded()) {
                    stopped = true;
                    progress.publish(-1);
                    progress.stop_if_superseded();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return -2;
        },
        [&](int r, qint64) { delivered.push_back(r); },
        [&](const QString&) { delivered.push_back(-3); },
        [&](int r, qint64) { delivered.push_back(r); });
    wait_until([&] { return started.load(); });
    // This start supersedes the running progressive worker.
    load.start([] { return 7; }, [&](int r, qint64) { delivered.push_back(r); },
               [&](const QString&) { delivered.push_back(-3); });
    wait_until([&] { return !load.busy(); });
    pool.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(stopped);
    // Only the newer load's result reaches the callbacks.
    EXPECT_EQ(delivered, std::vector<int>{7});
}

}  // namespace
}  // namespace velk
