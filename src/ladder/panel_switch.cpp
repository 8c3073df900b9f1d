#include "ladder/panel_switch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "accounts/conns.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/symbols.h"
#include "core/texts.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/pos_view.h"
#include "marketdata/catalogue_lookups.h"
#include "marketdata/instrument_lists.h"

namespace {

// A ladder outside `leaving` that still shows the key keeps the coin in view.
bool shownElsewhere(const std::string& key, const std::vector<std::int32_t>& leaving) {
    for (const auto& [id, p] : panelRegistry) {
        if (!p || p->kind != ladderPanel || p->retro || p->key != key) continue;
        if (std::find(leaving.begin(), leaving.end(), id) == leaving.end()) return true;
    }
    return false;
}

// "BTC/USDT: позиция 1234 $, заявок 3" and a line break, empty when the
// coin keeps nothing.
std::wstring coinLine(Panel& p) {
    SymbolInfo s;
    double bid = 0;
    {
        std::lock_guard<std::mutex> lock(p.market->mu);
        s = p.market->info;
        if (!p.market->bids.empty()) bid = p.market->bids.begin()->first;
    }
    const AccPos view = posView(p);
    Acc& acc = servingAccount(s);
    std::size_t orders = acc.orders(s).size();
    // Algorithms that trade demo on a live market keep their orders there.
    if (acc.isLive()) orders += demoAccount().orders(s).size();
    const bool held = std::isfinite(view.qty) && std::fabs(view.qty) >= s.step / 2 && view.qty != 0;
    if (orders == 0 && !held) return {};
    std::wstring line = toWide(s.pair()) + L":";
    if (held) {
        line += L" позиция ";
        const double price = bid > 0 ? bid : view.entry;
        if (std::isfinite(price) && price > 0)
            line += intText(price * std::fabs(view.qty) * quoteUsdRate(s)) + L" $";
        else
            line += toWide(numStr(view.qty));
    }
    if (orders > 0) {
        if (held) line += L",";
        line += L" заявок " + std::to_wstring(orders);
    }
    return line + L"\n";
}

}  // namespace

LeaveHooks& leaveHooks() {
    static LeaveHooks hooks;
    return hooks;
}

std::wstring leaveQuestion(const std::vector<std::int32_t>& ids) {
    std::wstring lines;
    std::set<std::string> seen;
    for (const std::int32_t id : ids) {
        Panel* p = panelOf(id);
        if (!p || p->kind != ladderPanel || p->retro || !p->market || p->key.empty()) continue;
        if (!seen.insert(p->key).second) continue;
        if (shownElsewhere(p->key, ids)) continue;
        lines += coinLine(*p);
    }
    if (lines.empty()) return {};
    return L"На монете остаются:\n" + lines +
           L"\nДругого стакана этой монеты нет — заявки и позиция пропадут из виду (на бирже останутся).\n\n"
           L"Продолжить?";
}

bool closeLadderAsk(void* owner, const std::vector<std::int32_t>& ids) {
    const std::wstring text = leaveQuestion(ids);
    if (text.empty()) return true;
    const LeaveHooks& h = leaveHooks();
    return h.ask && h.ask(owner, text, leaveCaption);
}

bool panelLeaveOk(Panel* panel, const std::string& key) {
    if (!panel || panel->key.empty() || panel->key == key) return true;
    return closeLadderAsk(nullptr, {panel->id});
}

Exch pairedMarket(Exch market) {
    if (market < 0 || market >= marketCount) return -1;
    const char* code = marketTable[market].code;
    for (Exch m = 0; m < marketCount; ++m) {
        const char* other = marketTable[m].code;
        if (m != market && std::strncmp(code, other, 2) == 0) return m;
    }
    return -1;
}

void Panel::moveToMarket() {
    if (!market) return;
    SymbolInfo s;
    {
        std::lock_guard<std::mutex> lock(market->mu);
        s = market->info;
    }
    const Exch to = pairedMarket(s.market);
    if (to < 0) {
        if (s.market >= 0 && s.market < marketCount) {
            // The market's display name begins with its exchange's name.
            std::string exchange = toUtf8(marketTable[s.market].name);
            exchange = exchange.substr(0, exchange.find(':'));
            appJournal.add(exchange + ": только спот", false, true);
        }
        return;
    }
    const std::string name = toUtf8(marketTable[to].name);
    const bool connected =
        std::any_of(conns.begin(), conns.end(), [to](const Conn& c) { return c.exch == to && c.enabled; });
    if (!connected) {
        appJournal.add("Нет подключения " + name, false, true);
        return;
    }
    if (!listLoaded[static_cast<std::size_t>(to)].load()) {
        ensureList(to, false, false);
        appJournal.add("Загрузка списка " + name + "… нажмите ещё раз", false, false, key);
        return;
    }
    const std::string other = stableQuoteSymbol(to, s);
    if (other.empty()) {
        appJournal.add(s.base + ": нет на " + name, false, true);
        return;
    }
    if (!panelLeaveOk(this, other)) return;
    panelSetSymbol(*this, other);
    if (leaveHooks().layoutChanged) leaveHooks().layoutChanged();
}
