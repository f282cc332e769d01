#include "views/background_load.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velk {
namespace {

void wait_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(BackgroundLoad, OnlyTheNewestLoadIsDelivered) {
    QWidget owner;
    BackgroundLoad<std::vector<int>> load(&owner, &owner);
    std::vector<std::vector<int>> delivered;
    std::atomic<bool> release{false};
    load.start(
        [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::vector<int>{1};
        },
        [&](std::vector<int> r, qint64) { delivered.push_back(std::move(r)); },
        [](const QString&) { FAIL() << "no error expected"; });
    EXPECT_TRUE(load.busy());
    EXPECT_EQ(owner.cursor().shape(), Qt::BusyCursor);
    load.start(
        [] {
            return std::vector<int>{2, 2};
        },
        [&](std::vector<int> r, qint64) { delivered.push_back(std::move(r)); },
        [](const QString&) { FAIL() << "no error expected"; });
    release = true;
    wait_until([&] { return !load.busy(); });
    // Let the superseded worker finish too: its result must go nowhere.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (std::vector<int>{2, 2}));
    EXPECT_NE(owner.cursor().shape(), Qt::BusyCursor);
}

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
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velk
