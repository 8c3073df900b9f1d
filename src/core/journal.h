// The event journal: the user-visible list of notifications (newest 1000) and
// two queues of symbol keys that had a fill (deal notice on other tabs, and
// Telegram). One global journal; any thread adds. Readers lock `mu` and read
// `entries` / `tabFills` in place; the counters may be compared without it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct JournalEntry {
    int64_t time = 0;        // seconds since 1970
    std::string text;        // UTF-8, as the user reads it
    uint8_t error = 0;
    uint8_t quiet = 0;       // listed, but not new and never on the status line
    std::string key;         // symbol key or empty
};

class Journal {
public:
    static constexpr std::size_t maxEntries = 1000;
    static constexpr std::size_t maxTabFills = 100;
    static constexpr std::size_t maxTgFills = 200;

    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Calls the listener first (on this thread, outside the lock), then stores
    // the entry; the oldest entry goes beyond 1000.
    void add(std::string_view text, bool error = false, bool quiet = false,
             std::string_view key = {});
    void noteFill(std::string_view key);
    // Removes and returns the Telegram fill queue, oldest first.
    std::vector<std::string> takeFills();
    // Same for the tab fill queue (the deal notice drains it each tick).
    std::vector<std::string> takeTabFills();

    // Fields in this order; `mu` guards entries and both queues. A reader that
    // holds `mu` must not add to the journal.
    std::mutex mu;
    std::deque<JournalEntry> entries;
    std::atomic<uint32_t> changes{0};     // every add
    std::atomic<uint32_t> fills{0};       // every noteFill
    // Installed once at start-up before other threads run; not replaced later.
    std::function<void(const std::string& text, bool error)> listener;
    std::atomic<uint32_t> freshAdds{0};   // every add that was not quiet
    std::deque<std::string> tabFills;
    std::deque<std::string> tgFills;

    // Clock of the entries' time (tests pin it); seconds since 1970.
    std::function<int64_t()> clockSec;
};
