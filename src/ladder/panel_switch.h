// Before a ladder leaves its coin: the question when the coin keeps orders or
// a position that no other ladder shows, and the switch of a ladder to the
// same coin on the other market of its exchange (futures and spot). UI
// thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/markets.h"

struct Panel;

// What the shell lends the question and the switch; start-up installs both.
struct LeaveHooks {
    // The Yes/No warning question owned by a window (null: the active one),
    // No the default button; true for Yes. Empty: the answer is No.
    std::function<bool(void* owner, const std::wstring& text, const std::wstring& caption)> ask;
    // The window layout changed (layout.txt is written again).
    std::function<void()> layoutChanged;
};
LeaveHooks& leaveHooks();

constexpr const wchar_t* leaveCaption = L"Позиция и заявки";

// The question's text for the coins of the ids that leave their ladders,
// empty when nothing would drop out of sight (no question then). Skips
// unknown panels, other kinds, replay panels, panels without a symbol, a key
// seen before in the list and coins that another ladder outside the list
// still shows.
std::wstring leaveQuestion(const std::vector<std::int32_t>& ids);
// leaveQuestion asked in a message box owned by `owner`; true to go on (no
// question, or Yes).
bool closeLadderAsk(void* owner, const std::vector<std::int32_t>& ids);
// Whether the panel may take the key: at once for a null panel, one without
// a key or the same key; else closeLadderAsk of that panel with the active
// window as owner.
bool panelLeaveOk(Panel* panel, const std::string& key);

// The other market of the same exchange (futures <-> spot); -1 for a market
// without a pair (Kraken and Poloniex spot) or an unknown one.
Exch pairedMarket(Exch market);
