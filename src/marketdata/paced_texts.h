// The paced send queue of one stream socket: every text the program sends on
// it waits its turn, no two closer than the gap, and subscriptions no more
// than so many an hour. The pace comes from the exchange's description.
// No lock of its own: its owner's lock guards it (a socket group's lock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct PacedTexts {
    struct Out {
        int id = 0;                  // who the text is for (the owner's numbering)
        std::string text;
    };
    static constexpr std::size_t maxTexts = 4096;
    static constexpr int64_t hourMs = 3'600'000;

    std::deque<Out> queue;           // in send order
    int64_t nextSendMs = 0;          // feed clock: no text before this
    int32_t gapMs = 0;               // between two texts
    int32_t subsPerHour = 0;         // 0: no limit
    std::deque<int64_t> subsSent;    // feed clock of the subscriptions of the last hour

    // Queues a text; a full queue drops it (false), as the socket's own queue does.
    bool push(int id, std::string text);
    // Takes the next text due at nowMs into `out`. False when none is due;
    // waitMs is then the ms until one is, or -1 when none waits. A
    // subscription over the hour's limit waits; texts behind it that are
    // none go first.
    bool takeDue(int64_t nowMs, Out& out, int64_t& waitMs);
    // A new connection: what was queued for the last one belongs to it.
    void restart();
};

// "subscribe" or "SUBSCRIBE" as a quoted word of the text.
bool isSubscription(const std::string& text);
