/*
 * Appends notifications and fill keys to bounded deques under one mutex, dropping the oldest
 * beyond each limit. A fill goes into two queues that are emptied independently, so one consumer
 * does not take keys from the other. The atomic counters rise while the lock is held, after the
 * data they announce is stored.
 */
#include "core/journal.h"

#include <ctime>

void Journal::add(std::string_view text, bool error, bool quiet, std::string_view key) {
    std::string t(text);
    // Before the lock: a slow log write never blocks readers of the list, and
    // the log line comes before the entry shows.
    if (listener) listener(t, error);
    const int64_t now = clockSec ? clockSec() : static_cast<int64_t>(std::time(nullptr));
    std::lock_guard<std::mutex> lk(mu);
    entries.push_back(JournalEntry{now, std::move(t), uint8_t(error ? 1 : 0), uint8_t(quiet ? 1 : 0),
                                   std::string(key)});
    while (entries.size() > maxEntries) entries.pop_front();
    if (!quiet) freshAdds.fetch_add(1);
    changes.fetch_add(1);
}

void Journal::noteFill(std::string_view key) {
    std::lock_guard<std::mutex> lk(mu);
    fills.fetch_add(1);
    tabFills.emplace_back(key);
    while (tabFills.size() > maxTabFills) tabFills.pop_front();
    tgFills.emplace_back(key);
    while (tgFills.size() > maxTgFills) tgFills.pop_front();
}

std::vector<std::string> Journal::takeFills() {
    std::lock_guard<std::mutex> lk(mu);
    std::vector<std::string> out(std::make_move_iterator(tgFills.begin()),
                                 std::make_move_iterator(tgFills.end()));
    // Moving the strings out leaves emptied elements behind; without this the next call would
    // return them again.
    tgFills.clear();
    return out;
}

std::vector<std::string> Journal::takeTabFills() {
    std::lock_guard<std::mutex> lk(mu);
    std::vector<std::string> out(std::make_move_iterator(tabFills.begin()),
                                 std::make_move_iterator(tabFills.end()));
    tabFills.clear();
    return out;
}
