// The de-duplicated notice queue that the Telegram step sends as one message.
// notifyOnce fills it; UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct NoticeQueue {
    static constexpr int64_t repeatMs = 300000;   // the same text at most once per 5 minutes
    static constexpr std::size_t maxTexts = 40;
    static constexpr std::size_t pruneAbove = 500;

    std::unordered_map<std::string, int64_t> lastQueued;   // text -> tick it was last queued
    std::vector<std::string> texts;                        // waiting to be sent
    int64_t firstTick = 0;                                 // first queued since emptied; 0 none

    void add(std::string_view text, int64_t nowMs);
};

NoticeQueue& noticeQueue();

// Queues a Telegram notice unless the same text was queued in the last 5
// minutes.
void notifyOnce(std::string_view text);
