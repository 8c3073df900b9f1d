#include "marketdata/protobuf_fields.h"

#include <cmath>

#include "core/json.h"

uint64_t PbReader::readVarint() {
    uint64_t v = 0;
    for (int shift = 0; cur < end; shift += 7) {
        const uint8_t b = *cur++;
        if (shift < 64) v |= uint64_t(b & 0x7F) << shift;
        if (shift >= 63) overlong = true;
        if (!(b & 0x80)) return v;
    }
    truncated = true;
    return v;
}

void PbReader::skip(std::size_t n) {
    if (static_cast<std::size_t>(end - cur) < n) {
        truncated = true;
        cur = end;
        return;
    }
    cur += n;
}

bool PbReader::next(uint32_t& field, uint64_t& varint, const uint8_t*& data, std::size_t& len) {
    varint = 0;
    data = nullptr;
    len = 0;
    if (cur >= end) return false;
    const uint64_t tag = readVarint();
    field = static_cast<uint32_t>(tag >> 3);
    wireType = static_cast<uint32_t>(tag & 7);
    switch (tag & 7) {
    case 0: varint = readVarint(); return true;
    case 1: skip(8); return true;
    case 5: skip(4); return true;
    case 2: {
        const uint64_t n = readVarint();
        const std::size_t left = static_cast<std::size_t>(end - cur);
        if (n > left) truncated = true;
        data = cur;
        len = n < left ? static_cast<std::size_t>(n) : left;
        cur += len;
        return true;
    }
    default: cur = end; return false;
    }
}

uint64_t PbMsg::varint(int32_t field) const {
    const auto it = varints.find(field);
    return it == varints.end() || it->second.empty() ? 0 : it->second.front();
}

const std::string& PbMsg::text(int32_t field) const {
    static const std::string none;
    const auto it = bytes.find(field);
    return it == bytes.end() || it->second.empty() ? none : it->second.front();
}

double PbMsg::num(int32_t field) const {
    const double v = parseNum(text(field));
    return std::isnan(v) ? 0 : v;
}

PbMsg pbDecode(std::string_view data) {
    PbMsg out;
    pbWalk(data, [&](int32_t field, uint32_t wireType, uint64_t varint, std::string_view bytes) {
        if (wireType == 2)
            out.bytes[field].emplace_back(bytes);
        else
            out.varints[field].push_back(varint);
    });
    return out;
}
