// The inline buttons the linked user presses under the bot's messages, and
// the confirmations before the bot switches algorithms: "✅ Да", then the
// PIN typed as a message (deleted from the chat at once), five wrong PINs
// lock entry for 15 minutes. Only one confirmation exists at a time; its
// serial is carried by its buttons and never repeats, also across runs.
// UI thread only, inside the dispatcher's tick.
#pragma once
#include <cstdint>
#include <string>

struct TgPending {
    int32_t serial = 0;
    int32_t kind = 0;            // 0 none, 1 switch on, 2 switch off, 3 all off, 4 apply a preset
    int32_t panel = 0;
    int32_t preset = -1;
    std::string label;           // what is to be done (UTF-8)
    uint64_t askedMs = 0;        // uptime tick of the question, then of the PIN question
    bool pinAsked = false;
    void clear() { *this = TgPending{}; }
};
extern TgPending tgPending;
// The last serial given out; -1 until the first, which is drawn from the
// system's random device (below 2^30), so that a button of an earlier run
// never matches a confirmation of this one.
extern int32_t tgConfirmCount;
// The wrong PINs and the lock are tgBot.pinFails and tgBot.pinLockUntil
// (settings/tg_bot_state.h); the bot's own switching off is tgBot.ownOff.

constexpr int64_t tgConfirmLiveMs = 120'000;
constexpr int64_t tgPinLockMs = 900'000;
constexpr int tgPinTries = 5;

constexpr const char* tgStaleText = "Это подтверждение устарело — начните снова.";
constexpr const char* tgLockedText = "PIN заблокирован на 15 мин после 5 ошибок.";
constexpr const char* tgRetroStaleText = "Выбор устарел — «🎬 Ретро» снова.";

void tgCallback(int64_t chat, int64_t messageId, const std::string& data);
void tgConfirm(int64_t chat, int32_t kind, int32_t panel, int32_t preset, const std::string& label);
void tgPinEntry(int64_t chat, int64_t messageId, const std::string& pin);
