#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// Samples a step that runs elsewhere (transfers, hashing threads) for the interface: `sample` is
// called on the interface thread at once and then every 200 ms, until the poller is destroyed.
class ProgressPoller {
public:
    using Pause = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    ProgressPoller(Pause pause, std::function<void()> sample);
    ~ProgressPoller();
    ProgressPoller(const ProgressPoller&) = delete;
    ProgressPoller& operator=(const ProgressPoller&) = delete;

private:
    std::shared_ptr<bool> stopped_ = std::make_shared<bool>(false);
};
