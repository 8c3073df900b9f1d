// The news costs in one run, each beside a baseline of the same run: one light
// fetch pass over canned replies of every source (the announcement material,
// Binance lists, a Gate delisting list page of 2 MB, Gate, MEXC and notice
// articles), all its readers, the merge and the save, no network (target:
// under 50 ms), beside one memchr scan of the same bytes for "<a "; and the
// news window's paint of 500 items on the recording canvas (target: under
// 2 ms: it repaints every second), beside a copy of the 500 items. A
// benchmark: it never fails on speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/json.h"
#include "features/news/news_hooks.h"
#include "features/news/news_pass.h"
#include "features/news/news_store.h"
#include "features/news/news_window.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr std::int64_t nowAt = 1742032800000;   // 2025-03-15 10:00 UTC

std::string fileText(const std::string& path) {
    std::ifstream f(std::string(VD_SHARED_DATA) + "/" + path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    if (ss.str().empty()) std::fprintf(stderr, "news bench: %s is missing\n", path.c_str());
    return ss.str();
}

std::string binanceList(int catalogue, int count) {
    J articles;
    for (int i = 0; i < count; ++i)
        articles.push(J::object({{"code", J("c" + std::to_string(catalogue) + "x" + std::to_string(i))},
                                 {"title", J("Binance Will Delist C" + std::to_string(i) + " on 2025-03-2" +
                                             std::to_string(i % 9))},
                                 {"releaseDate", J(static_cast<long long>(nowAt - 3600000))}}));
    J catalogs;
    catalogs.push(J::object({{"articles", articles}}));
    return J::object({{"data", J::object({{"catalogs", catalogs}})}}).dump();
}

// A delisting list page of Gate: a real site's weight of markup around its links.
std::string gateListPage(std::size_t bytes) {
    std::string page = "<html><head><script>var a = 1 > 0;</script></head><body>";
    int id = 30000;
    while (page.size() < bytes) {
        page += "<div class=\"article-list-item\"><div class=\"item-title\"><a href=\"/announcements/article/" +
                std::to_string(id) + "\" class=\"link\" data-v-1=\"\"><span>Gate Will Delist C" +
                std::to_string(id) + " (C" + std::to_string(id) +
                ")</span></a></div><div class=\"item-time\">2025-03-14 08:00:00</div></div>\n";
        ++id;
    }
    return page + "</body></html>";
}

std::map<std::pair<std::string, std::string>, std::string> replies() {
    std::map<std::pair<std::string, std::string>, std::string> r;
    const std::string okxDelistings = fileText("announcements/okx/delistings_recorded_2026-10-04.json");
    r[{"api.kucoin.com", "/api/v3/announcements?annType=new-listings&pageSize=20&lang=en_US"}] =
        fileText("announcements/kucoin/announcements_documented.json");
    r[{"www.okx.com", "/api/v5/support/announcements?annType=announcements-new-listings"}] =
        fileText("announcements/okx/announcements_sdk_fixture.json");
    // The recorded delistings, published now, so that their notice pages are read.
    std::string fresh = okxDelistings;
    for (std::size_t at = fresh.find("\"pTime\": \""); at != std::string::npos; at = fresh.find("\"pTime\": \"", at + 1))
        fresh.replace(at + 10, 13, std::to_string(nowAt - 3600000));
    r[{"www.okx.com", "/api/v5/support/announcements?annType=announcements-delistings"}] = fresh;
    r[{"api.bitget.com", "/api/v2/public/annoucements?annType=coin_listings&language=en_US"}] =
        fileText("announcements/bitget/announcements_documented.json");
    for (int c : {48, 161, 157})
        r[{"www.binance.com", "/bapi/composite/v1/public/cms/article/list/query?type=1&catalogId=" + std::to_string(c) +
                                  "&pageNo=1&pageSize=15"}] = binanceList(c, 15);
    r[{"api.bybit.com", "/v5/announcements/index?locale=en-US&type=new_crypto&limit=20"}] =
        fileText("announcements/bybit/announcements_documented.json");
    r[{"api.gateio.ws", "/api/v4/spot/currency_pairs"}] = fileText("announcements/gate/currency_pairs_documented.json");
    r[{"fapi.binance.com", "/fapi/v1/exchangeInfo"}] = fileText("exchange-messages/BNF/exchange_info.json");
    r[{"fapi.asterdex.com", "/fapi/v1/exchangeInfo"}] = fileText("exchange-messages/ASF/exchange_info_documented.json");
    r[{"www.gate.com", "/announcements/delisted"}] = gateListPage(2u << 20);
    const std::string perpetual = fileText("announcements/gate/perpetual_delist_text_excerpts.txt");
    for (int id = 30000; id < 30003; ++id)
        r[{"www.gate.com", "/announcements/article/" + std::to_string(id)}] =
            "<html><head><title>Gate Will Delist C" + std::to_string(id) + " | Gate</title></head><body><p>" +
            perpetual + "</p></body></html>";
    const std::string mexc = fileText("announcements/mexc/article_text_excerpts.txt");
    std::string mexcPage;
    for (int i = 0; i < 20; ++i)
        mexcPage += "<a href=\"/announcements/article/delisting-of-c" + std::to_string(i) +
                    "-usdt-m-perpetual-futures-mar-20-2025-1000000000000" + std::to_string(i % 10) + "\">x</a>";
    r[{"www.mexc.com", "/announcements/delistings/futures-19"}] = mexcPage;
    for (const auto& [key, body] : std::map(r))
        if (key.first == "www.mexc.com")
            for (std::size_t at = body.find("/announcements/article/"); at != std::string::npos;
                 at = body.find("/announcements/article/", at + 1))
                r[{"www.mexc.com", body.substr(at, body.find('"', at) - at)}] =
                    "<html><head><title>MEXC Will Delist Tokens</title></head><body>" + mexc + "</body></html>";
    const J list = J::parse(okxDelistings);
    const std::string notice = "<html><body><h1>OKX to delist</h1><p>OKX will delist the pairs:</p><p>AAA/USDT "
                               "March 17, 2025, 08:00 UTC</p><p>BBB/USDT March 18, 2025, 06:00 UTC</p></body></html>";
    for (const J& d : list.get("data").at(0).get("details").items) {
        const std::string url = d.get("url").str();
        r[{"www.okx.com", url.substr(std::string("https://www.okx.com").size())}] = notice;
    }
    return r;
}

void resetNews() {
    NewsStore& s = newsStore();
    {
        std::lock_guard lock(s.mu);
        s.list.clear();
        s.notified.clear();
        s.timeOfDay.clear();
        s.timeRead = true;
    }
    newsPassState() = NewsPassState{};
}

}  // namespace

