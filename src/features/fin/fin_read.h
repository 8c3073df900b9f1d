// The PnL statement's three account readers of one exchange: positions, open
// orders and balances, each on its own thread, joined before the call returns.
#pragma once
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"

struct FinPosition {
    std::string symbol;
    double size = 0;          // signed
    double entry = 0;
    double upnl = 0;
};
struct FinOrder {
    std::string symbol;
    std::string id;
    bool buy = false;
    double price = 0, qty = 0;
};
struct FinBalance {
    std::string coin;
    double total = 0, available = 0;
};
// What the readers ask of an exchange's connector; each call throws on
// failure (the message becomes the reader's error text). Called on the
// readers' threads, at the same time.
struct FinVenue {
    virtual ~FinVenue() = default;
    virtual std::vector<FinPosition> positions(Exch market) = 0;
    virtual std::vector<FinOrder> allOpenOrders(Exch market, const std::vector<SymbolInfo>& symbols) = 0;
    virtual std::vector<FinBalance> coinBalances(Exch market) = 0;
};
// One market kind's lists and the readers' error texts. A failed read leaves
// its list as it was.
struct FinLists {
    std::vector<FinPosition> positions;
    std::vector<FinOrder> orders;
    std::vector<FinBalance> balances;
    std::string positionsError, ordersError, balancesError;
    // The three texts joined in that order.
    std::string errorText() const;
};
// Starts one thread for a reader body; may throw when none can be made.
using ReaderStart = std::function<std::thread(std::function<void()>)>;
// Reads positions, open orders and balances of one market kind on three
// threads and joins them before it returns. A thread that cannot be made is
// that reader's failure. Error texts: "позиции: " + message + "  ",
// "лимитки: " + message + "  ", "балансы: " + message.
void finReadLists(FinVenue& venue, Exch market, const std::vector<SymbolInfo>& symbols, FinLists& lists,
                  const ReaderStart& start = {});
