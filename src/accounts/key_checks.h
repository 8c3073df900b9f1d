// API key checks and the key operations of a connection card: a balance read
// against the exchange on a detached thread per check, the switching off of
// connections whose keys the exchange refused, saving and deleting keys, and
// which key fields are secret. `conns`, keyEdits and keyShown belong to the UI
// thread; the refusals found by check threads wait in their own list for the
// next main tick. No line written here carries a key's value.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/markets.h"

struct KeySpec;

// Texts whose presence in a lower-cased error means the exchange refused the
// keys (not the network, a time-out or a request limit).
const std::vector<std::string>& authMarkers();
bool isKeyRefusal(const std::string& error);

// Texts typed into a card's key fields and not yet saved, by entry name
// ("OKX.secret"); the fields whose stored value the card shows in clear.
inline std::map<std::string, std::wstring> keyEdits;
inline std::set<std::string> keyShown;

// "key", "secret", "pass", "seed" and "api".
bool isSecretField(const std::string& id);
// What the card shows of a stored value: a secret field not in keyShown as
// min(length, 40) bullets, anything else as it is.
std::wstring keyFieldText(const std::string& entry, const std::string& fieldId, const std::wstring& stored);
void toggleKeyShown(const std::string& entry);

// A market may be connected: demo, keys stored, or no key row.
bool keysReady(Exch market, bool demo);

// Checks the market's stored keys silently on a detached thread, when the
// live account exists and every connection of the market is enabled and live.
void keyCheck(Exch market);
// The card's check button: the answer goes to the connections log.
void checkKeysOf(int index);
// Main tick: switches off the live connections of refused keys, with a
// connections-log line, a journal entry and a save each.
void keysRejected();

// The card's save button: the typed fields into the sealed store.
void saveKeys(int index);
// The card's delete-keys button and the program page's delete-all button.
void deleteKeys(int index, const KeySpec& row);
void deleteAllKeys();

// Tests: the refusals waiting for keysRejected.
std::size_t keyRejectsWaiting();
