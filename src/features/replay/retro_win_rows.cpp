/*
 * Works out what the recordings window shows, without drawing: the coin list, the rows of days,
 * recordings and deals, the hour cells, and the figures for a picked stretch of time. The
 * functions keep no state. They take the index, the summaries through a reader that may have none
 * ready yet, and the deals, and return plain values. retroHourRanges prepares the sorted spans
 * that retroAroundDeal and retroPickFigures work on.
 */
#include "features/replay/retro_win_rows.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwctype>

#include "core/format.h"
#include "core/texts.h"
#include "features/deals/deal.h"
#include "ui/theme_slots.h"

namespace {

std::wstring upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

bool serverCopy(const std::wstring& path) { return path.find(L"-srv") != std::wstring::npos; }

// Local time of a "%04d-%02d-%02d" day and an hour; 0 when it does not read.
std::int64_t localHourMs(const std::wstring& day, int hour) {
    int y = 0, m = 0, d = 0;
    if (day.size() < 10 || std::swscanf(day.c_str(), L"%4d-%2d-%2d", &y, &m, &d) != 3) return 0;
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = hour;
    // Lets mktime find out whether summer time applies on that day.
    t.tm_isdst = -1;
    const std::time_t sec = std::mktime(&t);
    return sec == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(sec) * 1000;
}

}  // namespace

// Rows keep the order in which their coin first appears in the index. The filters run after the
// whole index is read, because the deal count and the base name build up over several records.
std::vector<RetroCoin> retroCoins(const std::vector<RetroRec>& index, const RetroInfoRead& info, bool dealsOnly,
                                  const std::wstring& search) {
    std::vector<RetroCoin> coins;
    std::map<std::wstring, std::size_t> at;   // market "_" symbol -> row
    for (const RetroRec& r : index) {
        const std::wstring id = r.market + L"_" + r.symbol;
        auto [it, fresh] = at.try_emplace(id, coins.size());
        if (fresh) {
            coins.push_back({});
            coins.back().market = r.market;
            coins.back().symbol = r.symbol;
        }
        // Taken after the push_back, which can move the elements; the map holds positions and not
        // pointers for the same reason.
        RetroCoin& c = coins[it->second];
        c.bytes += r.size;
        // One file without the server mark is enough to clear the flag.
        for (const std::wstring& f : r.files)
            if (!serverCopy(f)) c.serverOnly = false;
        RetroInfo s;
        // Without a ready summary a record still counts its bytes but no deals, so dealsOnly can
        // hide a coin until its summaries arrive.
        if (!info || !info(r, s) || !s.ready) continue;
        c.deals += static_cast<int>(s.deals.size());
        if (c.base.empty() && !s.base.empty()) {
            c.base = s.base;
            c.quote = s.quote;
        }
        if (c.key.empty() && !s.symbol.empty()) c.key = toUtf8(r.market) + ":" + s.symbol;
    }
    const std::wstring wanted = upper(search);
    std::vector<RetroCoin> out;
    for (RetroCoin& c : coins) {
        // The symbol from the file name is used only when no summary gave one.
        if (c.key.empty()) c.key = toUtf8(c.market) + ":" + toUtf8(c.symbol);
        if (dealsOnly && c.deals <= 0) continue;
        if (!wanted.empty() && upper(c.symbol + L" " + toWide(c.base)).find(wanted) == std::wstring::npos) continue;
        out.push_back(std::move(c));
    }
    return out;
}

// Each row holds its kind (0 day heading, 1 recording, 2 deal), its place in the index and the
// deal's number or -1. Two recordings of one day, the first expanded with two deals, give the
// kinds 0 1 2 2 1. An empty symbol shows all coins.
std::vector<RetroListRow> retroListRows(const std::vector<RetroRec>& index, const RetroInfoRead& info, bool dealsOnly,
                                        const std::wstring& market, const std::wstring& symbol,
                                        const std::set<std::wstring>& expanded) {
    std::vector<RetroListRow> rows;
    const std::wstring* lastDay = nullptr;
    for (std::size_t i = 0; i < index.size(); ++i) {
        const RetroRec& r = index[i];
        RetroInfo s;
        const bool ready = info && info(r, s) && s.ready;
        if (dealsOnly && (!ready || s.deals.empty())) continue;
        if (!symbol.empty() && (r.market != market || r.symbol != symbol)) continue;
        // Written only once a record has passed the filters, so a day with nothing to show gets no
        // heading. The index must have its days grouped, or a heading would repeat.
        if (!lastDay || *lastDay != r.day) rows.push_back({0, static_cast<int>(i), -1});
        lastDay = &r.day;
        rows.push_back({1, static_cast<int>(i), -1});
        if (ready && expanded.count(retroRecKey(r)))
            for (std::size_t d = 0; d < s.deals.size(); ++d)
                rows.push_back({2, static_cast<int>(i), static_cast<int>(d)});
    }
    return rows;
}

