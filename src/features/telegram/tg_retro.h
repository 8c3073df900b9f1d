// The replay-video dialog's state: the steps market, coin, start and length
// that the bot's buttons and typed texts walk through. Never saved. UI
// thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TgRetroAsk {
    int32_t step = 0;            // 0 idle, 1 market asked, 2 coin asked, 3 start asked, 4 length asked
    int32_t market = -1;         // chosen market; -1 none
    int64_t startMs = 0;         // chosen start, ms since 1970
    bool fromNow = false;        // the segment ends now
    bool ownTime = false;        // a typed start time is awaited
    std::vector<std::string> coins;   // symbol keys of the last coin choice ("rc:" positions)
    std::string key;             // chosen symbol key; empty none
    void reset() { *this = TgRetroAsk{}; }
};
extern TgRetroAsk tgRetroAsk;
