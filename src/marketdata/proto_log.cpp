#include "marketdata/proto_log.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "marketdata/book_snapshot.h"
#include "marketdata/feed_clock.h"

void ProtoLog::bad(Market& m, std::string_view what) {
    std::string key;
    {
        std::lock_guard lk(m.mu);
        key = m.info.key();
    }
    bad(key, what);
}

void ProtoLog::bad(const std::string& key, std::string_view what) {
    const int64_t now = feedNowMs();
    auto it = lastMs_.find(what);
    if (it != lastMs_.end() && now - it->second < protoLogQuietMs) return;
    if (it == lastMs_.end()) {
        lastMs_.emplace(std::string(what), now);
    } else {
        it->second = now;
    }
    if (feedLogHook) feedLogHook(key + ": " + std::string(what));
}

void addTapeTrades(Market& m, std::vector<Trade> batch, ProtoLog& log) {
    const auto bad = [](const Trade& t) { return !std::isfinite(t.price) || !(t.price > 0) || !std::isfinite(t.qty) || !(t.qty > 0); };
    const auto cut = std::remove_if(batch.begin(), batch.end(), bad);
    if (cut != batch.end()) {
        batch.erase(cut, batch.end());
        log.bad(m, protoWhyTrade);
    }
    if (!batch.empty()) m.addTrades(std::move(batch));
}

bool levelsFinite(const std::vector<BookLevel>& levels) {
    return std::all_of(levels.begin(), levels.end(),
                       [](const BookLevel& l) { return std::isfinite(l.first) && std::isfinite(l.second); });
}

bool readLevels(const J& side, double factor, std::vector<BookLevel>& out) {
    LevelScan scan;
    out = bookLevels(side, factor, &scan);
    return scan.ok && levelsFinite(out);
}

bool readLevels(std::string_view side, double factor, std::vector<BookLevel>& out) {
    out.clear();
    out.reserve(side.size() / 20);
    const LevelScan scan =
        scanLevels(side.data(), side.size(), [&out, factor](double p, double q) { out.emplace_back(p, q * factor); });
    return scan.ok && levelsFinite(out);
}

double marketMult(Market& m) {
    std::lock_guard lk(m.mu);
    return m.info.multiplier;
}

std::string marketSymbol(Market& m) {
    std::lock_guard lk(m.mu);
    return m.info.symbol;
}