// Russian plural by the last digits: 1 and 21 take the first form, 2 to 4 and 22 the second, and
// 5, 11 to 14 and 20 the third.
std::wstring retroDealsWord(int n) {
    const int last = n % 10, lastTwo = n % 100;
    if (last == 1 && lastTwo != 11) return L"сделка";
    if (last >= 2 && last <= 4 && !(lastTwo >= 12 && lastTwo <= 14)) return L"сделки";
    return L"сделок";
}

std::wstring retroPlainNumber(double x) { return toWide(numStr(x)); }

std::wstring retroDayTitle(const std::wstring& day, const std::wstring& today, const std::wstring& yesterday) {
    std::wstring out;
    if (day == today) out = L"Сегодня, ";
    else if (day == yesterday) out = L"Вчера, ";
    // "2024-10-16" becomes "16.10"; a shorter text is shown as it is.
    if (day.size() >= 10) out += day.substr(8, 2) + L"." + day.substr(5, 2);
    else out += day;
    return out;
}

// Gives the two largest units and drops the rest: 3661000 ms is 1 hour 1 minute, 90000 ms is 1
// minute 30 seconds. A second unit of zero is left out, and a negative length counts as 0 seconds.
std::wstring retroLengthText(std::int64_t ms) {
    const long long sec = static_cast<long long>(std::max<std::int64_t>(ms, 0) / 1000);
    char b[64];
    if (sec >= 3600) {
        if (sec / 60 % 60) std::snprintf(b, sizeof b, "%lld ч %lld мин", sec / 3600, sec / 60 % 60);
        else std::snprintf(b, sizeof b, "%lld ч", sec / 3600);
    } else if (sec >= 60) {
        if (sec % 60) std::snprintf(b, sizeof b, "%lld мин %lld с", sec / 60, sec % 60);
        else std::snprintf(b, sizeof b, "%lld мин", sec / 60);
    } else {
        std::snprintf(b, sizeof b, "%lld с", sec);
    }
    return toWide(b);
}

bool retroLengthIs(std::int64_t fromMs, std::int64_t toMs, int minutes) {
    return toMs - fromMs == static_cast<std::int64_t>(minutes) * 60000;
}

// Reads the hour from the two digits after the last "_" of the file name, so
// "BNF_BTCUSDT_10-2.rtr" gives 10. Several files of one hour fall together in the set.
std::set<std::int64_t> retroLocalHours(const std::vector<RetroRec>& index, const std::wstring& market,
                                       const std::wstring& symbol) {
    std::set<std::int64_t> out;
    for (const RetroRec& r : index) {
        if (r.market != market || r.symbol != symbol || r.day.size() < 10) continue;
        for (const std::wstring& f : r.files) {
            const std::size_t slash = f.find_last_of(L"\\/");
            const std::size_t name = slash == std::wstring::npos ? 0 : slash + 1;
            const std::size_t u = f.rfind(L'_');
            // The underscore must belong to the name and not to a folder, with two characters
            // after it.
            if (u == std::wstring::npos || u < name || u + 2 >= f.size() + 0 || u + 3 > f.size()) continue;
            const wchar_t a = f[u + 1], b = f[u + 2];
            if (a < L'0' || a > L'9' || b < L'0' || b > L'9') continue;
            const int hour = (a - L'0') * 10 + (b - L'0');
            if (hour > 23) continue;
            // Zero means that the day did not read, and such a file is left out.
            if (const std::int64_t ms = localHourMs(r.day, hour)) out.insert(ms);
        }
    }
    return out;
}

