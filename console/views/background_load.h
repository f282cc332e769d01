// SPDX-License-Identifier: Apache-2.0
// Runs a view's load off the event loop. The worker builds plain data (opening its own store
// connection); the view takes the result whole on the event loop, never half a scope, except
// for an early part that the worker hands over on purpose (a first page) while it goes on. A
// newer start supersedes an older one: only the newest load's results or error are delivered,
// the older worker is told so and may stop, and a load still running when its view goes away
// is dropped.
#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "file_hash.h"

namespace velk {

// The pool of the loads of the console's first screen (the storyline and the Event Review):
// the other tabs' loads never hold them up. Lives as long as the application.
QThreadPool* first_screen_pool();
// The pool of the other views' loads. Not the application's shared pool: the toolkit paints
// with that one, and a window whose painting waits for a long load does not respond.
QThreadPool* view_load_pool();
// Called by a worker as it starts on a thread of `pool`: the threads of view_load_pool() run
// below the normal priority.
void enter_load_thread(QThreadPool* pool);

// Raised in a worker that stops because its load was superseded.
class LoadSuperseded : public std::runtime_error {
  public:
    LoadSuperseded() : std::runtime_error("load superseded") {}
};

// What a worker of a load may tell its view besides its result.
template <class Result>
class LoadProgress {
  public:
    // Hands an early result over to the view (its `early` handler); the whole one still follows.
    virtual void publish(Result early) = 0;
    // True once a newer load superseded this one, or its view went away.
    virtual bool superseded() const = 0;
    // Raises LoadSuperseded when superseded: a long worker calls it now and then.
    void stop_if_superseded() const {
        if (superseded()) throw LoadSuperseded();
    }

  protected:
    ~LoadProgress() = default;
};

template <class Result>
class BackgroundLoad {
  public:
    // `busy_widget` shows the busy cursor while a load runs (may be null); `pool` runs the
    // workers (null: the application's shared pool, which the toolkit's painting also uses).
    explicit BackgroundLoad(QObject* owner, QWidget* busy_widget = nullptr,
                            QThreadPool* pool = nullptr)
        : owner_(owner), busy_widget_(busy_widget), pool_(pool) {}
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;
    ~BackgroundLoad() {
        if (watcher_) watcher_->future().cancel();
    }

    // `work` runs on a pool thread; `done` (result, milliseconds since start) or `failed`
    // (the error text) runs on the owner's thread, for the newest start only.
    void start(std::function<Result()> work, std::function<void(Result, qint64)> done,
               std::function<void(const QString&)> failed) {
        start_progressive([work = std::move(work)](LoadProgress<Result>&) { return work(); },
                          std::move(done), std::move(failed), {});
    }

    // The same with a worker that may publish early results: each reaches `early` (result,
    // milliseconds since start) on the owner's thread before `done`, for the newest start only.
    void start_progressive(std::function<Result(LoadProgress<Result>&)> work,
                           std::function<void(Result, qint64)> done,
                           std::function<void(const QString&)> failed,
                           std::function<void(Result, qint64)> early) {
        drop_running();
        auto* watcher = new QFutureWatcher<Outcome>(owner_);
        watcher_ = watcher;
        timer_.start();
        if (busy_widget_) busy_widget_->setCursor(Qt::BusyCursor);
        QObject::connect(watcher, &QFutureWatcherBase::resultReadyAt, owner_,
                         [this, watcher, early = std::move(early)](int index) {
                             if (watcher != watcher_ || !early) return;
                             Outcome out = watcher->resultAt(index);
                             if (out.early && out.value)
                                 early(std::move(*out.value), timer_.elapsed());
                         });
        QObject::connect(watcher, &QFutureWatcherBase::finished, owner_,
                         [this, watcher, done = std::move(done), failed = std::move(failed)] {
                             if (watcher != watcher_) return;
                             watcher_ = nullptr;
                             watcher->deleteLater();
                             if (busy_widget_) busy_widget_->unsetCursor();
                             const int n = watcher->future().resultCount();
                             Outcome out;
                             if (n > 0) out = watcher->resultAt(n - 1);
                             if (n == 0 || out.early) out.error = QStringLiteral("no result");
                             if (out.value && !out.early)
                                 done(std::move(*out.value), timer_.elapsed());
                             else
                                 failed(out.error);
                         });
        QThreadPool* pool = pool_ ? pool_ : QThreadPool::globalInstance();
        watcher->setFuture(
            QtConcurrent::run(pool, [work = std::move(work), pool](QPromise<Outcome>& promise) {
                enter_load_thread(pool);
                Progress progress(promise);
                Outcome out;
                try {
                    out.value.emplace(work(progress));
                } catch (const std::exception& e) {
                    out.error = QString::fromUtf8(e.what());
                } catch (...) {
                    out.error = QStringLiteral("unknown error");
                }
                release_thread_digest_state();
                promise.addResult(std::move(out));
            }));
    }

    // True while a started load has not delivered yet.
    bool busy() const { return watcher_ != nullptr; }

    // Tells every worker still running (the newest and those it superseded) to stop and waits
    // for them: for an owner whose workers read what its context only lends (the account
    // database), which must not outlive the owner's end.
    void stop_and_wait() {
        if (watcher_) running_.push_back(watcher_->future());
        for (QFuture<Outcome>& f : running_) f.cancel();
        for (QFuture<Outcome>& f : running_) f.waitForFinished();
        running_.clear();
    }

  private:
    struct Outcome {
        std::optional<Result> value;
        QString error;
        bool early = false;
    };
    class Progress final : public LoadProgress<Result> {
      public:
        explicit Progress(QPromise<Outcome>& promise) : promise_(promise) {}
        void publish(Result early) override {
            Outcome out;
            out.value.emplace(std::move(early));
            out.early = true;
            promise_.addResult(std::move(out));
        }
        bool superseded() const override { return promise_.isCanceled(); }

      private:
        QPromise<Outcome>& promise_;
    };
    void drop_running() {
        if (!watcher_) return;
        // The superseded worker is told, and may stop; whatever it still gives goes nowhere.
        watcher_->future().cancel();
        std::erase_if(running_, [](const QFuture<Outcome>& f) { return f.isFinished(); });
        running_.push_back(watcher_->future());
        QObject::disconnect(watcher_, nullptr, owner_, nullptr);
        watcher_->deleteLater();
        watcher_ = nullptr;
    }

    QObject* owner_;
    QPointer<QWidget> busy_widget_;
    QThreadPool* pool_;
    QPointer<QFutureWatcher<Outcome>> watcher_;
    std::vector<QFuture<Outcome>> running_;  // superseded workers that may still run
    QElapsedTimer timer_;
};

}  // namespace velk
