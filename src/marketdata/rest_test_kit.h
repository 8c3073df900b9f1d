// Test kit of the public REST data requests (candles, trade history): a
// symbol of a market by its code, and a fake transport that gives one reply
// to every GET and POST and keeps what was asked. Canned replies by request
// are FakeRest's (fetch_test_kit.h). Included by tests only.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/symbols.h"
#include "marketdata/fetch_test_kit.h"
#include "marketdata/proto.h"

inline SymbolInfo symbolOf(const char* code, const char* symbol, double mult = 1.0) {
    SymbolInfo s;
    s.market = marketByCode(code);
    s.symbol = symbol;
    s.multiplier = mult;
    return s;
}

// Every request, GET or POST, gets `reply`.
struct OneReply {
    std::string reply;
    std::vector<std::string> asked;  // path (GET) or body (POST) of every request

    explicit OneReply(std::string r) : reply(std::move(r)) {}
    ProtoGet get() {
        return [this](const std::string&, const std::string& path) {
            asked.push_back(path);
            return reply;
        };
    }
    ProtoPost post() {
        return [this](const std::string&, const std::string&, const std::string& body) {
            asked.push_back(body);
            return reply;
        };
    }
};
