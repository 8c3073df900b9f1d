// The Telegram bot's own state beside TgState (core/globals.h): the switch,
// the PIN (salt and derived hash) with its failure counter, the link code,
// and what the bot's threads share with the UI thread: the activity flag and
// token generation (atomics), the bot's user name (under tgClientMutex). The settings fields and the bot's tick step change it on
// the UI thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The PIN as the "pin" line of tgbot.txt keeps it. Two forms are read:
//   pin <salt> <hash>                              older form: hash = SHA-256 of
//                                                  the salt text and the digits
//   pin pbkdf2-sha256 <iterations> <salt> <hash>   hash = PBKDF2-HMAC-SHA256 of
//                                                  the digits, salted with the
//                                                  salt text, 32 bytes
// salt and hash are lower-case hex. Only the second form is written; a PIN in
// the older form is rewritten in it when the PIN is next set.
struct TgPin {
    std::string salt;            // 32 hex digits (16 random bytes)
    std::string hash;            // 64 hex digits
    uint32_t iterations = 0;     // 0: the older single SHA-256
    bool set() const { return !salt.empty() && !hash.empty(); }
};
constexpr uint32_t pinIterations = 200'000;
constexpr const char* pinFormTag = "pbkdf2-sha256";

// A new salt from the system's random source and the derived hash.
TgPin pinMake(std::string_view digits);
std::string pinHash(std::string_view digits, std::string_view salt, uint32_t iterations);
// Whether the digits are the PIN, in either form (compared in constant time).
bool pinMatches(const TgPin& pin, std::string_view digits);
// The words after "pin" on the line; an unset PIN gives the empty text.
std::string pinLineValue(const TgPin& pin);
// Reads the words after "pin"; false (pin unchanged) when they are neither form.
bool pinLineRead(std::string_view words, TgPin& pin);

struct TgBotState {
    std::mutex mu;                       // guards pin (the file writer reads it)
    bool on = false;                     // the bot is switched on
    TgPin pin;
    int32_t pinFails = 0;
    int64_t pinLockUntil = 0;
    // Set by the bot around its own switch-off commands: the algorithms then
    // send no notice of the switch back to it. UI thread.
    bool ownOff = false;
};
extern TgBotState tgBot;

// Kept by the bot's tick step, read by its threads without a lock: the bot is
// switched on with a token stored; the generation grows with every change of
// that and with every new or deleted token, and a thread whose work began
// under an older one drops it.
extern std::atomic<bool> tgActive;
extern std::atomic<uint32_t> tgGeneration;
// Guards tgBotName and the bot's route list; held only to copy or replace
// them. (The bot's status line is core/status_texts.h's tgStatus.)
extern std::mutex tgClientMutex;
extern std::string tgBotName;            // the bot's user name from getMe (UTF-8); empty: unknown
std::string tgBotNameCopy();

// The link code of "Получить код": six digits, empty when none, and the
// uptime tick it was made at. Never saved. UI thread.
constexpr int64_t tgLinkCodeLiveMs = 600'000;
extern std::string tgLinkCode;
extern int64_t tgLinkCodeMs;
// The code is live at nowMs: not empty and at most 10 minutes old.
bool tgLinkCodeLive(int64_t nowMs);

// tgbot.txt as tgSave writes it, from tgBot and tgState, one keyword line
// each: "on", "chat", "user" ("-" when none), "notify" (four switches),
// "report" (on, minute of the day, day of the last report), "hb" (on,
// minutes), "route", "pin" (pinLineValue, "- -" when none). The user name
// goes as one word: blanks and control characters become "_", so a name from
// Telegram can never start a line of its own.
std::string tgBotText();
// Queues tgbot.txt whole for the file writer (temporary file, then rename; a
// failed write is retried there, the old file kept meanwhile). True once
// queued.
bool tgBotWrite();
// Reads tgbot.txt into tgBot and tgState, keyword by keyword as tgBotText
// writes them (the PIN in either form, "- -" for none); unknown keywords are
// skipped. Reading stops at the first value that does not parse: that field
// reads as 0, the ones before keep what was read and the rest their defaults;
// the report minute is clamped to 0..1439 and the watch minutes to 2..120. A
// damaged line, control characters in the user name and a file over
// maxTgFileBytes are reported in the day log. A missing file keeps the defaults.
constexpr std::size_t maxTgFileBytes = 64 * 1024;
void tgLoad();
// The reader behind tgLoad, on the given text; returns its log lines.
std::vector<std::string> tgBotParse(std::string_view text);
// In place of the writer when set (tests count the saves).
extern std::function<void()> tgSaveHook;
// After every change of the bot's state: tgBotWrite, or the hook.
void tgSave();
