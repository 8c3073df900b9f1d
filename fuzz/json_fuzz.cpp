// Exchange frames are hostile input: both parse modes, the level scanner on
// every raw side and writing the result back must stay within the buffer.
#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void walk(const J& j, double& sink) {
    switch (j.kind) {
    case J::rawKind: j.levels([&](double p, double q) { sink += p + q; }); break;
    case J::arrKind:
        for (const auto& e : j.items) walk(e, sink);
        break;
    case J::objKind:
        for (const auto& e : j.entries) walk(e.second, sink);
        break;
    default: sink += j.num(0) + static_cast<double>(j.int64(0)) + (j.truthy() ? 1 : 0); break;
    }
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
    side.levels([&](double x, double y) { sink += x - y; });
    (void)parseNum(p, size);
    (void)jsonQuote(std::string(p, size));
    return sink == 12345.678 ? 1 : 0;
}
