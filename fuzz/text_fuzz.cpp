// Texts that arrive from outside: exchange names and titles (UTF-8 decoding,
// coin names), typed dates of the replay window (as UTF-16), symbol keys.
// Checks that decoding is stable: re-encoding a decoded text decodes to itself.
// Peer texts on their way into a log line: no byte of them may break the line,
// the cut keeps to its limit and leaves valid UTF-8 valid.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/dates.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/markets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::wstring w = toWide(in);
    const std::string back = toUtf8(w);
    if (toWide(back) != w) std::abort();
    for (wchar_t c : w)
        if (static_cast<uint32_t>(c) > 0xFFFF) std::abort();   // UTF-16 units only

    int64_t out = 0;
    parseDateTime(w, 1772719629000, out);
    coinName(in, StripWrapped::Yes, [](std::string_view c) { return c.size() == 3; });
    baseCoin(in);
    fileSafe(in);
    splitUpper(in);

    const std::size_t limit = size % 97;
    const std::string line = logText(in, limit);
    if (line.size() > limit + 3) std::abort();
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F) std::abort();
    if (toUtf8(toWide(in)) == in && toUtf8(toWide(line)) != line) std::abort();
    if (size >= 8) {
        double x;
        __builtin_memcpy(&x, data, sizeof x);
        numText(x, int(data[size - 1] % 20));
        fmtFixed(x, double(data[size - 2]) / 256);
        countText(x);
    }
    return 0;
}
