// The sealed store of API keys and other secrets: name/value pairs in memory
// and keys.dat in the data folder. Entries are named "<prefix>.<field>" after
// the key rows, plus "HL.seed", "HL.addr" and "tgbot.token". A prefix in
// memOnly keeps its entries in memory only. One object per process; its
// members are used under `mu`. Every operation loads the file first; load and
// save take `mu` only to copy: they unseal, seal and touch the file with it
// released, so the store's users never wait on the disk.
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
#include "venues/key_store.h"

class Journal;
class KeysInMemory;
struct KeySpec;

// keys.dat holds a few kilobytes of keys and any texts it carries; a longer
// file is not read as keys (it is kept aside before the first save).
constexpr std::size_t maxKeysFileBytes = std::size_t(4) << 20;

class KeyFile {
public:
    std::mutex mu;
    std::map<std::string, std::string> entries;   // entry name -> secret (UTF-8)
    std::set<std::string> memOnly;                // key prefixes (before the first ".")
    bool loaded = false;
    // Sealed texts that did not unseal (another Windows user or computer,
    // damage, the data-protection service down). Every save writes them back
    // unchanged inside keys.dat, so the keys in them are still there where
    // they unseal.
    std::vector<Bytes> unread;

    // Reads and unseals keys.dat once; later calls do nothing. A missing or
    // empty file leaves the entries as they are; one that does not unseal is
    // kept in `unread`, said once in the log and the journal.
    void load();
    // Seals and writes every entry whose prefix is not in memOnly, and the
    // unread texts, keeping the previous file as keys.dat.bak. False when
    // sealing or the write failed, or an entry had a name that cannot be
    // stored (logged). Saves run one at a time, each writing what it copied,
    // so an older copy never overwrites a newer one.
    bool save();

    // The entry's value, empty when absent.
    std::string get(const std::string& name);
    // A non-empty value sets the entry, an empty one removes it; then save.
    // When the save fails the entry goes back to what it was and the answer
    // is false: memory stays equal to the file.
    bool set(const std::string& name, const std::string& value);
    // True when any field of the key row holds a non-empty value.
    bool has(const KeySpec& row);
    // Removes every entry of the key row's prefix, then saves (as set on failure).
    bool erase(const KeySpec& row);
    // Moves a prefix's entries between keys.dat and memory only, then saves.
    // Kept in memory, they leave keys.dat.bak as well.
    bool keepInMemory(const std::string& prefix, bool inMemory);

    // Data folder + "\keys.dat".
    static std::wstring path();
    // Prefix of an entry name: the part before its first ".", or the whole name.
    static std::string prefixOf(const std::string& entry);

private:
    enum class Backup { Previous, New };
    bool write(Backup backup);
    std::mutex saveMu_;
};

KeyFile& keyFile();

// The key access of the live account and the connectors, bound to keyFile().
KeyStore keyFileStore();

// The writes of keys.dat and its backup; empty: writeFileAtomic. Tests
// replace it to see what runs around the write.
extern std::function<bool(const std::wstring& path, std::string_view bytes)> keysWriteHook;

// Journal entries of the key file (as errors); start-up points it at the
// event journal.
extern std::function<void(const std::string& text)> keyFileJournalHook;

// The key file as the network layer's set of prefixes kept in memory.
std::shared_ptr<KeysInMemory> keyFileKeysInMemory();
// Start-up: the journal hook above and the network layer's keys-in-memory set.
void installKeyFileHooks(Journal& journal);
