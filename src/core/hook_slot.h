#pragma once
// A hook that threads may call while another thread fills, replaces or empties
// it (tests install their fakes while threads of an earlier test may still be
// running). An empty slot costs one load. A call takes no lock: it counts
// itself among the slot's callers while it runs, and a function replaced
// while calls run is kept until none runs, so a replacement never destroys a
// function that is running (the last call out lets it go).

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

template <class Sig>
class HookSlot;

template <class R, class... A>
class HookSlot<R(A...)> {
public:
    using Fn = std::function<R(A...)>;

    HookSlot() = default;
    HookSlot(const HookSlot& other) { put(other.copy()); }
    HookSlot& operator=(const HookSlot& other) {
        if (this != &other) put(other.copy());
        return *this;
    }
    HookSlot& operator=(Fn fn) {
        put(fn ? new const Fn(std::move(fn)) : nullptr);
        return *this;
    }
    ~HookSlot() {
        // A call still running (a thread left over at the end of the
        // process) keeps what it may use.
        if (users_.load() != 0) return;
        delete fn_.load();
        for (const Fn* f : retired_) delete f;
    }

    explicit operator bool() const { return fn_.load(std::memory_order_acquire) != nullptr; }

    // The installed function's answer; R{} when the slot was emptied meanwhile
    // (nothing for a slot of void functions).
    R operator()(A... a) const {
        if (!fn_.load(std::memory_order_acquire)) return R();
        const Use use(*this);
        if (!use.fn) return R();
        return (*use.fn)(std::forward<A>(a)...);
    }

    // The installed function's answer into out; false when the slot is empty.
    template <class Out = R>
    bool call(Out& out, A... a) const {
        if (!fn_.load(std::memory_order_acquire)) return false;
        const Use use(*this);
        if (!use.fn) return false;
        out = (*use.fn)(std::forward<A>(a)...);
        return true;
    }

private:
    // One call: counted before the function is read, so that a replacement
    // that sees no caller knows no one holds the function it replaced.
    struct Use {
        const HookSlot& slot;
        const Fn* fn;
        explicit Use(const HookSlot& s) : slot(s) {
            slot.users_.fetch_add(1);
            fn = slot.fn_.load();
        }
        ~Use() {
            if (slot.users_.fetch_sub(1) == 1 && slot.retiredCount_.load() != 0) slot.reclaim();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
    };

    const Fn* copy() const {
        const Use use(*this);
        return use.fn ? new const Fn(*use.fn) : nullptr;
    }
    void put(const Fn* fn) {
        std::vector<const Fn*> gone;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (const Fn* old = fn_.exchange(fn)) retired_.push_back(old);
            retiredCount_.store(retired_.size());
            if (users_.load() == 0) {
                gone.swap(retired_);
                retiredCount_.store(0);
            }
        }
        // destroyed outside the lock: a function's captures may use the slot
        for (const Fn* f : gone) delete f;
    }
    // The replaced functions, once no call runs.
    void reclaim() const {
        std::vector<const Fn*> gone;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (users_.load() != 0) return;
            gone.swap(retired_);
            retiredCount_.store(0);
        }
        for (const Fn* f : gone) delete f;
    }

    std::atomic<const Fn*> fn_{nullptr};   // null or a non-empty function
    mutable std::atomic<std::size_t> users_{0};
    mutable std::mutex mu_;
    // Replaced while calls ran, under mu_; retiredCount_ is their count.
    mutable std::vector<const Fn*> retired_;
    mutable std::atomic<std::size_t> retiredCount_{0};
};
