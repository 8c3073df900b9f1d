// The Telegram card's link code and its two "Открыть" buttons. UI thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// "%06u" of random mod 1000000.
std::string linkCodeText(std::uint32_t random);
// "Получить код": a new link code from one value of the system's random
// device (tgHooks.random), stored as tgLinkCode with the tick it was made at
// (tgLinkCodeMs), replacing any older one; returns it. UI thread.
std::string tgNewLinkCode();

constexpr const char* botFatherUrl = "https://t.me/BotFather";
// Telegram user names are at most 32 characters.
constexpr std::size_t maxBotNameChars = 32;
// The address of the user's own bot, empty when the name (from getMe) is not
// 1 to maxBotNameChars characters of [A-Za-z0-9_].
std::string ownBotUrl(std::string_view botName);
// The two "Открыть" buttons: Telegram's bot-creation bot, and the user's bot
// (refused with a journal notice when its name is unknown or not valid).
// UI thread.
void tgOpenBotFather();
void tgOpenOwnBot();
// The notice of a refused bot name.
constexpr const char* botNameRefused = "Telegram: имя бота неизвестно или недопустимо — ссылка не открыта";
