#include "marketdata/protobuf_fields.h"

#include <cstdlib>

uint64_t PbReader::readVarint() {
    uint64_t v = 0;
    for (int shift = 0; cur < end; shift += 7) {
        const uint8_t b = *cur++;
        if (shift < 64) v |= uint64_t(b & 0x7F) << shift;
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

std::string pbText(const sparse::mexcSpot& msg, int field) {
    auto it = msg.find(field);
    if (it == msg.end() || it->second.empty()) return {};
    return it->second.front();
}

double pbNum(const sparse::mexcSpot& msg, int field) {
    const std::string t = pbText(msg, field);
    return t.empty() ? 0 : std::atof(t.c_str());
}
