// The long-poll reader: one thread that asks Telegram for the bot's user name,
// then repeats getUpdates for ever and hands every update unchanged to the UI
// thread through a bounded queue, keeping the status line of the Telegram
// card. It never acts on an update itself (the tick step does). The reader
// writes the queue under tgUpdateMutex, the status and the bot's name under
// tgClientMutex; no lock is held during a request.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "core/json.h"

constexpr std::size_t tgUpdateKeep = 500;   // more waiting: further updates are dropped (still confirmed)

extern std::mutex tgUpdateMutex;
// The updates waiting for the tick step, in arrival order (each one update
// object as Telegram sent it). Lives until the process ends.
std::deque<J>& tgUpdateQueue();

// The reader's own state of one run.
struct TgPollState {
    int64_t generation = -1;    // tgGeneration this run belongs to
    int64_t offset = 0;         // the highest update_id received + 1
    int failures = 0;           // calls in a row that failed, for the back-off
    bool named = false;         // getMe answered in this run
    int64_t last409Ms = -1;     // tick of the last 409 line in the day log; -1 none
};

// The long poll's method text for an offset.
std::string tgPollMethod(int64_t offset);
// One round of the reader: the flags, a getMe when due, one long poll and
// what its answer asks for (the pauses included).
void tgPollOnce(TgPollState& st);
// The reader thread's body: rounds for ever.
void tgPoll();
