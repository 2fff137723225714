#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <QString>
#include <ostream>
#include <qcoro/qcorotask.h>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// A QCoreApplication for tests that run coroutines on the test's thread.
void ensureQtApp();

// Runs a coroutine to its end on this thread's event loop; rethrows what it threw.
// (QCoro::waitFor alone never returns from a task that throws.)
template <typename T> T runTask(QCoro::Task<T>&& task) {
    ensureQtApp();
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto guarded = [](QCoro::Task<T> inner) -> QCoro::Task<Outcome> {
        try {
            T value = co_await inner;
            co_return Outcome{std::move(value), {}};
        } catch (...) {
            co_return Outcome{std::nullopt, std::current_exception()};
        }
    };
    Outcome outcome = QCoro::waitFor(guarded(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

// A task's outcome as a value (a task can't return a bare exception_ptr).
struct TaskFailure {
    std::exception_ptr error;
};

inline void runTask(QCoro::Task<>&& task) {
    ensureQtApp();
    auto guarded = [](QCoro::Task<> inner) -> QCoro::Task<TaskFailure> {
        try {
            co_await inner;
        } catch (...) {
            co_return TaskFailure{std::current_exception()};
        }
        co_return TaskFailure{};
    };
    if (std::exception_ptr error = QCoro::waitFor(guarded(std::move(task))).error)
        std::rethrow_exception(error);
}

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_;
    std::string old_;
};
