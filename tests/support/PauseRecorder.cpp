#include "PauseRecorder.h"

#include "updater/Pause.h"

namespace {

QCoro::Task<> recordedPause(PauseRecorder* recorder, std::chrono::milliseconds duration) {
    recorder->asked.push_back(duration);
    if (recorder->onPause)
        recorder->onPause(duration);
    // A real pause, however short: a loop that pauses still lets the event loop run.
    co_await pause(std::min(duration, std::chrono::milliseconds(5)));
}

} // namespace

PauseRecorder::PauseRecorder(Updater& updater) {
    updater.setPause([this](std::chrono::milliseconds duration) { return recordedPause(this, duration); });
}
