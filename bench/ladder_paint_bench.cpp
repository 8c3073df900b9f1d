// A full paint of one busy ladder (the 600 x 1000 ladder of the benchmark
// fixture) on the recording canvas. Prints the cost in µs against the target
// of 500 µs, beside the cost of the same primitives replayed alone into the
// recording canvas in the same run, and how long the paint holds the market's
// mutex against the target of 20 µs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ladder_scene.h"

#include "app/ladder_routes.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

constexpr int rounds = 3000;

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Another thread polls the market's mutex while the UI thread paints: a run
// of failed polls is one hold, from the first failed poll to the first
// success. Holds come out a little long (a poll's latency; the watcher may be
// descheduled inside a hold), never short, which is the safe side for a limit.
class HoldWatch {
public:
    explicit HoldWatch(std::mutex& mu) : mu_(mu), thread_([this] { watch(); }) {
        while (!started_.load()) std::this_thread::yield();
    }
    ~HoldWatch() {
        stop_.store(true);
        thread_.join();
    }
    std::int64_t totalNs() const { return total_.load(); }
    std::int64_t longestNs() const { return longest_.load(); }
    std::int64_t holds() const { return holds_.load(); }

private:
    void watch() {
        started_.store(true);
        while (!stop_.load(std::memory_order_relaxed)) {
            if (mu_.try_lock()) {
                mu_.unlock();
                continue;
            }
            const auto t0 = Clock::now();
            while (!mu_.try_lock()) {
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            mu_.unlock();
            total_.fetch_add(ns);
            holds_.fetch_add(1);
            if (ns > longest_.load()) longest_.store(ns);
        }
    }
    std::mutex& mu_;
    std::atomic<bool> stop_{false}, started_{false};
    std::atomic<std::int64_t> total_{0}, longest_{0}, holds_{0};
    std::thread thread_;
};

}  // namespace

int main() {
    startRender();
    makeFixedFormats();
    installLadderRoutes();
    Win win;
    RecordingCanvas rec;
    rec.size = {LadderScene::width, LadderScene::height};
    rec.calls.reserve(8192);
    win.cv = &rec;
    LadderScene scene;
    scene.build(win);

    scene.paint(win);   // warm: caches, fonts, the price column width
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        rec.calls.clear();
        scene.paint(win);
    }
    const double paintTime = seconds(Clock::now() - t0);
    const std::vector<DrawCall> one = rec.calls;
    std::size_t texts = 0;
    for (const DrawCall& c : one) texts += c.kind == DrawCall::Text;

    RecordingCanvas again;
    again.calls.reserve(8192);
    const auto t1 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        again.calls.clear();
        replayCalls(one, again);
    }
    const double replayTime = seconds(Clock::now() - t1);

    std::int64_t heldNs = 0, longestNs = 0, holds = 0;
    {
        HoldWatch watch(scene.panel->market->mu);
        for (int i = 0; i < rounds; ++i) {
            rec.calls.clear();
            scene.paint(win);
        }
        heldNs = watch.totalNs();
        longestNs = watch.longestNs();
        holds = watch.holds();
    }

    const double paintUs = paintTime * 1e6 / rounds, replayUs = replayTime * 1e6 / rounds;
    const double heldUs = static_cast<double>(heldNs) / 1e3 / rounds;
    std::printf("ladder full paint: %.2f us (%zu draw calls, %zu texts; target under 500 us)\n", paintUs, one.size(),
                texts);
    std::printf("the same primitives replayed alone: %.2f us\n", replayUs);
    std::printf("ladder paint / primitives replayed: %.2f\n", replayUs > 0 ? paintUs / replayUs : 0.0);
    std::printf("ladder paint / target: %.4f\n", paintUs / 500.0);
    std::printf("market mutex held per paint: %.2f us (%.2f holds per paint, longest %.2f us; target under 20 us)\n",
                heldUs, static_cast<double>(holds) / rounds, static_cast<double>(longestNs) / 1e3);
    std::printf("mutex held / target: %.4f\n", heldUs / 20.0);
    scene.tearDown();
    win.cv = nullptr;
    return 0;
}
