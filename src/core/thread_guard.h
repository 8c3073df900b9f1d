// The one wrapper around every thread body of the program: no exception
// leaves a thread; an escaped one becomes an important daily-log line
// ("<what>: поток остановлен: <reason>"). And the one way the program starts
// a thread that nobody joins (startDetached). Any thread.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/day_log.h"

template <class F>
void runGuarded(const char* what, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        try {
            DayLog::write(std::string(what) + ": поток остановлен: " + e.what(), true);
        } catch (...) {
        }
    } catch (...) {
        try {
            DayLog::write(std::string(what) + ": поток остановлен", true);
        } catch (...) {
        }
    }
}

// Starts run(arg) on a new thread that is detached from its first instruction;
// on failure drop(arg) runs and std::system_error is thrown, as std::thread's
// constructor throws. See startDetached.
void startDetachedRaw(void (*run)(void*), void* arg, void (*drop)(void*));

// Starts fn on a thread of its own that is never joined. The thread is made
// detached, not detached after it started: MinGW's thread library, when a
// thread is detached just as it ends, hands the ended thread's record to the
// next new thread while the old one still writes into it, and that thread
// then runs with a null argument or not at all (std::thread(...).detach()
// lost about one short thread in a thousand on a busy machine). fn is moved
// to the heap; a callable that holds move-only objects is fine.
template <class F>
void startDetached(F&& fn) {
    using Fn = std::decay_t<F>;
    auto* held = new Fn(std::forward<F>(fn));
    startDetachedRaw([](void* p) { std::unique_ptr<Fn>(static_cast<Fn*>(p))->operator()(); }, held,
                     [](void* p) { delete static_cast<Fn*>(p); });
}
