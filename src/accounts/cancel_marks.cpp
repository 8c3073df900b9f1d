#include "accounts/cancel_marks.h"

#include <algorithm>

bool cancelMarkGoes(const CancelMark& m, const std::vector<std::string>& openIds, int64_t nowMs) {
    const int64_t ageMs = nowMs - m.atMs;
    if (m.order.pending) return ageMs > inFlightKeepMs;
    if (ageMs > cancelKeepMs) return true;
    return std::find(openIds.begin(), openIds.end(), m.order.id) == openIds.end();
}

void dropSettledCancels(std::vector<CancelMark>& marks, const std::vector<std::string>& openIds, int64_t nowMs) {
    marks.erase(std::remove_if(marks.begin(), marks.end(),
                               [&](const CancelMark& m) { return cancelMarkGoes(m, openIds, nowMs); }),
                marks.end());
}
