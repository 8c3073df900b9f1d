// The bot's reply markups and the fixed messages that carry them: inline
// button rows within Telegram's limits (tgInlineKeyboard), the persistent
// reply keyboard of the eight menu buttons, the notification menu of the
// bot's switches, the help text and the card's test message. UI thread; the
// markups are plain values owned by the caller.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

// One inline button: text and callback data (UTF-8).
using TgButton = std::pair<std::string, std::string>;
using TgButtonRows = std::vector<std::vector<TgButton>>;

constexpr std::size_t tgButtonTextMax = 120;   // bytes, cut at a character start
constexpr std::size_t tgCallbackDataMax = 64;  // Telegram's limit

// {"inline_keyboard": [[{"text", "callback_data"}, ...], ...]}; rows without a
// button are left out.
J tgInlineKeyboard(const TgButtonRows& rows);
// [{"text": first}, {"text": second}]
J tgKeyboardRow(const std::string& first, const std::string& second);
// {"keyboard": four rows, "resize_keyboard": true, "is_persistent": true}
J tgReplyKeyboard();
// The seven rows of the notification menu from the bot's current switches.
J tgNotifyMenu();

extern const char* const tgHelpText;
constexpr const char* tgTestText = "Проверка связи из Вартена ✓";
// The help text with the reply keyboard, to the chat.
void tgHelp(int64_t chat);
// "Проверка связи из Вартена ✓" with the reply keyboard to the linked chat
// (nothing when none is linked).
void tgTestMessage();
