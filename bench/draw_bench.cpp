// Measure-cache look-up beside a plain hash-map look-up of the same texts,
// and the recording canvas's cost per primitive (for paint benchmarks to
// subtract). Prints ratios; nothing here fails a run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"

namespace {

std::vector<std::wstring> texts() {
    std::vector<std::wstring> t;
    for (int i = 0; i < 500; ++i) t.push_back(L"Строка интерфейса " + std::to_wstring(i));
    return t;
}

void measureCached(benchmark::State& s) {
    startRender();
    TextFormat* f = uiFont(12.5f, false);
    const auto t = texts();
    for (const auto& x : t) measureText(x, f);
    std::size_t i = 0;
    for (auto _ : s) benchmark::DoNotOptimize(measureText(t[i++ % t.size()], f));
}
BENCHMARK(measureCached);

void plainMap(benchmark::State& s) {
    const auto t = texts();
    std::unordered_map<std::wstring, float> m;
    for (const auto& x : t) m[x] = static_cast<float>(x.size());
    std::size_t i = 0;
    for (auto _ : s) benchmark::DoNotOptimize(m.find(t[i++ % t.size()])->second);
}
BENCHMARK(plainMap);

void recordFill(benchmark::State& s) {
    Win w;
    RecordingCanvas rec;
    w.cv = &rec;
    rec.calls.reserve(1 << 20);
    for (auto _ : s) {
        w.fill({1, 2, 30, 40}, {0x336699, 3}, 1);
        if (rec.calls.size() >= (1u << 20)) rec.calls.clear();
    }
}
BENCHMARK(recordFill);

void recordText(benchmark::State& s) {
    startRender();
    Win w;
    RecordingCanvas rec;
    w.cv = &rec;
    TextFormat* f = uiFont(12.5f, false);
    const std::wstring text = L"Проверка 12345";
    for (auto _ : s) {
        drawText(w, text, {0, 0, 100, 20}, {0xFFFFFF, -1}, f, 0);
        if (rec.calls.size() >= 4096) rec.calls.clear();
    }
}
BENCHMARK(recordText);

// A bare virtual call of the canvas, the floor of every primitive.
class NullCanvas : public RecordingCanvas {
public:
    void fillRect(const RectF&, ColorF) override {}
};
void nullFill(benchmark::State& s) {
    Win w;
    NullCanvas c;
    w.cv = &c;
    for (auto _ : s) w.fill({1, 2, 30, 40}, {0x336699, 3}, 1);
}
BENCHMARK(nullFill);

class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* a, const char* b) {
            if (ns.count(a) && ns.count(b) && ns[b] > 0) std::printf("%s / %s: %.2f\n", a, b, ns[a] / ns[b]);
        };
        ratio("measureCached", "plainMap");
        ratio("recordFill", "nullFill");
        ratio("recordText", "nullFill");
    }
    std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Ratios r;
    benchmark::RunSpecifiedBenchmarks(&r);
    return 0;
}
