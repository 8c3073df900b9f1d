/*
 * Runs named bodies on threads of their own and ends them together through one shared mutex,
 * condition variable and stop flag. start wraps a body so that its slot is marked done when the
 * body ends; stopAll sets the flag, waits on those marks, then joins or detaches. The condition
 * variable carries signals both ways: a stop to sleeping bodies, an end to the waiting stopAll.
 * The mutex covers the flags, but not the replacement of state_ or the push into slots_, so start,
 * stopAll and running belong on one thread.
 */
#include "app/workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/globals.h"
#include "core/journal.h"
#include "core/thread_guard.h"
#include "marketdata/aster_choice.h"
#include "marketdata/mark_prices.h"

struct WorkerStop::State {
    std::mutex mu;
    std::condition_variable cv;   // stop set, or a worker ended
    bool stop = false;
};

struct Workers::Slot {
    std::string name;
    std::thread thread;
    bool done = false;   // under State::mu
};

bool WorkerStop::stopped() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->stop;
}

bool WorkerStop::pause(std::int64_t ms) const {
    std::unique_lock<std::mutex> lock(s_->mu);
    // The predicate sends a sleeper back for the rest of its time when the wake-up was only
    // another worker ending. It is also tested first, so a stop set earlier returns at once.
    s_->cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return s_->stop; });
    return !s_->stop;
}

Workers::Workers() : state_(std::make_shared<WorkerStop::State>()) {}

// Waits without limit, so a body that ignores the stop holds up the destructor.
Workers::~Workers() { stopAll(); }

std::string threadFailText(const std::string& what, const std::string& reason) {
    return "Не удалось запустить поток «" + what + "»: " + reason + " — работаем без него";
}

bool startOrSkip(const char* what, const std::function<void()>& start) {
    if (!start) return true;
    try {
        start();
        return true;
    } catch (const std::system_error& e) {
        appJournal.add(threadFailText(what, e.what()), true);
        return false;
    }
}

void Workers::setStarter(Starter s) { starter_ = std::move(s); }

bool Workers::start(const char* what, std::function<void(const WorkerStop&)> body) {
    // Short jobs come and go: the ended ones are joined as the next starts.
    std::vector<std::shared_ptr<Slot>> ended;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        for (auto it = slots_.begin(); it != slots_.end();) {
            // With A done, B running and C done, A and C move to ended and slots_ keeps B.
            if ((*it)->done) {
                ended.push_back(*it);
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : ended)
        if (s->thread.joinable()) s->thread.join();
    auto slot = std::make_shared<Slot>();
    slot->name = what;
    // The thread owns the stop state and its slot with the roster; whichever
    // lets go last frees them.
    std::function<void()> run = [st = state_, slot, what, body = std::move(body)] {
        runGuarded(what, [&] { body(WorkerStop(st)); });
        std::lock_guard<std::mutex> lock(st->mu);
        slot->done = true;
        st->cv.notify_all();
    };
    try {
        slot->thread = starter_ ? starter_(std::move(run)) : std::thread(std::move(run));
    } catch (const std::system_error& e) {
        appJournal.add(threadFailText(what, e.what()), true);
        return false;
    }
    // Reached only when the thread started, so a refused worker never enters the roster. The body
    // may already have ended; its done mark then waits for the next start or stopAll.
    slots_.push_back(std::move(slot));
    return true;
}

std::size_t Workers::stopAll(std::int64_t waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    std::vector<std::shared_ptr<Slot>> ended, left;
    {
        std::unique_lock<std::mutex> lock(state_->mu);
        state_->stop = true;
        state_->cv.notify_all();
        auto allDone = [this] {
            for (const auto& s : slots_)
                if (!s->done) return false;
            return true;
        };
        if (waitMs < 0)
            state_->cv.wait(lock, allDone);
        else
            state_->cv.wait_until(lock, until, allDone);
        // Split under the same lock as the wait: if one of two workers is still blocked after
        // stopAll(50), one is joined, one detached, and 1 is returned.
        for (auto& s : slots_) (s->done ? ended : left).push_back(s);
        slots_.clear();
    }
    // Whatever starts next has a stop state of its own; one left running
    // keeps the old one, stopped.
    state_ = std::make_shared<WorkerStop::State>();
    // Joined outside the lock: an ended body still has to leave its thread.
    for (auto& s : ended)
        if (s->thread.joinable()) s->thread.join();
    // Destroying a joinable std::thread terminates the program, so it is detached before its slot
    // can go.
    for (auto& s : left)
        if (s->thread.joinable()) s->thread.detach();
    return left.size();
}

std::vector<std::string> Workers::running() const {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> lock(state_->mu);
    for (const auto& s : slots_)
        if (!s->done) names.push_back(s->name);
    return names;
}

Workers& workers() {
    static Workers* w = new Workers;   // lives through the exit: the quit path stops it
    return *w;
}

namespace {
std::mutex netMu;
WorkerNet net;

}  // namespace

// Hands out a copy, so requests run without netMu held and a later setWorkerNet leaves a started
// loop unchanged.
WorkerNet workerNet() {
    std::lock_guard<std::mutex> lock(netMu);
    return net;
}

void setWorkerNet(WorkerNet n) {
    std::lock_guard<std::mutex> lock(netMu);
    net = std::move(n);
}

void startMarkLoop() {
    const WorkerNet n = workerNet();
    MarkLoopState loop;
    loop.get = n.get;
    loop.post = n.post;
    workers().start("mark loop", [loop](const WorkerStop& stop) {
        markLoopUntil(loop, [&stop](int64_t ms) { return stop.pause(ms); });
    });
}

void startAsterWorker(const std::wstring& path) {
    ProbeDeps deps;
    deps.get = workerNet().probeGet;
    // The probe ignores the stop flag: stopAll can only wait for it or leave it running.
    workers().start("проверка потоков Aster", [path, deps](const WorkerStop&) { asterProbe(path, deps); });
}
