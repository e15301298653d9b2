#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <utility>

namespace morvalen::app {

// Runs `work` on Qt's thread pool and hands its result to `done` on `owner`'s thread. The
// watcher belongs to `owner`: when the owner goes first, `done` is never called. `work` must
// therefore own copies of everything it reads.
template <typename Result, typename Work>
void runInBackground(QObject* owner, Work work, std::function<void(Result)> done) {
    auto* watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, owner, [watcher, done = std::move(done)] {
        done(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

}  // namespace morvalen::app
