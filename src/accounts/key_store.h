// The sealed store of API keys and other secrets (keys.dat): the part that the
// proxy settings use. Entries are named "<connection>.<field>"; a connection
// listed in keysInMemory keeps its entries in memory only. One store per
// process; every member is used under `mu`.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

class KeyStore {
public:
    std::mutex mu;
    std::set<std::string> keysInMemory;          // connection names (before the first ".")
    std::map<std::string, std::string> entries;  // entry name -> secret (UTF-8)
    bool loaded = false;

    // Reads and unseals keys.dat once; later calls do nothing. A missing or
    // unreadable file leaves the entries as they are.
    void load();
    // Seals and writes every entry whose connection is not in keysInMemory,
    // through keys.dat.tmp, keeping the previous file as keys.dat.bak.
    bool save();

    // Data folder + "\keys.dat".
    static std::wstring path();
    // Connection name of an entry name: the part before its first ".".
    static std::string connectionOf(const std::string& entry);
};

KeyStore& keyStore();