RetroCellLook retroCellLook(RetroTab tab, std::int64_t hourMs, std::int64_t nowMs, bool local, const RwHour* server) {
    // An hour that has not begun is dimmed on either tab, whatever is known of it.
    if (hourMs > nowMs) return {th::btn, 0.35f, false, false};
    if (tab == RetroTab::Server) {
        RetroCellLook look{th::btn, 1, local, false};
        if (server) {
            look.fill = th::accent;
            // 3240000 ms is 54 minutes: an hour with less recorded gets the weaker fill.
            look.opacity = server->recMs < 3240000 ? 0.28f : 0.55f;
        }
        return look;
    }
    if (local) return {th::green, 0.55f, false, false};
    return {th::btn, 1, false, server != nullptr};
}

// A deal without a closing time counts as open and reaches up to nowMs; one without an opening
// time is left out.
RetroSpans retroHourRanges(const std::vector<Deal>& deals, const std::string& key, std::int64_t nowMs) {
    RetroSpans out;
    for (const Deal& d : deals)
        if (d.key == key && d.openTime > 0) out.emplace_back(d.openTime, d.closeTime > 0 ? d.closeTime : nowMs);
    std::sort(out.begin(), out.end());
    return out;
}

// Finds the deal whose middle lies nearest to the middle of the given stretch and returns it with
// 5 minutes on either side. On a tie the earlier span wins. With no spans the outputs are left
// untouched.
bool retroAroundDeal(const RetroSpans& spans, std::int64_t fromMs, std::int64_t toMs, std::int64_t& outFrom,
                     std::int64_t& outTo) {
    if (spans.empty()) return false;
    const double middle = (static_cast<double>(fromMs) + static_cast<double>(toMs)) / 2;
    std::size_t best = 0;
    double bestGap = -1;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const double m = (static_cast<double>(spans[i].first) + static_cast<double>(spans[i].second)) / 2;
        const double gap = m > middle ? m - middle : middle - m;
        if (bestGap < 0 || gap < bestGap) {
            bestGap = gap;
            best = i;
        }
    }
    // To the nearest 20 seconds: 29999 gives 20000 and 30000 gives 40000.
    auto round20 = [](std::int64_t ms) { return (ms + 10000) / 20000 * 20000; };
    outFrom = round20(spans[best].first - 300000);
    outTo = round20(spans[best].second + 300000);
    return true;
}

// Counts a deal that touches the stretch even in part, and each hour that overlaps it. An empty or
// reversed stretch gives the default figures.
RetroPick retroPickFigures(std::int64_t fromMs, std::int64_t toMs, const std::set<std::int64_t>& local,
                           const std::map<std::int64_t, RwHour>& server, const RetroSpans& spans) {
    RetroPick p;
    if (fromMs >= toMs) return p;
    for (const auto& [open, close] : spans)
        if (open < toMs && close >= fromMs) ++p.deals;
    constexpr std::int64_t hour = 3600000;
    // Division cuts towards zero, so a negative time needs its own form to round down to the hour.
    const std::int64_t first = (fromMs >= 0 ? fromMs / hour : (fromMs - hour + 1) / hour) * hour - hour;
    for (std::int64_t h = first; h < toMs; h += hour) {
        if (h + hour <= fromMs) continue;
        const bool here = local.count(h) != 0;
        const auto s = server.find(h);
        if (s != server.end()) {
            if (here) ++p.here;
            else ++p.serverOnly;
            // Takes the share of the hour inside the stretch: 10:30 to 11:30 counts half the bytes
            // of each of the two hours. The size is added for hours that are here as well.
            const std::int64_t inside = std::min(h + hour, toMs) - std::max(h, fromMs);
            p.mb += static_cast<double>(s->second.bytes) * static_cast<double>(inside) / hour / 1048576.0;
        } else if (here) {
            ++p.here;
        }
    }
    return p;
}

// Minutes between the marks of the time axis; exactly 2 hours still gives 15, and exactly 6 hours
// gives 60.
int retroTickMinutes(std::int64_t spanMs) {
    if (spanMs <= 2 * 3600000) return 15;
    if (spanMs <= 6 * 3600000) return 60;
    return 180;
}
