// The home-server link's two hot roads, each beside its baseline in the same
// run: a relayed book push of 50 levels a side from the received frame to the
// subscriber's callback (parse in book mode, "k", dispatch) against the book
// parse of the same frame alone; and a DataSrv::call answered at once by a
// link in this process (the call frame out, the reply read on the link's
// reader thread, the caller woken) against a bare condition-variable
// hand-off there and back between two threads. Prints ns per push or call
// and the ratios. A benchmark: it never fails on speed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/data_folder.h"
#include "homeserver/data_srv.h"
#include "homeserver/servers.h"
#include "net/websocket.h"
#include "paired_timing.h"

namespace {

const std::string pin(64, 'b');

std::string bookFrame() {
    std::string f = R"({"op":"b","k":"BNF:BTCUSDT","b":[)";
    for (int i = 0; i < 50; ++i) f += (i ? "," : "") + std::string("[\"") + std::to_string(60000 - i) + ".5\",\"0." +
                                      std::to_string(100 + i) + "\"]";
    f += R"(],"a":[)";
    for (int i = 0; i < 50; ++i) f += (i ? "," : "") + std::string("[\"") + std::to_string(60001 + i) + ".5\",\"1." +
                                      std::to_string(100 + i) + "\"]";
    return f + "]}";
}

// A link that answers the hello and every call at once, from this process.
struct Echo {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> replies;
    bool shut = false;
};
class EchoLink final : public WsLink {
public:
    explicit EchoLink(std::shared_ptr<Echo> e) : e_(std::move(e)) {}
    void route(const std::wstring&, bool, ProxyPick& r) override { r.direct = true; }
    WsUpgrade open(const std::wstring&, int, const std::wstring&, const ProxyPick&) override { return {}; }
    WsUpgrade openPinned(const std::wstring&, int, const std::wstring&, const WsPinnedOpen&) override {
        return {true, 101, 0, L"", WsStage::Upgrade, pin};
    }
    WsReadResult receive(char* buf, size_t cap) override {
        std::unique_lock lock(e_->mu);
        e_->cv.wait(lock, [&] { return e_->shut || !e_->replies.empty(); });
        if (e_->replies.empty()) return {WsRead::Error, 0, 1};
        const std::string r = std::move(e_->replies.front());
        e_->replies.pop_front();
        const size_t n = std::min(cap, r.size());
        std::memcpy(buf, r.data(), n);
        return {WsRead::Message, n, 0};
    }
    void send(const char* data, size_t len) override {
        const std::string text(data, len);
        std::string reply;
        if (text.rfind(R"({"op":"hello")", 0) == 0) {
            reply = R"({"op":"hello","ok":true})";
        } else {
            const size_t at = text.find(R"("id":)") + 5;
            reply = R"({"id":)" + text.substr(at, text.find(',', at) - at) + R"(,"r":1})";
        }
        {
            std::lock_guard lock(e_->mu);
            e_->replies.push_back(std::move(reply));
        }
        e_->cv.notify_all();
    }
    void closeStatus(uint16_t& code, std::string& reason) override {
        code = 0;
        reason.clear();
    }
    void shut() override {
        std::lock_guard lock(e_->mu);
        e_->shut = true;
        e_->cv.notify_all();
    }
    void wake() override { shut(); }

private:
    std::shared_ptr<Echo> e_;
};

// The link's waits: a back-off or the keep-alive never ends here.
std::shared_ptr<DataSrv> benchLink() {
    DataSrvDeps d;
    d.sleepMs = [](SrvSleep why, int64_t ms) {
        if (why == SrvSleep::Connecting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        // Never destroyed: the threads still wait on it as the program ends.
        static auto* mu = new std::mutex;
        static auto* never = new std::condition_variable;
        std::unique_lock lock(*mu);
        never->wait(lock, [] { return false; });
    };
    d.log = [](const std::string&) {};
    return std::make_shared<DataSrv>(std::move(d));
}

void bookPush() {
    const std::string frame = bookFrame();
    auto link = benchLink();
    std::atomic<long> seen{0};
    link->subscribe("BNF:BTCUSDT", true, true, [&seen](const J& push) {
        if (push.get("b").kind == J::rawKind) seen.fetch_add(1, std::memory_order_relaxed);
    });
    long sink = 0;
    const Paired t = timePaired(
        [&](int) {
            const J j = J::parseBook(frame.data(), frame.size());
            sink += static_cast<long>(j.get("b").text.size());
        },
        [&](int) { link->textFrame(DataSrv::parseFrame(frame.data(), frame.size())); }, 20000);
    std::printf("book push of 50 levels a side to its handler: %.0f ns (parseBook alone %.0f ns), ratio %.2f "
                "(target under 5000 ns and 1.30)%s\n",
                t.work, t.base, t.ratio, seen.load() > 0 && sink > 0 ? "" : " — NOT DELIVERED");
}

void callRoundTrip() {
    auto echo = std::make_shared<Echo>();
    wsLinkFactory = [echo] { return std::make_unique<EchoLink>(echo); };
    auto link = benchLink();
    link->ensure();
    for (int i = 0; i < 1000 && link->state() != linkConnected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (link->state() != linkConnected) {
        std::printf("call round trip: the link did not connect (%s)\n", link->statusText().c_str());
        return;
    }
    // The baseline: a request handed to another thread and its answer back.
    std::mutex mu;
    std::condition_variable cv;
    int asked = 0, answered = 0;
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return stop || asked > answered; });
            if (stop) return;
            ++answered;
            cv.notify_all();
        }
    });
    long failed = 0;
    const Paired t = timePaired(
        [&](int) {
            std::unique_lock lock(mu);
            ++asked;
            cv.notify_all();
            cv.wait(lock, [&] { return answered == asked; });
        },
        [&](int) { failed += link->call("x", J::object({}), 5000).ok ? 0 : 1; }, 2000, wallNs);
    {
        std::lock_guard lock(mu);
        stop = true;
    }
    cv.notify_all();
    peer.join();
    std::printf("call answered at once: %.0f ns (a bare hand-off there and back %.0f ns), ratio %.2f "
                "(target under 50000 ns)%s\n",
                t.work, t.base, t.ratio, failed ? " — CALLS FAILED" : "");
    link->halt();
}

}  // namespace

int main() {
    // The link reads servers.txt: a data folder of the run's own.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vd-home-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir.wstring());
    setHomePinsForTests({pin, pin});
    bookPush();
    callRoundTrip();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
