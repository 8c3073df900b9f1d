// The bot's token in the key store and the actions of the Telegram card that
// change the bot's state (each followed by tgSave): the switches, the route,
// the server-watch minutes, unlinking and deleting the token. UI thread,
// except tgToken, which any thread calls (it takes the key store's lock).
#pragma once
#include <cstdint>
#include <string>

constexpr const char* tgTokenEntry = "tgbot.token";

// The token, empty when none is stored. The caller wipes its copy when done.
std::string tgToken();
bool tgHasToken();
// Overwrites a text that held a secret with zeros, then empties it.
void tgWipe(std::string& s);

void tgToggleOn();
// -2 directly and through every proxy, -1 directly only, n only through proxy row n.
void tgSetRoute(int32_t route);
void tgToggleNotify(int which);   // 0..3
void tgToggleReport();
void tgToggleWatch();
void tgSetWatchMinutes(int minutes);

constexpr const wchar_t* tgUnlinkQuestion =
    L"Отвязать аккаунт Telegram? Бот перестанет ему отвечать до новой привязки кодом.";
constexpr const wchar_t* tgDeleteTokenQuestion = L"Удалить токен бота с этого компьютера? Бот перестанет отвечать.";
// Both ask first (Yes/No); No changes nothing. With the server watch on,
// the server is told to stop watching first, with the chat and token the
// watch has until then.
void tgUnlink();
void tgDeleteToken();
