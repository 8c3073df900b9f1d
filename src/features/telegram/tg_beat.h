// The server watch: while it is on, the home server's data role is told once
// a minute that the program lives ("hb": the bot token, the linked chat, the
// minutes of silence after which the server writes to that chat, the
// computer's name); told to stop at exit and when the watch is switched off,
// the chat unlinked or the token deleted. One call runs at a time on a
// detached worker of its own. An off request made while a call runs is kept,
// with the values it was made with, and made as soon as that call ends.
// tgBeat, tgBeatExit and the tick's step on the UI thread; the worker writes
// only the status and the busy flag.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/json.h"

// Set while a call runs, and until the off requests kept behind it are made.
extern std::atomic<bool> tgBeatBusy;
// Guards tgBeatStatus and the kept off requests.
extern std::mutex tgBeatMutex;
// The watch's status for the Telegram card; under tgBeatMutex; lives to the process end.
std::wstring& tgBeatStatus();
// A copy of the status, taken under tgBeatMutex.
std::wstring tgBeatStatusText();

// The tick's memory (UI thread): the start of its last call (tgBeatNever:
// none since the watch was switched on) and the switch at the previous tick.
constexpr int64_t tgBeatNever = INT64_MIN;
extern int64_t tgBeatLastMs;
extern bool tgBeatWasOn;
constexpr int64_t tgBeatEveryMs = 59999;   // a minute call is due when more than this has passed

// What one call says, captured when it was asked for.
struct TgBeatArgs {
    std::string token;
    int64_t chat = 0;
    int minutes = 5;
    std::string name;   // the computer's, UTF-8
    bool off = false;
};
// The "hb" argument object: "tok", "chat", "min", "name", "off", in this order.
J tgBeatArgObject(const TgBeatArgs& a);

// The one call to the home server: the data role's addresses in order, the
// first that opens, then "hb". False with the error text (empty when there
// was no address to try).
bool tgBeatServerCall(const J& args, std::string& error);

constexpr const wchar_t* tgBeatOffText = L"выключено";
constexpr const wchar_t* tgBeatOnText = L"сервер следит · сигнал ";   // + "%H:%M"
constexpr const wchar_t* tgBeatFailText = L"сервер не ответил — ";     // + the error
constexpr const char* tgBeatNotLinkedText = "бот не привязан";

// Starts one call with the current token, chat and minutes. While a call
// runs, a minute call is dropped and an off call is kept for after it.
void tgBeat(bool off);
// At program exit, with the watch on and a linked bot: waits up to 3 s for a
// running call, makes the off call and waits up to 3 s for it.
void tgBeatExit();
// The tick's step (inside tgUpdates): the first call, then one a minute while
// the watch is on; the off call on the tick after it was switched off.
void tgBeatTick(int64_t nowMs);
