// Switching an algorithm off (records, history, notice, the cancels of what
// its records keep on the exchange) and following a coin when its ladder
// closes: the algorithm moves to another ladder of the coin or goes off.
// UI thread only; the cancels are requests the accounts carry out on their
// own workers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/symbols.h"
#include "core/uorder.h"

struct Win;

constexpr const char* offFromListReason = "Алгоритм выключен из списка";
constexpr const char* lastLadderReason = "Алгоритм выключен — закрыт последний стакан монеты";
constexpr const char* noLadderReason = "Алгоритм выключен — его стакана нет";
constexpr const char* escOffReason = "Алгоритм: выкл.";
constexpr const char* movedText = "Алгоритм перешёл на другой стакан монеты";

// One cancel an algorithm's records ask for, on accountOfSymbol of the
// symbol: every order priced in [lo, hi) (stops only for Stops), or the
// listed orders (one cancelList, also when empty).
struct AlgoCancel {
    enum class What { Range, Stops, Listed };
    SymbolInfo symbol;
    What what = What::Range;
    double lo = 0, hi = 0;
    std::vector<UOrder> orders;   // Listed
};
// The range of an algorithm's order at the price: half a step either side.
AlgoCancel algoCancelAt(const SymbolInfo& s, double price, AlgoCancel::What what);
// The order is one the cancel takes.
bool algoCancelTakes(const AlgoCancel& c, const UOrder& o);
// Sends the cancel to its account.
void algoCancelSend(const AlgoCancel& c);

// Switches the panel's algorithm off with the reason: it leaves the running
// set and every record; an algorithm that was on gets a history entry and,
// unless the bot asked for it, the Telegram notice; the orders its records
// name are cancelled; the reason goes to the journal. Safe for a panel that
// is not on or is gone (its records go without cancels of its market).
void algoOff(std::int32_t panelId, std::string_view reason);
// The same, with the cancels handed to the caller instead of sent.
void algoOffInto(std::int32_t panelId, std::string_view reason, std::vector<AlgoCancel>& cancels);
// Every running algorithm that a change of the key's settings concerns
// (algoCfgConcerns) switched off with the reason: what start-up installs as
// algoOffConcerned.
void algoOffConcernedBy(std::string_view key, std::string_view reason);
// The running list's "Выкл.".
void algoOffFromList(std::int32_t panelId);

// Another open ladder of the panel's coin: the first by id that is not the
// panel, not excluded, a ladder, not a replay panel and shows a market under
// the panel's key; 0 when none (or the panel is gone or shows no market).
std::int32_t otherLadderOf(std::int32_t panelId, const std::vector<std::int32_t>& excluded = {});
// Closes the panel: a running algorithm moves with its records to another
// ladder of the coin, or goes off when none is left; then the panel leaves
// the registry (its market slot is given back).
void algoFollowCoin(std::int32_t panelId);

// The question before panels close: true when they may close (no running
// algorithm would lose its last ladder, or the user said Yes).
bool algoCloseLadderAsk(void* ownerHwnd, const std::vector<std::int32_t>& ids);
// The question's text for the coins (", "-joined), empty when none.
std::wstring algoCloseQuestion(const std::string& coins);
// A Yes / No warning with No as the default, owned by the window; true for
// Yes. Installed by the shell; empty: No.
extern std::function<bool(void* owner, const std::wstring& text, const std::wstring& caption)> algoAskHook;
