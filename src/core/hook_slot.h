#pragma once
// A hook that threads may call while another thread fills, replaces or empties
// it (tests install their fakes while threads of an earlier test may still be
// running). An empty slot costs one load; a call runs on its own reference to
// the function, taken under the lock, so a replacement never destroys a
// function that is running.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

template <class Sig>
class HookSlot;

template <class R, class... A>
class HookSlot<R(A...)> {
public:
    using Fn = std::function<R(A...)>;

    HookSlot() = default;
    HookSlot(const HookSlot& other) : fn_(other.current()), set_(fn_ != nullptr) {}
    HookSlot& operator=(const HookSlot& other) {
        if (this != &other) put(other.current());
        return *this;
    }
    HookSlot& operator=(Fn fn) {
        put(fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr);
        return *this;
    }

    explicit operator bool() const { return set_.load(std::memory_order_acquire); }

    // The installed function's answer; R{} when the slot was emptied meanwhile.
    R operator()(A... a) const {
        const std::shared_ptr<const Fn> fn = current();
        return fn ? (*fn)(std::forward<A>(a)...) : R{};
    }

    // The installed function's answer into out; false when the slot is empty.
    bool call(R& out, A... a) const {
        if (!set_.load(std::memory_order_acquire)) return false;
        const std::shared_ptr<const Fn> fn = current();
        if (!fn) return false;
        out = (*fn)(std::forward<A>(a)...);
        return true;
    }

private:
    std::shared_ptr<const Fn> current() const {
        std::lock_guard<std::mutex> lock(mu_);
        return fn_;
    }
    void put(std::shared_ptr<const Fn> fn) {
        const bool set = fn != nullptr;
        std::lock_guard<std::mutex> lock(mu_);
        fn_.swap(fn);
        set_.store(set, std::memory_order_release);
        // the old function goes when the lock is left, or with its last caller
    }

    mutable std::mutex mu_;
    std::shared_ptr<const Fn> fn_;   // null or a non-empty function
    std::atomic<bool> set_{false};
};
