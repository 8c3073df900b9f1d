// The load of a panel's cluster history: ready minutes from the home server
// when the scheduler allows it, else the exchange's public trades of the
// range. One detached thread per job (clusterHistoryLoad); the scheduler on
// the UI thread starts it and takes the result from clsResults.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/market.h"
#include "core/symbols.h"
#include "marketdata/proto.h"
#include "marketdata/relay_link.h"

// Per price of one minute the dollar volumes of the buy (taker bought) and
// the sell trades, as the cluster store and its day files keep them.
using ClsCell = std::array<float, 2>;

// The cells of one minute by price, ascending: a sorted flat vector with the
// lookups of a map. A minute holds some hundreds of prices, a block carries
// them in this order and layout (price, buy, sell: 16 bytes), and a store of
// many symbols holds millions of them: one allocation a minute, not one a
// price.
class ClsPrices {
public:
    using value_type = std::pair<double, ClsCell>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() noexcept { return cells_.begin(); }
    iterator end() noexcept { return cells_.end(); }
    const_iterator begin() const noexcept { return cells_.begin(); }
    const_iterator end() const noexcept { return cells_.end(); }
    std::size_t size() const noexcept { return cells_.size(); }
    bool empty() const noexcept { return cells_.empty(); }
    void clear() noexcept { cells_.clear(); }
    void reserve(std::size_t n) { cells_.reserve(n); }
    const value_type* data() const noexcept { return cells_.data(); }

    // The cell of a price, made with zeros when missing (prices in ascending
    // order append).
    ClsCell& operator[](double price) {
        if (cells_.empty() || cells_.back().first < price) return cells_.emplace_back(price, ClsCell{}).second;
        const iterator it = lower(price);
        if (it != cells_.end() && !(price < it->first)) return it->second;
        return cells_.insert(it, value_type{price, ClsCell{}})->second;
    }
    iterator find(double price) {
        const iterator it = lower(price);
        return it != cells_.end() && !(price < it->first) ? it : cells_.end();
    }
    const_iterator find(double price) const {
        const const_iterator it = lower(price);
        return it != cells_.end() && !(price < it->first) ? it : cells_.end();
    }
    std::size_t count(double price) const { return find(price) != cells_.end() ? 1 : 0; }
    ClsCell& at(double price) {
        const iterator it = find(price);
        if (it == cells_.end()) throw std::out_of_range("ClsPrices::at");
        return it->second;
    }
    const ClsCell& at(double price) const {
        const const_iterator it = find(price);
        if (it == cells_.end()) throw std::out_of_range("ClsPrices::at");
        return it->second;
    }
    // Adds the cells of `batch` (any order, a price may repeat) to the cells
    // of their prices, each in the order given, as operator[] one by one
    // would, without its cost for a long batch out of order.
    void addAll(std::vector<value_type>& batch);
    bool operator==(const ClsPrices& o) const { return cells_ == o.cells_; }

private:
    iterator lower(double price) {
        return std::lower_bound(cells_.begin(), cells_.end(), price,
                                [](const value_type& c, double p) { return c.first < p; });
    }
    const_iterator lower(double price) const {
        return std::lower_bound(cells_.begin(), cells_.end(), price,
                                [](const value_type& c, double p) { return c.first < p; });
    }
    std::vector<value_type> cells_;
};
using ClsMinutes = std::map<uint32_t, ClsPrices>;   // by minute number (epoch ms / 60000)

constexpr int64_t clsServerTimeoutMs = 60000;
constexpr std::size_t clsPayloadMinBytes = 8;   // a shorter payload holds no block

struct ClsHistoryJob {
    SymbolInfo symbol;
    int panelId = 0;
    std::string panelKey;     // the panel's symbol key when scheduled, handed back
    int64_t startMs = 0;      // inclusive
    int64_t endMs = 0;        // exclusive for trades
    bool serverFirst = false;
};

struct ClsHistoryResult {
    int panelId = 0;
    std::string panelKey;
    ClsMinutes minutes;        // from the home server; empty otherwise
    std::vector<Trade> trades; // from the exchange; empty when the minutes came
};

// The scheduler's inbox: each load appends exactly one result under
// clsResultsMu and then decrements clsInFlight (which the scheduler
// incremented before starting it).
extern std::mutex clsResultsMu;
extern std::vector<ClsHistoryResult> clsResults;
extern std::atomic<int> clsInFlight;

// Reads a cluster day file (UTF-8 path) into `into`, minutes first <= m < end,
// adding volumes per price. The cluster store installs it at start-up; until
// then nothing is read.
using ClsFileRead = std::function<void(const std::string& path, ClsMinutes& into, uint32_t first, uint32_t end)>;
void setClsFileRead(ClsFileRead read);

// What a load reaches out to; empty members take the program's own (winGet,
// winPost, the daily log, the installed home-server link, the data folder).
struct ClsLoadDeps {
    ProtoGet get;
    ProtoPost post;
    std::function<void(std::string_view line)> log;
    std::function<std::shared_ptr<RelayLink>()> link;
    std::wstring dir;          // folder of the temporary payload file
};

// The thread body; never throws.
void clusterHistoryLoad(ClsHistoryJob job);
void clusterHistoryLoad(ClsHistoryJob job, ClsLoadDeps deps);

// The "cls" arguments of a job: {"k":key,"from":first minute,"to":last minute + 1}.
J clsServerArgs(const ClsHistoryJob& job);
