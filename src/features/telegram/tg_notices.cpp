#include "features/telegram/tg_notices.h"

#include <iterator>

#include "core/day_log.h"

void NoticeQueue::add(std::string_view text, int64_t nowMs) {
    std::string t(text);
    auto it = lastQueued.find(t);
    if (it != lastQueued.end() && nowMs - it->second < repeatMs) return;
    lastQueued[t] = nowMs;
    if (lastQueued.size() > pruneAbove) {
        for (auto i = lastQueued.begin(); i != lastQueued.end();)
            i = nowMs - i->second > repeatMs ? lastQueued.erase(i) : std::next(i);
    }
    // A full list drops the text, but the stamp above still holds it back
    // for five minutes: a burst of one notice is not sent late.
    if (texts.size() < maxTexts) texts.push_back(std::move(t));
    if (firstTick == 0) firstTick = nowMs;
}

NoticeQueue& noticeQueue() {
    static NoticeQueue q;
    return q;
}

void notifyOnce(std::string_view text) { noticeQueue().add(text, uptimeMs()); }
