// A full paint of one busy ladder (the 600 x 1000 ladder of the benchmark
// fixture) on the recording canvas. Prints the cost in µs against the target
// of 500 µs, beside the cost of the same primitives replayed alone into the
// recording canvas in the same run, and how long the paint holds the market's
// mutex against the target of 20 µs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "ladder_scene.h"

#include "ladder/ladder_draw.h"
#include "ladder/ladder_geom.h"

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
// success. Holds come out a little long (a poll's latency; the watcher may
// lose its processor inside a hold), never short, which is the safe side for
// a limit.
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
    // Returns once the watcher found the mutex free after this call: every
    // hold that ended before it is counted.
    void settle() const {
        const std::int64_t seen = free_.load();
        while (free_.load() < seen + 2) {
        }
    }
    std::int64_t holds() const { return holds_.load(); }

private:
    // A try_lock takes the mutex's cache line even when it fails, and the
    // painter's reads near the mutex would wait for it: a short pause between
    // polls keeps the watcher from slowing what it measures.
    static void breathe() {
        for (int i = 0; i < 8; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
    void watch() {
        started_.store(true);
        while (!stop_.load(std::memory_order_relaxed)) {
            if (mu_.try_lock()) {
                mu_.unlock();
                free_.fetch_add(1);
                breathe();
                continue;
            }
            const auto t0 = Clock::now();
            while (!mu_.try_lock()) breathe();
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            mu_.unlock();
            total_.fetch_add(ns);
            holds_.fetch_add(1);
        }
    }
    std::mutex& mu_;
    std::atomic<bool> stop_{false}, started_{false};
    std::atomic<std::int64_t> total_{0}, holds_{0}, free_{0};
    std::thread thread_;
};

}  // namespace

int main() {
    startRender();
    makeFixedFormats();
    installLadderRoutes();
    Win win;
    FrameRecorder rec;
    rec.size = {LadderScene::width, LadderScene::height};
    rec.calls.reserve(8192);
    win.cv = &rec;
    LadderScene scene;
    scene.build(win);

    scene.paint(win);   // warm: caches, fonts, the price column width
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        rec.clear();
        scene.paint(win);
    }
    const double paintTime = seconds(Clock::now() - t0);
    const std::vector<DrawCall> one = rec.calls;
    const auto switches = rec.antialiasAt;
    std::size_t texts = 0;
    for (const DrawCall& c : one) texts += c.kind == DrawCall::Text;

    RecordingCanvas again;
    again.calls.reserve(8192);
    const auto t1 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        again.calls.clear();
        replayCalls(one, again, switches);
    }
    const double replayTime = seconds(Clock::now() - t1);

    // Per paint, so that a paint in which the watcher lost its processor
    // (and saw one hold as long as that) falls outside the median.
    std::vector<std::int64_t> heldNs;
    heldNs.reserve(rounds);
    std::int64_t holds = 0;
    {
        HoldWatch watch(scene.panel->market->mu);
        for (int i = 0; i < rounds; ++i) {
            rec.clear();
            watch.settle();
            const std::int64_t before = watch.totalNs();
            scene.paint(win);
            watch.settle();
            heldNs.push_back(watch.totalNs() - before);
        }
        holds = watch.holds();
    }
    std::sort(heldNs.begin(), heldNs.end());
    auto heldAt = [&](double share) {
        return static_cast<double>(heldNs[static_cast<std::size_t>(share * (heldNs.size() - 1))]) / 1e3;
    };

    // A check on the watcher: the snapshot alone, its longest section under
    // the mutex with the set-up around it.
    LadderGeom g;
    ladderGeometry(g, 0, 0, LadderScene::width, LadderScene::height, *scene.panel);
    const auto t2 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        LadderSnap snap;
        takeLadderSnap(g, *scene.panel, snap);
    }
    const double snapUs = seconds(Clock::now() - t2) * 1e6 / rounds;

    const double paintUs = paintTime * 1e6 / rounds, replayUs = replayTime * 1e6 / rounds;
    const double heldUs = heldAt(0.5);
    std::printf("ladder full paint: %.2f us (%zu draw calls, %zu texts; target under 500 us)\n", paintUs, one.size(),
                texts);
    std::printf("the same primitives replayed alone: %.2f us\n", replayUs);
    std::printf("ladder paint / primitives replayed: %.2f\n", replayUs > 0 ? paintUs / replayUs : 0.0);
    std::printf("ladder paint / target: %.4f\n", paintUs / 500.0);
    std::printf("market mutex held per paint: median %.2f us, 90th percentile %.2f us (%.2f holds per paint; target "
                "under 20 us)\n",
                heldUs, heldAt(0.9), static_cast<double>(holds) / rounds);
    std::printf("the snapshot alone (its sections under the mutex and the set-up between): %.2f us\n", snapUs);
    std::printf("mutex held / target: %.4f\n", heldUs / 20.0);
    scene.tearDown();
    win.cv = nullptr;
    return 0;
}
