#include "marketdata/cluster_history_load.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/sys_os.h"
#include "core/thread_guard.h"
#include "marketdata/trade_history.h"
#include "net/http.h"

std::mutex clsResultsMu;
std::vector<ClsHistoryResult> clsResults;
std::atomic<int> clsInFlight{0};

namespace {

std::mutex readMu;
ClsFileRead fileRead;   // under readMu

ClsFileRead installedRead() {
    std::lock_guard lock(readMu);
    return fileRead;
}

void fillDefaults(ClsLoadDeps& d) {
    if (!d.get) d.get = winGet;
    if (!d.post) d.post = winPost;
    if (!d.log) d.log = [](std::string_view line) { DayLog::write(line, false); };
    if (!d.link) d.link = relayLink;
    if (d.dir.empty()) d.dir = dataDir();
}

// The payload through a file of this thread's own into the cluster file reader.
ClsMinutes readPayload(const std::string& payload, const std::wstring& dir, uint32_t first, uint32_t last) {
    ClsMinutes minutes;
    const std::wstring path = dir + L"\\cls_srv_" + std::to_wstring(sysos::currentThreadId()) + L".tmp";
    std::FILE* f = openFile(path, "wb");
    if (!f) return minutes;
    const bool written = std::fwrite(payload.data(), 1, payload.size(), f) == payload.size();
    const bool closed = std::fclose(f) == 0;
    if (written && closed)
        if (const ClsFileRead read = installedRead()) read(toUtf8(path), minutes, first, last + 1);
    std::error_code ec;
    std::filesystem::remove(fsPath(path), ec);
    return minutes;
}

void handBack(ClsHistoryResult r) {
    {
        std::lock_guard lock(clsResultsMu);
        clsResults.push_back(std::move(r));
    }
    clsInFlight.fetch_sub(1);
}

}  // namespace

void ClsPrices::addAll(std::vector<value_type>& batch) {
    const auto add = [](ClsCell& into, const ClsCell& c) {
        into[0] += c[0];
        into[1] += c[1];
    };
    const auto before = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (batch.size() <= 16) {
        for (const value_type& b : batch) add((*this)[b.first], b.second);
        return;
    }
    // One merge of the two sorted lists: a stable sort keeps the batch's
    // order among equal prices, so every cell adds in the order given.
    if (!std::is_sorted(batch.begin(), batch.end(), before)) std::stable_sort(batch.begin(), batch.end(), before);
    std::vector<value_type> out;
    out.reserve(cells_.size() + batch.size());
    std::size_t i = 0, j = 0;
    while (j < batch.size()) {
        const double price = batch[j].first;
        while (i < cells_.size() && cells_[i].first < price) out.push_back(cells_[i++]);
        if (i < cells_.size() && !(price < cells_[i].first))
            out.push_back(cells_[i++]);
        else
            out.emplace_back(price, ClsCell{});
        ClsCell& cell = out.back().second;
        for (; j < batch.size() && !(price < batch[j].first); ++j) add(cell, batch[j].second);
    }
    out.insert(out.end(), cells_.begin() + static_cast<std::ptrdiff_t>(i), cells_.end());
    cells_.swap(out);
}

void setClsFileRead(ClsFileRead read) {
    std::lock_guard lock(readMu);
    fileRead = std::move(read);
}

J clsServerArgs(const ClsHistoryJob& job) {
    J a;
    a.set("k", job.symbol.key());
    a.set("from", static_cast<long long>(job.startMs / 60000));
    a.set("to", static_cast<long long>(job.endMs / 60000 + 1));
    return a;
}

void clusterHistoryLoad(ClsHistoryJob job) { clusterHistoryLoad(std::move(job), ClsLoadDeps{}); }

void clusterHistoryLoad(ClsHistoryJob job, ClsLoadDeps deps) {
    ClsHistoryResult r;
    r.panelId = job.panelId;
    r.panelKey = job.panelKey;
    runGuarded("история кластеров", [&] {
        fillDefaults(deps);
        const std::string key = job.symbol.key();
        if (job.serverFirst) {
            std::string why;
            const std::shared_ptr<RelayLink> link = deps.link();
            RelayLink::CallReply reply;
            if (link) {
                reply = link->call("cls", clsServerArgs(job), clsServerTimeoutMs);
            } else {
                reply.error = relayDownText;
            }
            if (reply.ok && reply.payload.size() >= clsPayloadMinBytes) {
                r.minutes = readPayload(reply.payload, deps.dir, static_cast<uint32_t>(job.startMs / 60000),
                                        static_cast<uint32_t>(job.endMs / 60000));
            } else if (reply.ok) {
                why = "пусто";
            } else {
                why = reply.error;
            }
            if (!r.minutes.empty()) {
                deps.log("Кластеры с сервера " + key + ": " + std::to_string(r.minutes.size()) + " мин");
                return;
            }
            deps.log("Кластеры с сервера " + key + ": " + (why.empty() ? std::string("нет данных") : why) +
                     " — история с биржи");
        }
        try {
            r.trades = loadTradeHistory(job.symbol, job.startMs, job.endMs, deps.get, deps.post);
        } catch (...) {
            r.trades.clear();
        }
    });
    // Exactly one result per load, even when something above failed.
    handBack(std::move(r));
}
