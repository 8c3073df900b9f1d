// Protocol Buffers wire format of the binary market-data streams: PbReader
// walks one message in place, and the field readers below work on decoded
// field maps. Stateless beyond a reader's two pointers; one thread at a time
// per reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A cursor over one message: yields its fields one by one without copying.
// A nested message is read by a second PbReader over its field's bytes.
struct PbReader {
    const uint8_t* cur = nullptr;
    const uint8_t* end = nullptr;

    PbReader() = default;
    PbReader(const void* data, std::size_t len)
        : cur(static_cast<const uint8_t*>(data)), end(static_cast<const uint8_t*>(data) + (data ? len : 0)) {}

    // The next field. Wire type 0 gives its value in `varint`; 2 gives its
    // bytes, the length clamped to what the message still holds; 1 and 5 are
    // skipped whole (varint 0, no data). Any other wire type ends the walk:
    // false, as at the end of the message. `truncated` is set when a tag,
    // value or length ran past the end.
    bool next(uint32_t& field, uint64_t& varint, const uint8_t*& data, std::size_t& len);

    bool truncated = false;

private:
    uint64_t readVarint();
    void skip(std::size_t n);
};

namespace sparse {
// Field number -> that field's length-delimited values.
using mexcSpot = std::map<int, std::vector<std::string>>;
}
// The first value of a field; empty when the field is missing or has none.
std::string pbText(const sparse::mexcSpot& msg, int field);
// The first value of a field as a decimal number; 0 when there is none.
double pbNum(const sparse::mexcSpot& msg, int field);
