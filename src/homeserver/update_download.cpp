// The download of the offered program file: in parallel compressed parts or
// in plain chunks, checked against the signed offer, written beside the
// program as ".new".
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/thread_guard.h"
#include "core/update_state.h"
#include "homeserver/servers.h"
#include "homeserver/srv_rpc.h"
#include "homeserver/update.h"
#include "homeserver/update_os.h"
#include "homeserver/update_steps.h"
#include "net/hash.h"

namespace {

constexpr char cutText[] = "файл оборвался";
constexpr char damagedText[] = "файл повреждён (контрольная сумма не совпала)";
constexpr char notProgramText[] = "это не программа Windows";
constexpr char noFolderText[] = "нет доступа к папке программы";
constexpr char notWrittenText[] = "не записался файл";

// A failure of the download, with the text the user sees after "Обновление: ".
struct Failed {
    std::string text;
};

void sleepFor(int64_t ms) {
    if (updHooks().sleepMs) {
        updHooks().sleepMs(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// The Base64 text of a reply as bytes; empty for any other reply.
std::string replyBytes(const J& r) { return r.kind == J::strKind ? unbase64(r.text) : std::string(); }

// What the part workers share with the download thread.
struct Parts {
    int64_t n = 0;
    std::vector<std::string> bytes;   // part i filled by the worker that took i
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
    std::mutex mu;
    std::string error;                // the first part that failed for good; under mu

    bool failedYet() {
        std::lock_guard lock(mu);
        return !error.empty();
    }
};

void partWorker(Parts& p) {
    std::unique_ptr<SrvRpc> rpc;
    for (;;) {
        const int64_t i = p.next.fetch_add(1);
        if (i >= p.n) return;
        std::string fail;
        for (int attempt = 0; attempt < updPartTries; ++attempt) {
            if (attempt > 0) sleepFor(1000 * attempt);
            if (p.failedYet()) return;
            if (!rpc) {
                rpc = std::make_unique<SrvRpc>();
                std::string err;
                if (!rpc->open(err)) {
                    rpc.reset();
                    fail = err;
                    continue;
                }
            }
            try {
                std::string got = replyBytes(
                    rpc->call("wexez", srvIdent(J::object({{"off", J(static_cast<long long>(i * updPartBytes))},
                                                           {"n", J(static_cast<long long>(updPartBytes))}}))));
                if (got.empty()) throw SrvRpcError(cutText);
                p.bytes[static_cast<std::size_t>(i)] = std::move(got);
                const int64_t finished = ++p.done;
                updPct = static_cast<int>(finished * 100 / p.n);
                fail.clear();
                break;
            } catch (const std::exception& e) {
                fail = e.what();
                rpc.reset();   // the next try connects afresh
            }
        }
        if (!fail.empty()) {
            std::lock_guard lock(p.mu);
            if (p.error.empty())
                p.error = fail + " (часть " + std::to_string(i + 1) + " из " + std::to_string(p.n) + ")";
            return;
        }
    }
}

std::string compressedFile(const UpdOffer& o) {
    const UpdParts plan = updPartsOf(o.zsize, updHooks().maxWorkers > 0 ? updHooks().maxWorkers : updMaxWorkers);
    Parts p;
    p.n = plan.parts;
    p.bytes.resize(static_cast<std::size_t>(p.n));
    std::vector<std::thread> workers;
    for (int w = 0; w < plan.workers; ++w) {
        try {
            workers.emplace_back([&p] {
                runGuarded("обновление: часть файла", [&p] {
                    try {
                        partWorker(p);
                    } catch (const std::exception& e) {
                        std::lock_guard lock(p.mu);
                        if (p.error.empty()) p.error = e.what();
                        throw;
                    }
                });
            });
        } catch (const std::exception&) {
            if (workers.empty()) throw;   // the workers that run take the parts of the others
            break;
        }
    }
    for (std::thread& t : workers) t.join();
    if (!p.error.empty()) throw Failed{p.error};
    std::string joined;
    for (const std::string& b : p.bytes) joined += b;
    if (static_cast<int64_t>(joined.size()) != o.zsize) throw Failed{cutText};
    // Never more than the offer's size: a larger result is no such file.
    return gunzip(joined.data(), joined.size(), static_cast<std::size_t>(o.size));
}

std::string plainFile(const UpdOffer& o) {
    SrvRpc rpc;
    std::string err;
    if (!rpc.open(err)) throw Failed{err};
    std::string file;
    while (static_cast<int64_t>(file.size()) < o.size) {
        std::string got;
        try {
            got = replyBytes(rpc.call(
                "wexe", srvIdent(J::object({{"off", J(static_cast<long long>(file.size()))}}))));
        } catch (const std::exception& e) {
            throw Failed{e.what()};
        }
        if (got.empty()) throw Failed{cutText};
        file += got;
        updPct = static_cast<int>(static_cast<int64_t>(file.size()) * 100 / std::max<int64_t>(o.size, 1));
    }
    return file;
}

void runDownload(const UpdOffer& o) {
    try {
        // Only a signed offer is ever stored; the download holds to it all
        // the same, and to sizes a program file can have.
        if (!updOfferSigned(o)) throw Failed{updBadSigText};
        if (o.size < 2 || o.size > static_cast<int64_t>(maxGunzipBytes) || o.zsize > 2 * o.size + 65536)
            throw Failed{damagedText};
        const std::string file = o.zsize >= 1 ? compressedFile(o) : plainFile(o);
        if (static_cast<int64_t>(file.size()) != o.size || hexOf(sha256(bytesOf(file))) != o.sha256)
            throw Failed{damagedText};
        if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') throw Failed{notProgramText};
        switch (updos::writeUnshared(upd::newPath(), file)) {
            case updos::Write::Ok: break;
            case updos::Write::CannotCreate: throw Failed{noFolderText};
            case updos::Write::Short: throw Failed{notWrittenText};
        }
        // The signed record stays beside the kept copies: a rollback to this
        // version checks its file against it.
        writeFileAtomic(upd::keptPath(toWide(o.name), L".sig"), upd::recordText(o));
        upd::setPending(o);
        updState = updReady;
        upd::status("Версия " + o.name + " загружена — перезапуск…");
    } catch (const Failed& f) {
        upd::failed(f.text, true);
    } catch (const std::exception& e) {
        upd::failed(e.what(), true);
    }
}

}  // namespace

UpdParts updPartsOf(int64_t zsize, int maxWorkers) {
    if (zsize < 1) return {};
    const int64_t n = (zsize + updPartBytes - 1) / updPartBytes;
    return {n, static_cast<int>(std::min<int64_t>(n, std::max(maxWorkers, 1)))};
}

void updDownload() {
    const UpdOffer o = updOfferCopy();
    if (o.code == 0) return;
    int32_t s = updState.load();
    do {
        if (s == updDownloading) return;
    } while (!updState.compare_exchange_weak(s, updDownloading));
    updPct = 0;
    upd::status("Загрузка " + o.name + "…");
    ++updThreads;
    try {
        startDetached([o] {
            runGuarded("обновление: загрузка", [&o] { runDownload(o); });
            --updThreads;
        });
    } catch (const std::exception& e) {
        --updThreads;
        upd::failed(e.what(), true);
    }
}
