#include "updater/ProgressPoller.h"

namespace {

constexpr std::chrono::milliseconds interval(200);

// The sampling loop owns what it calls; once stopped it wakes once more and ends without sampling.
QCoro::Task<> poll(ProgressPoller::Pause pause, std::function<void()> sample, std::shared_ptr<bool> stopped) {
    while (!*stopped) {
        sample();
        co_await pause(interval);
    }
}

} // namespace

ProgressPoller::ProgressPoller(Pause pause, std::function<void()> sample) {
    poll(std::move(pause), std::move(sample), stopped_);
}

ProgressPoller::~ProgressPoller() {
    *stopped_ = true;
}
