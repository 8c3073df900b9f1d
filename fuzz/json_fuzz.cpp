// Exchange frames are hostile input: both parse modes, the level scanner on
// every raw side and writing the result back must stay within the buffer.
// The number readers must never hand out a NaN (it would break a book side's
// ordering), and the level scanner only finite prices and quantities.
#include "core/json.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void scanSide(const J& side, double& sink) {
    std::size_t handed = 0;
    const LevelScan r = side.levels([&](double p, double q) {
        if (!std::isfinite(p) || !std::isfinite(q)) __builtin_trap();
        ++handed;
        sink += p + q;
    });
    if (r.ok != (r.why[0] == 0) || (r.ok && r.skipped != 0)) __builtin_trap();
}

void checkNumbers(const char* p, std::size_t n, double& sink) {
    double d = 0;
    const NumRead r = readNum(p, n, d);
    if (r.ok && !std::isfinite(d)) __builtin_trap();
    if (!r.ok && r.why[0] == 0) __builtin_trap();
    long long i = 0;
    const NumRead ri = readInt(p, n, i);
    // A number that reads as an integer reads as a double of the same value.
    if (ri.ok && (!r.ok || std::fabs(static_cast<double>(i) - d) > std::fabs(d) * 1e-15 + 0.5)) __builtin_trap();
    sink += d + static_cast<double>(i);
}

void walk(const J& j, double& sink) {
    switch (j.kind) {
    case J::rawKind: scanSide(j, sink); break;
    case J::arrKind:
        for (const auto& e : j.items) walk(e, sink);
        break;
    case J::objKind:
        for (const auto& e : j.entries) walk(e.second, sink);
        break;
    default: {
        double d = 0;
        long long i = 0;
        const NumRead rd = j.readDouble(d);
        const NumRead ri = j.readInt64(i);
        if (rd.ok && !std::isfinite(d)) __builtin_trap();
        if (j.kind == J::strKind && std::isnan(j.num(0))) __builtin_trap();
        if (j.kind == J::numKind && j.text.size() && !ri.ok && ri.why == numWhyEmpty) __builtin_trap();
        sink += j.num(0) + static_cast<double>(j.int64(0)) + (j.truthy() ? 1 : 0);
        break;
    }
    }
}

// The member reader hands out only texts inside the frame, none empty, and
// reads nested objects the same way (a few levels deep).
void fields(const char* p, std::size_t n, double& sink, int depth) {
    JFields f(p, n);
    std::string_view k, v;
    while (f.next(k, v)) {
        if (v.empty() || v.data() < p || v.data() + v.size() > p + n) __builtin_trap();
        if (k.data() < p || k.data() + k.size() > p + n) __builtin_trap();
        sink += static_cast<double>(k.size() + v.size());
        if (depth < 8 && v[0] == '{') fields(v.data(), v.size(), sink, depth + 1);
    }
    sink += f.whole() ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* p = reinterpret_cast<const char*>(data);
    double sink = 0;
    J a = J::parse(p, size);
    J b = J::parseBook(p, size);
    walk(a, sink);
    walk(b, sink);
    std::string da = a.dump();
    std::string db = b.dump();
    // A written value parses again to the same text.
    if (a.kind != J::nullKind && J::parse(da).dump() != da) __builtin_trap();
    J side;
    side.kind = J::rawKind;
    side.text.assign(p, size);
    scanSide(side, sink);
    checkNumbers(p, size, sink);
    fields(p, size, sink, 0);
    (void)parseNum(p, size);
    (void)jsonQuote(std::string(p, size));
    return sink == 12345.678 ? 1 : 0;
}
