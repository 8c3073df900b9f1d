// Throughput of the JSON value on the two message shapes that dominate the
// feed threads: a 1000-level depth snapshot and a 100 ms futures depth diff.
// Compares the book path (parseBook + levels) and the full parse with
// nlohmann::json and simdjson on the same text, then prints the ratios.

#include "core/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

std::string priceText(double p, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, p);
    return buf;
}

std::string sideText(std::mt19937& rng, double start, double tick, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        double qty = static_cast<double>(rng() % 100000) / 1000.0;
        s += "[\"" + priceText(start + tick * i, 2) + "\",\"" + priceText(qty, 3) + "\"]";
    }
    s += "]";
    return s;
}

const std::string& snapshotText() {
    static const std::string s = [] {
        std::mt19937 rng(1);
        return "{\"lastUpdateId\":1027024,\"E\":1589436922972,\"T\":1589436922959,\"bids\":" +
               sideText(rng, 37000.00, -0.10, 1000) + ",\"asks\":" + sideText(rng, 37000.10, 0.10, 1000) + "}";
    }();
    return s;
}

const std::string& diffText() {
    static const std::string s = [] {
        std::mt19937 rng(2);
        return "{\"e\":\"depthUpdate\",\"E\":1700000000123,\"T\":1700000000120,\"s\":\"BTCUSDT\","
               "\"U\":4012345678901,\"u\":4012345679012,\"pu\":4012345678899,\"b\":" +
               sideText(rng, 36999.90, -0.30, 32) + ",\"a\":" + sideText(rng, 37000.10, 0.20, 27) + "}";
    }();
    return s;
}

double bookPath(const std::string& text) {
    J j = J::parseBook(text.data(), text.size());
    double sum = 0;
    auto add = [&](double p, double q) { sum += p * q; };
    const char* keys[] = {"bids", "asks", "b", "a"};
    for (const char* k : keys) j.get(k).levels(add);
    return sum;
}

std::size_t fullParse(const std::string& text) {
    J j = J::parse(text.data(), text.size());
    return j.size();
}

std::size_t nlohmannParse(const std::string& text) {
    auto j = nlohmann::json::parse(text);
    return j.size();
}

std::size_t simdjsonParse(simdjson::dom::parser& parser, const simdjson::padded_string& text) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc)) return 0;
    return doc.is_object() ? 1 : 0;
}

const std::string& textOf(int which) { return which == 0 ? snapshotText() : diffText(); }

void setBytes(benchmark::State& st, const std::string& t) {
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(t.size()));
}

void BM_BookPath(benchmark::State& st) {
    const auto& t = textOf(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(bookPath(t));
    setBytes(st, t);
}
void BM_JParse(benchmark::State& st) {
    const auto& t = textOf(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(fullParse(t));
    setBytes(st, t);
}
void BM_Nlohmann(benchmark::State& st) {
    const auto& t = textOf(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(nlohmannParse(t));
    setBytes(st, t);
}
void BM_Simdjson(benchmark::State& st) {
    const auto& t = textOf(static_cast<int>(st.range(0)));
    simdjson::dom::parser parser;
    simdjson::padded_string padded(t);
    for (auto _ : st) benchmark::DoNotOptimize(simdjsonParse(parser, padded));
    setBytes(st, t);
}
// range 0: the 1000-level snapshot, 1: the diff message
BENCHMARK(BM_BookPath)->Arg(0)->Arg(1);
BENCHMARK(BM_JParse)->Arg(0)->Arg(1);
BENCHMARK(BM_Nlohmann)->Arg(0)->Arg(1);
BENCHMARK(BM_Simdjson)->Arg(0)->Arg(1);

// MB/s of f over text, best of several rounds of about 100 ms each.
template <class F>
double mbPerSec(const std::string& text, F&& f) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        std::size_t n = 0;
        auto t0 = Clock::now();
        double secs = 0;
        do {
            for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(f());
            n += 16;
            secs = std::chrono::duration<double>(Clock::now() - t0).count();
        } while (secs < 0.1);
        double mbs = static_cast<double>(n) * static_cast<double>(text.size()) / secs / 1e6;
        if (mbs > best) best = mbs;
    }
    return best;
}

void printRatios() {
    const char* names[] = {"1000-level snapshot", "depth diff"};
    bool allMet = true;
    for (int w = 0; w < 2; ++w) {
        const auto& t = textOf(w);
        simdjson::dom::parser parser;
        simdjson::padded_string padded(t);
        double book = mbPerSec(t, [&] { return bookPath(t); });
        double full = mbPerSec(t, [&] { return fullParse(t); });
        double nl = mbPerSec(t, [&] { return nlohmannParse(t); });
        double sj = mbPerSec(t, [&] { return simdjsonParse(parser, padded); });
        double bookRatio = book / nl;
        double fullRatio = full / nl;
        bool met = bookRatio >= 3.0 && fullRatio >= 1.0;
        allMet = allMet && met;
        std::printf("%s (%zu bytes): book path %.0f MB/s, J::parse %.0f MB/s, nlohmann %.0f MB/s, simdjson %.0f MB/s\n",
                    names[w], t.size(), book, full, nl, sj);
        std::printf("  book path / nlohmann = %.2f (target >= 3), J::parse / nlohmann = %.2f (target >= 1): %s\n",
                    bookRatio, fullRatio, met ? "met" : "NOT met");
    }
    std::printf("json targets: %s\n", allMet ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // A full parse of the snapshot allocates about 1 MB and frees it again.
    // With its default trim threshold glibc hands the heap top back to the
    // system after every parse, so each iteration would mostly time the page
    // faults of regrowing it (and the result would depend on which parser ran
    // first and raised the threshold). A long-running feed thread keeps its
    // heap; so do all parsers here.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
