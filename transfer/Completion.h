#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "transfer/ThreadHandoff.h"

// A one-shot result handed from a worker thread to a coroutine waiting on the interface thread.
// The worker calls complete() or fail() once; the waiting coroutine resumes on the thread of the
// context object, through its event loop.
template <typename T> class Completion {
    struct State {
        std::coroutine_handle<> waiter;
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };

public:
    explicit Completion(QObject* context) : context_(context), state_(std::make_shared<State>()) {}

    void complete(T value) const {
        state_->value.emplace(std::move(value));
        post();
    }
    void fail(std::exception_ptr error) const {
        state_->error = std::move(error);
        post();
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        T await_resume() {
            if (state->error)
                std::rethrow_exception(state->error);
            return std::move(*state->value);
        }
    };
    Awaiter operator co_await() const { return Awaiter{state_}; }

private:
    void post() const {
        QObject* context = context_.data();
        if (!context)
            return; // the waiter's owner is gone; nobody is left to resume
        ThreadHandoff::send(state_.get(), [&] {
            QMetaObject::invokeMethod(
                context,
                [state = state_] {
                    ThreadHandoff::received(state.get());
                    state->done = true;
                    if (auto waiter = std::exchange(state->waiter, {}))
                        waiter.resume();
                },
                Qt::QueuedConnection);
        });
    }

    QPointer<QObject> context_;
    std::shared_ptr<State> state_;
};
