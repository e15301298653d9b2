#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <future>
#include <string>
#include <vector>

#include "support/Process.h"

namespace morvalen::test {

// curl on a thread of its own, for a client whose request waits at a breakpoint while the test
// drives the window. Its end posts an empty task to the event loop, so a test waiting there with
// DesktopFixture::waitUntil wakes up.
class AsyncCurl {
public:
    explicit AsyncCurl(std::vector<std::string> arguments)
        : result_(std::async(std::launch::async, [arguments = std::move(arguments)] {
              ProcessResult result = runCurl(arguments);
              QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
              return result;
          })) {}

    bool finished() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Blocks until curl has ended.
    const ProcessResult& result() {
        if (!value_.has_value()) value_ = result_.get();
        return *value_;
    }

private:
    std::future<ProcessResult> result_;
    std::optional<ProcessResult> value_;
};

}  // namespace morvalen::test
