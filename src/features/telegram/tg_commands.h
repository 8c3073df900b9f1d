// What the bot does with a text from its linked user: a PIN awaited by a
// confirmation, the menu commands (typed as "/pnl", "/pnl@bot words", or the
// reply-keyboard caption), the coin letters of the replay dialog, or the
// "did not understand" reply. And the coin choice of the replay dialog.
// UI thread only, inside the dispatcher's tick.
#pragma once
#include <cstdint>
#include <string>

// One row of the command table: the reply-keyboard caption and the commands.
struct TgCommandRow {
    const char* caption;
    const char* commands[2];
    bool endsRetro;              // the replay dialog goes back to idle first
};
constexpr int tgCommandRows = 9;
extern const TgCommandRow tgCommandTable[tgCommandRows];

constexpr int64_t tgPinWaitMs = 120'000;   // a PIN counts at most 119999 ms after it was asked
constexpr std::size_t tgCoinLettersMax = 12;

// Not empty, and only the digits 0 to 9.
bool tgDigitsOnly(const std::string& s);

void tgCommand(int64_t chat, int64_t messageId, const std::string& text);
// The coins of the dialog's market: open and recent ones without letters,
// else those whose base starts with them; "rc:" buttons.
void tgCoinSearch(int64_t chat, const std::string& letters);
// The running algorithms with their buttons ("/status").
void tgAlgoStatus(int64_t chat);
// The live ladders to take a picture of ("/screen").
void tgScreenChoice(int64_t chat);
// "/offall": a confirmation when something runs or waits to be restored.
void tgAllOffRequest(int64_t chat);

constexpr const char* tgNotUnderstood = "Не понял. Кнопки — внизу чата, «❓ Помощь» — что умеет бот.";
