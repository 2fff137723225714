#pragma once

#include <filesystem>
#include <string>

#include <QString>
#include <ostream>
#include <qcoro/qcorotask.h>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// A QCoreApplication for tests that run coroutines on the test's thread.
void ensureQtApp();

// Runs a coroutine to its end on this thread's event loop.
template <typename T>
T runTask(QCoro::Task<T>&& task) {
    ensureQtApp();
    return QCoro::waitFor(std::move(task));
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
