#pragma once
// A path monitor whose paths the test sends, for the code that watches the
// network; it counts the start requests it received.

#include "platform/net/NetworkPathMonitor.h"

#include <mutex>

namespace zvtest {

class ScriptedPathMonitor : public platform::net::NetworkPathMonitor {
public:
    void setPathUpdateHandler(PathUpdateHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void start() override {
        std::lock_guard lock(mutex_);
        ++starts_;
    }
    void cancel() override {}

    /// Hands the path to the installed handler, on the caller's thread.
    void send(const platform::net::NetworkPath& path) {
        PathUpdateHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        handler(path);
    }
    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    mutable std::mutex mutex_;
    PathUpdateHandler handler_;
    int starts_ = 0;
};

} // namespace zvtest
