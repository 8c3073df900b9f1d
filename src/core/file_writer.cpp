#include "core/file_writer.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/thread_guard.h"

std::function<void(const std::wstring& path, bool ok)> fileWriteDoneHook;

namespace {

constexpr auto retryAfter = std::chrono::seconds(2);

struct Writer {
    // Guards everything below. No file is written under it.
    std::mutex mu;
    std::condition_variable wake;   // the thread: bytes queued, or a flush ended
    std::condition_variable done;   // flushers: the write under way ended
    std::map<std::wstring, std::string> queued;
    std::set<std::wstring> failing;   // last write failed: one log line per spell, retried later
    std::map<std::wstring, std::function<void(const std::string&)>> failNotes;
    bool busy = false;                // the thread writes one file now:
    std::wstring busyPath;            // this one,
    std::string busyBytes;            // with these bytes
    int flushers = 0;                 // while one runs, the thread takes nothing
    unsigned queuedCount = 0;         // changes with every queueFileWrite
    bool started = false;
};

std::shared_ptr<Writer>& writerRef() {
    static auto* w = new std::shared_ptr<Writer>(std::make_shared<Writer>());
    return *w;
}

std::string nameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return toUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// Why the last write failed, as far as the C library tells.
std::string failReason(int err) {
    switch (err) {
        case ENOSPC: return "нет места на диске";
        case EACCES:
        case EPERM: return "нет доступа";
        case EROFS: return "диск только для чтения";
        case EISDIR: return "на этом месте папка";
        case 0: return "ошибка записи";
        default: return "ошибка записи " + std::to_string(err);
    }
}

// Writes one file and books its result; called with the lock not held.
bool writeOne(Writer& w, const std::wstring& path, const std::string& bytes) {
    errno = 0;
    const bool ok = writeFileAtomic(path, bytes);
    const int err = errno;
    bool firstFailure = false;
    std::function<void(const std::string&)> note;
    {
        std::lock_guard<std::mutex> lk(w.mu);
        if (ok) {
            w.failing.erase(path);
        } else {
            firstFailure = w.failing.insert(path).second;
            w.queued.emplace(path, bytes);   // kept unless newer bytes came meanwhile
            if (auto n = w.failNotes.find(path); firstFailure && n != w.failNotes.end()) note = n->second;
        }
    }
    if (firstFailure) DayLog::write(nameOf(path) + ": не удалось записать — повторю позже", true);
    if (note) note(failReason(err));
    if (fileWriteDoneHook) fileWriteDoneHook(path, ok);
    return ok;
}

void writerLoop(const std::shared_ptr<Writer>& self) {
    Writer& w = *self;
    for (;;) {
        std::wstring path;
        std::string bytes;
        {
            std::unique_lock<std::mutex> lk(w.mu);
            for (;;) {
                w.wake.wait(lk, [&] { return !w.queued.empty() && w.flushers == 0; });
                // Only failed files queued: wait a while before trying them again,
                // unless new bytes or a flush come first.
                bool onlyRetries = true;
                for (const auto& q : w.queued) onlyRetries = onlyRetries && w.failing.count(q.first);
                if (!onlyRetries) break;
                const unsigned seen = w.queuedCount;
                if (!w.wake.wait_for(lk, retryAfter, [&] { return w.queuedCount != seen || w.flushers; })) break;
            }
            if (w.queued.empty() || w.flushers) continue;
            // Files not failing first: one that cannot be written must not hold up the rest.
            auto it = w.queued.begin();
            for (auto q = w.queued.begin(); q != w.queued.end(); ++q)
                if (!w.failing.count(q->first)) {
                    it = q;
                    break;
                }
            path = it->first;
            bytes = std::move(it->second);
            w.queued.erase(it);
            w.busy = true;
            w.busyPath = path;
            w.busyBytes = bytes;
        }
        writeOne(w, path, bytes);
        {
            std::lock_guard<std::mutex> lk(w.mu);
            w.busy = false;
            w.busyPath.clear();
            w.busyBytes.clear();
        }
        w.done.notify_all();
    }
}

void runGuardedLoop(std::shared_ptr<Writer> self) noexcept {
    for (;;) {
        try {
            writerLoop(self);
        } catch (const std::exception& e) {
            DayLog::write(std::string("Запись файлов: сбой потока (") + e.what() + ") — продолжаю", true);
        } catch (...) {
            DayLog::write("Запись файлов: сбой потока — продолжаю", true);
        }
        std::lock_guard<std::mutex> lk(self->mu);
        self->busy = false;
        self->busyPath.clear();
        self->busyBytes.clear();
        self->done.notify_all();
    }
}

}  // namespace

void queueFileWrite(const std::wstring& path, std::string bytes) {
    const std::shared_ptr<Writer> w = writerRef();
    bool start = false;
    {
        std::lock_guard<std::mutex> lk(w->mu);
        w->queued[path] = std::move(bytes);
        ++w->queuedCount;
        start = !w->started;
        w->started = true;
    }
    // The thread shares the writer and lives as long as the process: the
    // orderly exit flushes it and ends the process without waiting for it.
    if (start) startDetached([w] { runGuardedLoop(w); });
    w->wake.notify_one();
}

bool pendingFileWrite(const std::wstring& path, std::string& bytes) {
    const std::shared_ptr<Writer> w = writerRef();
    std::lock_guard<std::mutex> lk(w->mu);
    if (const auto it = w->queued.find(path); it != w->queued.end()) {
        bytes = it->second;
        return true;
    }
    if (w->busy && w->busyPath == path) {
        bytes = w->busyBytes;
        return true;
    }
    return false;
}

bool flushFileWrites() {
    const std::shared_ptr<Writer> w = writerRef();
    std::map<std::wstring, std::string> now;
    {
        std::unique_lock<std::mutex> lk(w->mu);
        ++w->flushers;
        // A write under way finishes first, so an older copy cannot land
        // after the newer one written here.
        w->done.wait(lk, [&] { return !w->busy; });
        now.swap(w->queued);
    }
    bool ok = true;
    for (const auto& [path, bytes] : now) ok = writeOne(*w, path, bytes) && ok;
    {
        std::lock_guard<std::mutex> lk(w->mu);
        --w->flushers;
    }
    w->wake.notify_one();
    return ok;
}

void setFileWriteFailNote(const std::wstring& path, std::function<void(const std::string& reason)> note) {
    const std::shared_ptr<Writer> w = writerRef();
    std::lock_guard<std::mutex> lk(w->mu);
    if (note)
        w->failNotes[path] = std::move(note);
    else
        w->failNotes.erase(path);
}

void dropFileWrites() {
    const std::shared_ptr<Writer> w = writerRef();
    std::unique_lock<std::mutex> lk(w->mu);
    w->done.wait(lk, [&] { return !w->busy; });
    w->queued.clear();
    w->failing.clear();
}
