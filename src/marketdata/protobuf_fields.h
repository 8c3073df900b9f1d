// Protocol Buffers wire format of the binary streams: PbReader walks one
// message in place (the market-data feeds), and pbDecode collects a whole
// message into a PbMsg of field maps (the MEXC spot private stream).
// Stateless beyond a reader's two pointers; one thread at a time per reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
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
    // Set when a varint ran over nine groups of 7 bits (more than 63 bits).
    bool overlong = false;
    // Wire type of the field next() gave last.
    uint32_t wireType = 0;

private:
    uint64_t readVarint();
    void skip(std::size_t n);
};

// One decoded message: each field's varints and length-delimited values in
// arrival order. A nested message is decoded by pbDecode of a byte string.
struct PbMsg {
    std::map<int32_t, std::vector<uint64_t>> varints;
    std::map<int32_t, std::vector<std::string>> bytes;

    bool has(int32_t field) const { return varints.count(field) || bytes.count(field); }
    // The first varint of a field; 0 when there is none.
    uint64_t varint(int32_t field) const;
    // The first byte string of a field; empty when there is none.
    const std::string& text(int32_t field) const;
    // That text as a decimal number ("C" rules); 0 when absent, empty or no number.
    double num(int32_t field) const;
};

// The fields of one message. Wire types 1 and 5 are skipped; the walk stops
// at any other wire type, a varint over 63 bits, or a value, length or tag
// cut off by the end. What was read before a stop is kept; it never fails.
PbMsg pbDecode(std::string_view data);

// The same walk in place, without a copy: f(field, wireType, varint, bytes)
// for each varint (wire type 0) and length-delimited value (2) in order,
// `bytes` pointing into data.
template <class F>
void pbWalk(std::string_view data, F&& f) {
    PbReader r(data.data(), data.size());
    uint32_t field = 0;
    uint64_t varint = 0;
    const uint8_t* bytes = nullptr;
    std::size_t len = 0;
    while (r.next(field, varint, bytes, len)) {
        if (r.truncated || r.overlong) break;
        if (r.wireType == 0 || r.wireType == 2)
            f(static_cast<int32_t>(field), r.wireType, varint,
              std::string_view(reinterpret_cast<const char*>(bytes), bytes ? len : 0));
    }
}
