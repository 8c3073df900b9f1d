#include "marketdata/paced_texts.h"

#include <algorithm>
#include <utility>

bool isSubscription(const std::string& text) {
    return text.find("\"subscribe\"") != std::string::npos || text.find("\"SUBSCRIBE\"") != std::string::npos;
}

bool PacedTexts::push(int id, std::string text) {
    if (queue.size() >= maxTexts) return false;
    queue.push_back({id, std::move(text)});
    return true;
}

bool PacedTexts::takeDue(int64_t nowMs, Out& out, int64_t& waitMs) {
    waitMs = -1;
    if (queue.empty()) return false;
    if (nowMs < nextSendMs) {
        waitMs = nextSendMs - nowMs;
        return false;
    }
    while (!subsSent.empty() && nowMs - subsSent.front() >= hourMs) subsSent.pop_front();
    const bool hourFull = subsPerHour > 0 && subsSent.size() >= static_cast<std::size_t>(subsPerHour);
    auto next = queue.begin();
    if (hourFull) {
        next = std::find_if(queue.begin(), queue.end(), [](const Out& o) { return !isSubscription(o.text); });
        if (next == queue.end()) {
            waitMs = subsSent.front() + hourMs - nowMs;
            return false;
        }
    }
    out = std::move(*next);
    queue.erase(next);
    if (subsPerHour > 0 && isSubscription(out.text)) subsSent.push_back(nowMs);
    nextSendMs = nowMs + gapMs;
    return true;
}

void PacedTexts::restart() {
    queue.clear();
    nextSendMs = 0;
}
