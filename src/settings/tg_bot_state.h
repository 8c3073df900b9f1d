// The Telegram bot's state that the settings fields write: on flag, the bot's
// known user name, the token generation the reading thread watches, and the
// PIN (salt and derived hash) with its failure counter. The settings fields
// change it on the UI thread; the bot's reading thread reads it under `mu`.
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
    std::mutex mu;                       // guards botName and pin
    bool on = false;
    std::string botName;                 // known user name of the bot
    std::atomic<uint32_t> tokenGeneration{0};
    TgPin pin;
    int32_t pinFails = 0;
    int64_t pinLockUntil = 0;
    // The current link code ("Получить код") and the tick it was made at;
    // under `mu`.
    std::string linkCode;
    int64_t linkCodeTick = 0;
    // Set by the bot around its own switch-off commands: the algorithms then
    // send no notice of the switch back to it. UI thread.
    bool ownOff = false;
};
extern TgBotState tgBot;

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
