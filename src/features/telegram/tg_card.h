// The Telegram card of the program page (sub-page 7, "Telegram-бот"): six
// cards through which the user stores the bot's token, links their Telegram
// account, sets the PIN, chooses the notices and the daily report, switches
// the server watch and reads how to make a bot. It edits only the bot's
// stored state and the token in the key store; the bot's threads and tick
// step pick the changes up. UI thread only.
#pragma once
#include <string>

#include "ui/win.h"

// Draws the cards in the page rectangle and registers their regions.
void drawTgBot(Win* w, const RectF& r);

// The token field's text: while it is edited, the buffer when shown in clear,
// else one bullet per character (at most 46); when not edited, nothing (a
// stored token is never read back).
std::wstring tgTokenFieldValue(bool editing, bool shown, const std::wstring& buffer);
// The link code's minutes left at nowMs (10 right after it was made, 1 in its
// last minute).
int tgLinkMinutesLeft(int64_t nowMs);
// The eye button's flag: the token being typed shows in clear. Not saved.
extern bool tgTokenShown;
// The text of "Отчёт сейчас" without a link or a working bot.
constexpr const char* tgReportRefused = "Telegram-бот: сначала токен и привязка";
