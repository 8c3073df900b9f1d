// The known announcements between program runs: the news list, the ids whose
// advance notice was given, each exchange's learned delisting time of day,
// their files in the data folder (news.txt, news_time.txt), the merge of a
// fetched batch and the start of a fetch pass. The list, the notified set and
// the time-of-day map are guarded by the store's mutex: the pass's thread
// takes it in the merge, the save and short look-ups, the UI thread in the
// news step, the window and at start-up. No request, file write or callback
// runs under it. The pass times are the UI thread's.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "features/news/news_item.h"

struct NewsStore {
    std::mutex mu;   // guards the members up to the pass state
    std::vector<NewsItem> list;                      // file order, then merge order
    std::set<std::string> notified;                  // ids whose advance notice was given
    std::map<std::string, std::int64_t> timeOfDay;   // exchange prefix -> ms after 00:00 UTC
    bool timeRead = false;                           // news_time.txt was read in this process
    std::string timeBytes;                           // news_time.txt to be written, empty: nothing new

    // A fetch pass is under way: set by newsFetch, cleared at the pass's end.
    std::atomic<bool> running{false};
    // Set at a pass's end; the news step exchanges it and repaints every window.
    std::atomic<bool> repaintDue{false};
    // Monotonic ms of the last pass's and the last full pass's start; 0 never. UI thread.
    std::int64_t lastPassMs = 0, lastFullPassMs = 0;
};
// The one store, held by shared ownership: a pass's thread keeps it alive.
std::shared_ptr<NewsStore> newsStorePtr();
NewsStore& newsStore();

constexpr std::int64_t newsPassEveryMs = 600'000;        // the news step starts a pass this often
constexpr std::int64_t newsFullPassEveryMs = 10'800'000; // a full pass (the Kraken site too) this often

std::wstring newsPath();
std::wstring newsTimePath();
std::wstring newsStPath();

// Start-up: reads news.txt into the list and the notified set, then learns
// the time of day of each exchange's delistings (news_time.txt first).
void newsLoad();
// Rewrites news.txt from the list (through the file writer). Takes the mutex.
void newsSave();
// Folds a batch into the list (an id already listed updates its item), drops
// stale items and runs newsTimeSync; does not save. Takes the mutex.
void newsMerge(std::vector<NewsItem> batch, std::int64_t nowMs);
// With the mutex held: reads news_time.txt on its first call, learns each
// exchange's delisting time of day from the list's exact delisting times,
// and gives every day-only item its event time from it (0 without one). A
// changed map waits in timeBytes for newsTimeWrite.
void newsTimeSync(NewsStore& s);
// Without the mutex: queues news_time.txt when newsTimeSync changed it.
void newsTimeWrite();
// Starts a fetch pass on a thread of its own unless one runs; false when none
// was started. `force`: a full pass that reads every list page anew.
bool newsFetch(bool force);
// The news window's refresh control.
void newsRefreshClick();

// The line of news.txt of an item (CR LF at the end) and an item of a line;
// false for a line of fewer than 10 fields.
std::string newsLine(const NewsItem& n, bool notified);
bool readNewsLine(std::string_view line, NewsItem& n, bool& notified);
// A coin the files and the window can carry: not empty, not "-", no TAB,
// line break or ",".
bool newsCoinFits(std::string_view coin);
