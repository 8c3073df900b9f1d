// The bot's step of the main tick ("такт: telegram"): whether the bot is
// active, the route list kept fresh, the updates of the long-poll reader
// passed to linking, the commands and the button callbacks, the results of
// worker threads, and the notices: fills, errors, connection drops, the daily
// report, pending account reports. Everything that touches the rest of the
// program happens here; the bot's threads only move bytes. UI thread only,
// except tgRetroDone's function, which the download's thread calls.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// A result a worker hands to the UI thread. Kind 1: a replay download asked
// for from Telegram has finished.
struct TgEvent {
    int kind = 1;
    bool ok = false;
    std::string text;            // the error text when not ok
    std::string key;             // symbol key
    int64_t startMs = 0, endMs = 0;   // the segment, ms since 1970
};
extern std::mutex tgEventMutex;
std::deque<TgEvent>& tgEventQueue();   // under tgEventMutex; lives to the process end
// The completion function of a download of the segment: one kind-1 event.
std::function<void(bool ok, const std::string& text)> tgRetroDone(const std::string& key, int64_t startMs,
                                                                  int64_t endMs);

// The wrong link codes received for one code.
struct TgBadCodes {
    std::string code;
    int count = 0;
};
extern TgBadCodes tgBadCodes;
constexpr int tgBadCodesMax = 10;

// The account report asked for by tgReadAccounts, sent by a later tick.
struct TgPendingReport {
    bool pending = false;
    int64_t chat = 0;
    int64_t askedMs = 0;         // uptime tick
    bool daily = false;
    uint32_t readsDone = 0;      // PnL reads finished when it was asked
};
extern TgPendingReport tgPendingReport;

constexpr int64_t tgBatchWaitMs = 3000;       // the first notice waits this long for others
constexpr std::size_t tgBatchMaxBytes = 3600;
constexpr int64_t tgRoutesEveryMs = 2000;

// True when the text equals the button caption, or its lower-case copy
// equals the command or begins with it and "@" or a blank.
bool tgIsCommand(const std::string& text, const std::string& lower, const std::string& caption,
                 const std::string& command);

// The journal notice of an entry for the bot, by its text and error flag;
// empty when it is not sent.
std::string tgJournalNotice(const std::string& text, bool error);
// The fill notice of a symbol key; empty when the instrument is unknown.
std::string tgFillNotice(const std::string& key);

void tgUpdates();
// The step's own memory (journal position, timers), back to a start's.
void tgUpdatesReset();