int main() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vd-news-bench";
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir.wstring());
    const auto canned = replies();
    std::size_t bytes = 0;
    for (const auto& [key, body] : canned) bytes += body.size();
    newsHooks.nowMs = [] { return nowAt; };
    newsHooks.get = [&canned](const std::string& host, const std::string& path) {
        const auto it = canned.find({host, path});
        return it == canned.end() ? std::string() : it->second;
    };

    double pass = 1e300, scan = 1e300;
    std::size_t items = 0, links = 0;
    for (int round = 0; round < 7; ++round) {
        resetNews();
        auto t0 = Clock::now();
        newsStore().running = true;
        newsPass(newsStorePtr(), false, false);
        pass = std::min(pass, ms(Clock::now() - t0));
        {
            std::lock_guard lock(newsStore().mu);
            items = newsStore().list.size();
        }
        t0 = Clock::now();
        std::size_t found = 0;
        for (const auto& [key, body] : canned) {
            const char* p = body.data();
            const char* end = p + body.size();
            while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr) {
                if (end - p >= 3 && p[1] == 'a' && p[2] == ' ') ++found;
                ++p;
            }
        }
        scan = std::min(scan, ms(Clock::now() - t0));
        links = found;
    }
    flushFileWrites();
    std::printf("news light pass over %zu bytes of replies (%zu items kept): %.2f ms (target 50), memchr scan for "
                "\"<a \" (%zu found) %.2f ms, ratio %.1f\n",
                bytes, items, pass, links, scan, pass / scan);

    // The window: 500 items of every kind, upcoming and past, one to three coins.
    startRender();
    makeFixedFormats();
    {
        std::vector<NewsItem> many;
        for (int i = 0; i < 500; ++i) {
            NewsItem n;
            n.id = "bn:" + std::to_string(i);
            n.market = i % 26;
            n.kind = i % 4;
            n.eventMs = i % 3 ? nowAt + (i - 200) * 60000LL : 0;
            n.eventDayMs = i % 7 == 0 ? nowAt - nowAt % 86400000 : 0;
            n.publishMs = nowAt - i * 1000LL;
            for (int c = 0; c <= i % 3; ++c) n.coins.push_back("C" + std::to_string(i) + "X" + std::to_string(c));
            n.title = "Binance Will Delist C" + std::to_string(i) + " and Other Coins on the Spot Market";
            n.url = "https://www.binance.com/en/support/announcement/" + std::to_string(i);
            many.push_back(std::move(n));
        }
        std::lock_guard lock(newsStore().mu);
        newsStore().list = std::move(many);
    }
    RecordingCanvas canvas;
    Win w;
    w.cv = &canvas;
    w.clientRect = {0, 0, 1180, 640};
    double paint = 1e300, copy = 1e300;
    std::size_t calls = 0;
    for (int round = 0; round < 50; ++round) {
        canvas.calls.clear();
        auto t0 = Clock::now();
        drawNews(w);
        paint = std::min(paint, ms(Clock::now() - t0));
        calls = canvas.calls.size();
        t0 = Clock::now();
        std::vector<NewsItem> copied;
        {
            std::lock_guard lock(newsStore().mu);
            copied = newsStore().list;
        }
        copy = std::min(copy, ms(Clock::now() - t0));
        items = copied.size();
    }
    w.cv = nullptr;
    std::printf("news window paint of %zu items (%zu draw calls): %.3f ms (target 2), a copy of the items %.3f ms, "
                "ratio %.1f\n",
                items, calls, paint, copy, paint / copy);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
