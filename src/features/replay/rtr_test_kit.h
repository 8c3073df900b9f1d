// For the recordings' tests: recording files made by a recorder writing to
// one path, read back whole, and a text of decoded records that two readers
// can be compared by. Test code only.
#pragma once
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/format.h"
#include "features/replay/rtr_reader.h"
#include "features/replay/rtr_writer.h"

namespace rtrkit {

inline RtrHead sampleHead() {
    RtrHead h;
    h.market = "BNF";
    h.symbol = "BTCUSDT";
    h.base = "BTC";
    h.quote = "USDT";
    h.priceUnit = 0.01;
    h.qtyUnit = 0.001;
    h.tick = 0.1;
    h.step = 0.1;
    h.dayOpen = 100.5;
    return h;
}

// A recorder writing every block to `path`, keep-around off.
inline std::unique_ptr<RtrWriter> writerTo(const std::string& path, RtrHead head = sampleHead()) {
    auto w = std::make_unique<RtrWriter>();
    w->head = std::move(head);
    w->keepAround = false;
    w->pathOf = [path](std::int64_t) { return path; };
    return w;
}

using Side = std::vector<std::pair<double, double>>;

// A book of n levels a side around 100, moved by `shift` ticks.
inline void bookAround(Side& bids, Side& asks, int n, int shift) {
    bids.clear();
    asks.clear();
    for (int i = 0; i < n; ++i) {
        bids.push_back({100.0 - 0.1 * (i + shift), 1.0 + i});
        asks.push_back({100.1 + 0.1 * (i + shift), 2.0 + i});
    }
}

// One 20-second block at t: a snapshot, a change and two trades.
inline void blockAt(RtrWriter& w, std::int64_t t, int shift) {
    Side bids, asks;
    bookAround(bids, asks, 5, shift);
    w.sample(t, bids, asks);
    w.trade(t + 10, 100.05, 0.5, true, t + 7);
    bookAround(bids, asks, 5, shift + 1);
    w.sample(t + 500, bids, asks);
    w.trade(t + 900, 99.95, 0.25, false, t + 905);
    w.closeBlock();
}

// n blocks of 20 s from t0 written to path; the recorder's file is closed.
inline void writeBlocks(const std::string& path, std::int64_t t0, int n) {
    auto w = writerTo(path);
    for (int i = 0; i < n; ++i) blockAt(*w, t0 + 20000LL * i, i % 7);
    w->closeFile();
}

inline std::string slurp(const std::string& utf8) { return readFile(utf8Path(utf8)); }
inline bool spit(const std::string& utf8, const std::string& bytes) {
    std::FILE* f = fopenUtf8(utf8, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::string num(double v) {
    if (std::isnan(v)) return "nan";
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// One line per record, the way tests/replay/rtr_format.py prints them.
inline std::string recText(const RtrRec& r) {
    std::string s = std::to_string(r.time) + " " + std::to_string(r.tag);
    const auto levels = [&s](const char* name, const std::vector<RtrLevel>& v) {
        s += std::string(" ") + name;
        for (const RtrLevel& l : v) s += " " + num(l.price) + "x" + num(l.qty);
    };
    switch (r.tag) {
        case 1:
        case 2:
            levels("b", r.bids);
            levels("a", r.asks);
            break;
        case 3:
            s += " " + num(r.price) + " " + num(r.qty) + " " + (r.side ? "1" : "0") + " " + std::to_string(r.exchTime);
            break;
        case 4:
            s += " " + num(r.price) + " " + num(r.qty) + " " + (r.side ? "1" : "0");
            break;
        case 5:
        case 7:
            s += " " + num(r.posQty) + " " + num(r.posEntry) + " " + num(r.posExtra);
            break;
        case 6:
            for (const RtrOrder& o : r.orders)
                s += std::string(" ") + (o.buy ? "1" : "0") + (o.stopOrWhole ? "1" : "0") + (o.third ? "1" : "0") +
                     ":" + num(o.price) + "x" + num(o.qty);
            break;
    }
    return s + "\n";
}

// Every record of every block of a file, one line each; "!" lines name
// blocks that failed.
inline std::string fileText(const std::string& path) {
    RtrReader r;
    if (!rtrIndex(path, r)) return "bad file\n";
    std::string s;
    for (std::size_t i = 0; i < r.blocks.size(); ++i) {
        std::vector<RtrRec> recs;
        const bool ok = rtrReadBlock(r, i, recs);
        for (const RtrRec& x : recs) s += recText(x);
        if (!ok) s += "! block " + std::to_string(i) + "\n";
    }
    return s;
}

}  // namespace rtrkit
