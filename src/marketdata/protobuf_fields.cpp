#include "marketdata/protobuf_fields.h"

#include <cstdlib>

std::string pbText(const sparse::mexcSpot& msg, int field) {
    auto it = msg.find(field);
    if (it == msg.end() || it->second.empty()) return {};
    return it->second.front();
}

double pbNum(const sparse::mexcSpot& msg, int field) {
    const std::string t = pbText(msg, field);
    return t.empty() ? 0 : std::atof(t.c_str());
}
