#include "accounts/cancel_marks.h"

#include <algorithm>
#include <iterator>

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

void CancelledIds::insert(const std::string& id, const std::string& key) {
    Mark m;
    m.key = key;
    marks[id] = std::move(m);
}
std::size_t CancelledIds::erase(const std::string& id) { return marks.erase(id); }
std::size_t CancelledIds::count(const std::string& id) const { return marks.count(id); }
std::size_t CancelledIds::size() const { return marks.size(); }

void CancelledIds::prune(const std::string& key, const std::function<bool(const std::string&)>& listed,
                         const std::function<bool(const std::string&)>& ofKey, int64_t nowMs) {
    for (auto it = marks.begin(); it != marks.end();) {
        Mark& m = it->second;
        if (m.seenMs == 0) m.seenMs = nowMs;
        if (m.key.empty() && ofKey(it->first)) m.key = key;
        bool forget = nowMs - m.seenMs > keepMs;
        if (!forget && m.key == key) {
            m.gone = listed(it->first) ? 0 : m.gone + 1;
            forget = m.gone >= goneReads;
        }
        it = forget ? marks.erase(it) : std::next(it);
    }
}
