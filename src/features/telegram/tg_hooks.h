// What the Telegram bot takes from the program around it, installed at
// start-up (app/tg_wiring.cpp): the later parts of the bot that its
// dispatcher calls (commands, button callbacks, account reports, replay
// videos) and the shell's repaint; and its clocks, random source and Bot API
// transport, the seams of the tests. An empty member is the program's own
// behaviour, named with it. Set before the bot's threads start; read by them
// and by the UI thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "net/bot_api.h"

struct J;
struct RetroRec;

// The local calendar: the day number (the epoch seconds of the start of the
// local day / 86400) and the minute of the day.
struct TgLocalTime {
    int64_t day = 0;
    int minute = 0;
};

// The PnL reads a pending account report waits on: a read runs, and the
// number of reads finished so far.
struct TgPnlReads {
    bool running = false;
    uint32_t done = 0;
};

struct TgHooks {
    // A text from the linked user in their private chat (the commands).
    std::function<void(int64_t chat, int64_t messageId, const std::string& text)> tgCommand;
    // A button of a message in the linked chat, pressed by the linked user.
    std::function<void(int64_t chat, int64_t messageId, const std::string& data)> tgCallback;
    // Asks the PnL reads for an account report to the chat (daily: the daily
    // report), which a later tick sends through the two below.
    std::function<void(int64_t chat, bool daily)> tgReadAccounts;
    std::function<std::string()> tgAccountsText;
    std::function<void(int64_t chat)> tgDailyReport;
    // A replay video of a downloaded segment for the chat, with its caption;
    // false when a video is being made already.
    std::function<bool(const RetroRec& rec, int64_t startMs, int64_t endMs, int64_t chat, const std::string& caption)>
        retroVideo;
    // A picture of the live ladder of that panel id, sent to the chat as a
    // photo (or one text saying why not).
    std::function<void(int64_t chat, int32_t panelId)> ladderShot;
    // The state of the PnL reads. Empty: none runs and none finished.
    std::function<TgPnlReads()> pnlReads;
    // Every window repaints (a user was linked).
    std::function<void()> invalidateAll;

    // The uptime tick in ms. Empty: uptimeMs.
    std::function<int64_t()> nowMs;
    // The system clock, ms since 1970. Empty: nowMs.
    std::function<int64_t()> wallMs;
    // A pause of the bot's threads. Empty: the thread sleeps.
    std::function<void(int64_t ms)> sleepMs;
    // One 32-bit value of the system's random device. Empty: std::random_device.
    std::function<uint32_t()> random;
    // The local calendar. Empty: the system clock.
    std::function<TgLocalTime()> localTime;
    // One Bot API request on one route. Empty: botApiExchange.
    std::function<BotApiReply(bool direct, const ProxyPick& route, const BotApiCall& call)> transport;
    // The server watch's call to the home server with the "hb" argument
    // object; false with the error text. Empty: tgBeatServerCall.
    std::function<bool(const J& args, std::string& error)> beatCall;
};
extern TgHooks tgHooks;

int64_t tgNowMs();
int64_t tgWallMs();
void tgSleepMs(int64_t ms);
uint32_t tgRandom();
TgLocalTime tgLocalTime();
