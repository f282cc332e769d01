// Runs a view's load off the event loop. The worker builds plain data (opening its own store
// connection); the view takes the result whole on the event loop, never half a scope. A newer
// start supersedes an older one: only the newest load's result or error is delivered, and a
// load still running when its view goes away is dropped.
#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "file_hash.h"

namespace velk {

template <class Result>
class BackgroundLoad {
  public:
    // `busy_widget` shows the busy cursor while a load runs (may be null).
    explicit BackgroundLoad(QObject* owner, QWidget* busy_widget = nullptr)
        : owner_(owner), busy_widget_(busy_widget) {}
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

    // `work` runs on a pool thread; `done` (result, milliseconds since start) or `failed`
    // (the error text) runs on the owner's thread, for the newest start only.
    void start(std::function<Result()> work, std::function<void(Result, qint64)> done,
               std::function<void(const QString&)> failed) {
        drop_running();
        auto* watcher = new QFutureWatcher<Outcome>(owner_);
        watcher_ = watcher;
        timer_.start();
        if (busy_widget_) busy_widget_->setCursor(Qt::BusyCursor);
        QObject::connect(watcher, &QFutureWatcherBase::finished, owner_,
                         [this, watcher, done = std::move(done), failed = std::move(failed)] {
                             if (watcher != watcher_) return;
                             watcher_ = nullptr;
                             watcher->deleteLater();
                             if (busy_widget_) busy_widget_->unsetCursor();
                             Outcome out = watcher->result();
                             if (out.value)
                                 done(std::move(*out.value), timer_.elapsed());
                             else
                                 failed(out.error);
                         });
        watcher->setFuture(QtConcurrent::run([work = std::move(work)]() -> Outcome {
            Outcome out;
            try {
                out.value.emplace(work());
            } catch (const std::exception& e) {
                out.error = QString::fromUtf8(e.what());
            } catch (...) {
                out.error = QStringLiteral("unknown error");
            }
            release_thread_digest_state();
            return out;
        }));
    }

    // True while a started load has not delivered yet.
    bool busy() const { return watcher_ != nullptr; }

  private:
    struct Outcome {
        std::optional<Result> value;
        QString error;
    };
    void drop_running() {
        if (!watcher_) return;
        // The superseded worker finishes on its own; its result goes nowhere.
        QObject::disconnect(watcher_, nullptr, owner_, nullptr);
        watcher_->deleteLater();
        watcher_ = nullptr;
    }

    QObject* owner_;
    QPointer<QWidget> busy_widget_;
    QPointer<QFutureWatcher<Outcome>> watcher_;
    QElapsedTimer timer_;
};

}  // namespace velk
