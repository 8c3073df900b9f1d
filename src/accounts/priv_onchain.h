// The private-stream parsers of the on-chain exchanges, Hyperliquid (HLF,
// HLS) and Lighter (LTF, LTS): one parsed message of the account's stream
// becomes writes on the socket-fed account state (fastModel()). They keep no
// state of their own; a message of another shape writes nothing and raises
// nothing.
#pragma once
#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/markets.h"

namespace sparse {

// HLF, HLS: channels "orderUpdates" and "userFills". A coin named "@..." or
// with a "/" is a spot coin: HLS takes only those, HLF only the others.
void hyperliquid(Exch m, const J& msg);
// LTF, LTS: "account_all_orders" (orders) and "account_all" (positions on
// LTF, assets on LTS, trades on both) messages of the account.
void lighter(Exch m, const J& msg, std::int64_t account);

}  // namespace sparse

// One Lighter order item as it stood under `key` in its message: a stop or
// take-profit order only makes the market's list untrusted; any other is
// reported with what remains of it while "open" or "pending", else gone. A
// damaged number raises BadNumber before anything is written.
void applyLighterOrder(Exch m, const std::string& key, const J& order);
// One Lighter trade as it stood under `key`: the account's own side becomes
// a fill; a trade stamped in milliseconds is also kept as a deal by its id
// (one stamped in seconds has too coarse a time for the deals journal). A
// damaged number raises BadNumber before anything is written.
void applyLighterTrade(Exch m, std::int64_t account, const std::string& key, const J& trade);
