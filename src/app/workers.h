// The worker threads that start-up starts for the whole run (the mark-price
// loop, the Aster stream-host probe). Each body runs under runGuarded on a
// thread of its own and holds, with the roster, shared ownership of one stop
// state; the roster lets go at shutdown: the stop flag is set, sleeping
// bodies wake at once, every worker that ends within the wait is joined and
// one still blocked in a request is left to end by itself. Start and stop on
// the UI thread; the bodies on their own threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What a body sees of its owner.
class WorkerStop {
public:
    struct State;
    explicit WorkerStop(std::shared_ptr<State> s) : s_(std::move(s)) {}
    bool stopped() const;
    // Sleeps up to ms; false (at once) when the owner lets go.
    bool pause(std::int64_t ms) const;

private:
    std::shared_ptr<State> s_;
};

class Workers {
public:
    Workers();
    ~Workers();   // stops and joins what still runs
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts body on a thread of its own; `what` names it in the log line of
    // an escaped exception. A thread the system refuses is a journal error
    // (threadFailText) and the run goes on without that worker: false.
    bool start(const char* what, std::function<void(const WorkerStop&)> body);
    // Makes the thread of a worker (std::thread when empty); tests hand in
    // one that refuses.
    using Starter = std::function<std::thread(std::function<void()>)>;
    void setStarter(Starter s);
    // Lets go: sets the stop flag, wakes the sleepers and joins each worker
    // that ends within waitMs (< 0: waits for all). Returns how many were
    // left running. Workers started afterwards belong to a fresh stop state.
    std::size_t stopAll(std::int64_t waitMs = -1);
    // Names of the workers started and not yet ended.
    std::vector<std::string> running() const;

private:
    struct Slot;
    std::shared_ptr<WorkerStop::State> state_;
    std::vector<std::shared_ptr<Slot>> slots_;
    Starter starter_;
};

// The journal error of a thread the system would not start:
// "Не удалось запустить поток «<what>»: <reason> — работаем без него".
std::string threadFailText(const std::string& what, const std::string& reason);
// Runs start, which starts a thread; a refusal (std::system_error) becomes
// the journal error above and the run goes on. False when it was refused.
bool startOrSkip(const char* what, const std::function<void()>& start);

// The program's one roster.
Workers& workers();

// The requests of the workers start-up starts (tests pass fakes; empty
// members: the real transport).
struct WorkerNet {
    std::function<std::string(const std::string& host, const std::string& path)> get;
    std::function<std::string(const std::string& host, const std::string& path, const std::string& body)> post;
    std::function<std::string(const std::wstring& host)> probeGet;   // GET "/" of a stream host
};
void setWorkerNet(WorkerNet n);
WorkerNet workerNet();

// Start-up's thread starts: the mark-price loop over the mark list, and the
// Aster stream-host probe with the full path of aster_ws.txt (read before).
void startMarkLoop();
void startAsterWorker(const std::wstring& path);
// The quit path: lets go of the roster, waiting at most this long.
constexpr std::int64_t workersQuitWaitMs = 3000;
