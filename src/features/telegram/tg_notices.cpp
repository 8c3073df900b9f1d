#include "features/telegram/tg_notices.h"

#include <iterator>

#include "features/telegram/tg_hooks.h"

void TgNotifyQueue::add(std::string_view text, int64_t nowMs) {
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
    if (tgNotifySince == 0) tgNotifySince = nowMs;
}

TgNotifyQueue& tgNotifyQueue() {
    static TgNotifyQueue q;
    return q;
}

void notifyOnce(std::string_view text) { tgNotifyQueue().add(text, tgNowMs()); }
