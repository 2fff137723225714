#pragma once

// Qt's event queue hands work between threads under locks that ThreadSanitizer cannot see, since
// Qt itself is not instrumented. A queued call made through `send` and opened with `received`
// tells it what the queue guarantees: whatever the sender did before posting happens before the
// receiver runs the call. The call object that Qt allocates, carries and frees is left out of its
// bookkeeping. Other builds compile both to the plain call.

#if defined(__SANITIZE_THREAD__)
#define ZIRN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZIRN_THREAD_SANITIZER 1
#endif
#endif

#ifdef ZIRN_THREAD_SANITIZER
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace ThreadHandoff {

// Everything this thread did so far happens before a later `received(token)`.
inline void handedOver(const void* token) {
#ifdef ZIRN_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#else
    (void)token;
#endif
}

// Runs `post`, which queues a call that begins with `received(token)`.
template <typename Post> void send(const void* token, Post&& post) {
    handedOver(token);
#ifdef ZIRN_THREAD_SANITIZER
    __tsan_ignore_thread_begin();
    post();
    __tsan_ignore_thread_end();
#else
    post();
#endif
}

// The first step of the queued call, on the receiving thread.
inline void received(const void* token) {
#ifdef ZIRN_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#else
    (void)token;
#endif
}

} // namespace ThreadHandoff
