// The live account's list of orders whose cancel is in flight, per symbol,
// and when an entry goes after a refresh of the open orders; and the ids the
// program cancelled, with when they are forgotten. The caller holds the live
// account's lock.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/uorder.h"

// One entry of a symbol's list of orders whose cancel is in flight: the order
// as it was listed (its `pending` flag: it still waited for the exchange's
// confirmation) and when (system ms) its cancel was recorded.
struct CancelMark {
    UOrder order;
    int64_t atMs = 0;
};
constexpr int64_t inFlightKeepMs = 2000;
constexpr int64_t cancelKeepMs = 15000;
// Whether the entry goes after a refresh that read these open order ids: an
// unconfirmed order's entry goes when older than inFlightKeepMs; any other
// when no open order has exactly its id, or when older than cancelKeepMs.
bool cancelMarkGoes(const CancelMark& m, const std::vector<std::string>& openIds, int64_t nowMs);
// Removes the entries that go; the others keep their order. The caller holds
// the live account's lock.
void dropSettledCancels(std::vector<CancelMark>& marks, const std::vector<std::string>& openIds, int64_t nowMs);

// Ids of orders the program itself cancelled: their disappearance from the
// exchange is no fill. The set answers as a set of ids; prune forgets an id
// after two reads of its symbol in a row without it (it is gone for good, and
// no longer in the cached orders it could vanish from), and any id a day
// after the first read that saw it marked.
class CancelledIds {
public:
    static constexpr int64_t keepMs = 86'400'000;
    static constexpr int goneReads = 2;
    // A marked id starts over. key: the order's symbol; empty when the
    // caller does not know it (the next read of the symbol that shows the id
    // places it).
    void insert(const std::string& id, const std::string& key = {});
    std::size_t erase(const std::string& id);
    std::size_t count(const std::string& id) const;
    std::size_t size() const;
    void clear() { marks.clear(); }
    // After a read of symbol `key` at nowMs: `listed` tells the ids it read
    // open, `ofKey` the ids known to be the symbol's (in its cached orders or
    // its cancel records); an id not yet placed with a symbol is placed so.
    void prune(const std::string& key, const std::function<bool(const std::string&)>& listed,
               const std::function<bool(const std::string&)>& ofKey, int64_t nowMs);

private:
    struct Mark {
        int64_t seenMs = 0;   // the first read after the mark; 0 before it
        std::string key;      // the symbol; empty until a read placed it
        int gone = 0;         // reads of the symbol in a row without it
    };
    std::map<std::string, Mark> marks;
};
