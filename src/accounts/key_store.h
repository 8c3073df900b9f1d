// The sealed store of API keys and other secrets (keys.dat): the part that the
// proxy settings use. Entries are named "<connection>.<field>"; a connection
// listed in keysInMemory keeps its entries in memory only. One store per
// process; its members are used under `mu`. load and save take `mu` only to
// copy: they unseal, seal and touch the file with it released.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/sealed.h"

class Journal;
class KeysInMemory;

class KeyStore {
public:
    std::mutex mu;
    std::set<std::string> keysInMemory;          // connection names (before the first ".")
    std::map<std::string, std::string> entries;  // entry name -> secret (UTF-8)
    bool loaded = false;
    // Sealed texts that did not unseal (another Windows user or computer,
    // damage, the data-protection service down). Every save writes them back
    // unchanged, so the keys in them are still there where they unseal.
    std::vector<Bytes> unread;

    // Reads and unseals keys.dat once; later calls do nothing. A missing file
    // leaves the entries as they are; one that does not unseal is kept in
    // `unread`, said once in the log and the journal. Takes `mu` itself.
    void load();
    // Seals and writes every entry whose connection is not in keysInMemory,
    // and the unread texts, through keys.dat.tmp, keeping the previous file as
    // keys.dat.bak. Loads first, so the file's keys are never dropped. False
    // when sealing or the write failed, or an entry had a name that cannot be
    // stored (logged). Takes `mu` itself; saves run one at a time, each
    // writing what it copied, so an older copy never overwrites a newer one.
    bool save();

    // Data folder + "\keys.dat".
    static std::wstring path();
    // Connection name of an entry name: the part before its first ".".
    static std::string connectionOf(const std::string& entry);

private:
    std::mutex saveMu_;
};

KeyStore& keyStore();

// The writes of keys.dat and its backup; empty: writeFileAtomic. Tests
// replace it to see what runs around the write.
extern std::function<bool(const std::wstring& path, std::string_view bytes)> keysWriteHook;

// Journal entries of the key store (as errors); start-up points it at the
// event journal.
extern std::function<void(const std::string& text)> keyStoreJournalHook;

// The key store as the network layer's set of connections kept in memory.
std::shared_ptr<KeysInMemory> keyStoreKeysInMemory();
// Start-up: the journal hook above and the network layer's keys-in-memory set.
void installKeyStoreHooks(Journal& journal);
