#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace morvalen::app {

// Quits the application's event loop on SIGINT or SIGTERM (Ctrl-C in the terminal that started
// it), so the history is written and the proxy stopped as on a normal quit. The handler only
// writes a byte to a socket pair; the quit itself runs in the event loop. One per process.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    int sockets_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace morvalen::app
