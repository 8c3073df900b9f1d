#include "accounts/acc.h"

#include <cmath>

#include "core/journal.h"
#include "ladder/panel.h"

DemoAcc demoAcc;     // balance 10000.0, maps empty
RetroAcc retroAcc;
LiveAcc liveAcc;

bool DemoAcc::isLive() const { return false; }
bool RetroAcc::isLive() const { return false; }
bool LiveAcc::isLive() const { return true; }

void demoResetAnswered(Answer answer) {
    if (answer != Answer::Yes) return;
    Journal* j;
    {
        std::lock_guard lock(demoAcc.mu);
        demoAcc.balance = DemoAcc::startBalance;
        demoAcc.orders.clear();
        demoAcc.positions.clear();
        j = demoAcc.journal;
    }
    // Outside the account's lock: the journal's listener writes the log.
    if (j) j->add("Демо-счёт сброшен", false, true, "");
}

void retroAccSnap(const RetroPlayer& player) {
    std::lock_guard lock(retroAcc.mu);
    RetroAccState& s = retroAcc.states[player.replayNo];
    s = player.acct;
    if (std::isnan(s.entry) && s.pos != 0 && !s.fills.empty()) {
        double sum = 0;
        for (const auto& f : s.fills) sum += (f.buy ? 1 : -1) * f.qty * f.price;
        const double e = sum / s.pos;
        if (e > 0) s.entry = e;
    }
    if (std::isnan(s.pos2) && s.pos != 0 && !s.fills.empty()) {
        const bool longSide = s.pos > 0;
        double qty = 0, value = 0;
        for (const auto& f : s.fills)
            if (f.buy == longSide) {
                qty += f.qty;
                value += f.qty * f.price;
            }
        if (qty > 0) s.pos2 = value / qty;
    }
}
