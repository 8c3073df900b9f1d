// The key access handed to the live account and on to every exchange
// connector: two callables over the sealed key file, which the accounts bind
// at start-up. A plain value; copies share the same file. Any thread.
#pragma once

#include <functional>
#include <string>

struct KeyStore {
    // The entry's value ("BINANCE.key"), empty when absent.
    std::function<std::string(const std::string& name)> get;
    // Stores the value; an empty value removes the entry.
    std::function<void(const std::string& name, const std::string& value)> set;
};
