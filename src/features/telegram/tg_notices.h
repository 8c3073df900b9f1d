// The notices waiting to go to the bot's chat as one message (tgNotifyQueue,
// with tgNotifySince, the time the first of them was queued), filled through
// notifyOnce, which holds back a text queued less than 5 minutes before. The
// bot's tick step sends and empties it. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TgNotifyQueue {
    static constexpr int64_t repeatMs = 300000;   // the same text at most once per 5 minutes
    static constexpr std::size_t maxTexts = 40;
    static constexpr std::size_t pruneAbove = 500;

    std::unordered_map<std::string, int64_t> lastQueued;   // text -> tick it was last queued
    std::vector<std::string> texts;                        // waiting to be sent
    int64_t tgNotifySince = 0;                             // first queued since emptied; 0 none

    void add(std::string_view text, int64_t nowMs);
    // The text is no longer held back (fill notices: equal texts all go).
    void forget(const std::string& text) { lastQueued.erase(text); }
};

TgNotifyQueue& tgNotifyQueue();

// Queues a Telegram notice (UTF-8 HTML) unless the same text was queued in
// the last 5 minutes.
void notifyOnce(std::string_view text);
