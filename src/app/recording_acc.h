// An account for tests that records every order call as a line of text and
// answers position reads with a set quantity.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/acc.h"

struct RecordingAcc : Acc {
    std::vector<std::string> calls;
    double posQty = 0;
    std::function<double(bool)> closePrice;   // the price function of the last close

    bool isLive() const override { return false; }
    void cancelLimits(const SymbolInfo& s) override { calls.push_back("cancelLimits " + s.key()); }
    void cancelStops(const SymbolInfo& s) override { calls.push_back("cancelStops " + s.key()); }
    void cancelAll(const SymbolInfo& s) override { calls.push_back("cancelAll " + s.key()); }
    void limit(const SymbolInfo& s, bool buy, double price, double qty, Reduce r) override {
        calls.push_back(order("limit", s, buy, price, qty, r));
    }
    void market(const SymbolInfo& s, bool buy, double ref, double qty, Reduce r) override {
        calls.push_back(order("market", s, buy, ref, qty, r));
    }
    AccPos position(const SymbolInfo&) override { return {posQty, NAN}; }
    void close(const SymbolInfo& s, std::function<double(bool)> price) override {
        closePrice = std::move(price);
        calls.push_back("close " + s.key());
    }
    void breakEven(const SymbolInfo& s, double ref) override {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %.6g", ref);
        calls.push_back("breakEven " + s.key() + (std::isnan(ref) ? std::string(" nan") : std::string(buf)));
    }
    void sync(const SymbolInfo& s) override { calls.push_back("sync " + s.key()); }
    void hidePosition(const SymbolInfo& s) override { calls.push_back("hidePosition " + s.key()); }

private:
    static std::string order(const char* kind, const SymbolInfo& s, bool buy, double price, double qty, Reduce r) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s %s %s %.8g x %.8g%s", kind, s.key().c_str(), buy ? "buy" : "sell", price,
                      qty, r == Reduce::Yes ? " reduce" : "");
        return buf;
    }
};
