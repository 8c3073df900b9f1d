// The steps of the two on-chain exchanges that makeVenue runs on their first
// use: approving a Hyperliquid agent key, finding a Lighter account by its
// wallet and registering a Lighter API key, and building their connectors.
// The on-chain connectors fill them at start-up; an empty step answers that
// the exchange cannot be traded yet. Set before any thread uses them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "net/hash.h"

class Venue;

struct OnChainSteps {
    // 32 random bytes for a new agent key.
    std::function<Bytes()> makeAgentKey;
    // Approves the agent with the wallet key: {"0x" + agent key hex, main address}.
    std::function<std::pair<std::string, std::string>(const Bytes& walletKey, const Bytes& agentKey)> approveAgent;
    // The connector from the agent (or API wallet) key text and the main address.
    std::function<std::unique_ptr<Venue>(const std::string& key, const std::string& address)> hyperliquid;
    // The account index the exchange lists for a wallet address.
    std::function<std::int64_t(const std::string& address)> accountByWallet;
    // Registers a new API key in the slot: its private key text.
    std::function<std::string(const Bytes& walletKey, std::int64_t account, int apiIndex)> registerKey;
    // The connector with its signer initialised.
    std::function<std::unique_ptr<Venue>(const std::string& apiKey, std::int64_t account, int apiIndex)> lighter;
    // The pause after a key registration (empty: the thread sleeps).
    std::function<void(int ms)> sleepMs;
};

OnChainSteps& onChainSteps();
