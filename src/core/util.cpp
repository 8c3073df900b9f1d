#include "core/util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <istream>
#include <locale>

#include "accounts/conns.h"
#include "app/ui_wake.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/symbols.h"
#include "core/util_os.h"
#include "features/algos/algo_cfg.h"
#include "features/algos/algo_restore.h"
#include "features/telegram/tg_notices.h"

void NoticeQueue::add(std::string_view text, int64_t nowMs) {
    std::string t(text);
    auto it = lastQueued.find(t);
    if (it != lastQueued.end() && nowMs - it->second < repeatMs) return;
    lastQueued[t] = nowMs;
    if (lastQueued.size() > pruneAbove) {
        for (auto i = lastQueued.begin(); i != lastQueued.end();)
            i = nowMs - i->second > repeatMs ? lastQueued.erase(i) : std::next(i);
    }
    // A full list drops the text, but the stamp above still holds it back
    // for five minutes: a burst of one notice is not sent late.
    if (texts.size() < maxTexts) texts.push_back(std::move(t));
    if (firstTick == 0) firstTick = nowMs;
}

NoticeQueue& noticeQueue() {
    static NoticeQueue q;
    return q;
}

void notifyOnce(std::string_view text) { noticeQueue().add(text, uptimeMs()); }

std::wstring fileTimeText(int64_t msSince1970) {
    if (msSince1970 == 0) return L"\u2014";
    std::time_t secs = static_cast<std::time_t>(msSince1970 / 1000);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &secs) != 0) return L"\u2014";
#else
    if (!localtime_r(&secs, &tm)) return L"\u2014";
#endif
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min);
    return std::wstring(buf, buf + std::char_traits<char>::length(buf));
}

std::string utf8Cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t n = limit;
    // text[n] is the first byte left out; back up until it starts a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

std::string computerName() { return toUtf8(utilos::computerName()); }

std::string upper(std::wstring_view text) {
    std::string s = toUtf8(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::wstring volText(double v) {
    if (v < 1000) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return std::wstring(buf, buf + std::char_traits<char>::length(buf));
    }
    return shortNum(v);
}

std::wstring keyMarketW(std::string_view key) {
    const auto colon = key.find(':');
    return toWide(colon == std::string_view::npos ? key : key.substr(0, colon));
}

std::wstring keySymbolW(std::string_view key) {
    const auto colon = key.find(':');
    return toWide(fileSafe(colon == std::string_view::npos ? key : key.substr(colon + 1)));
}

std::string marketNameU8(Exch e) { return toUtf8(marketName(e)); }

std::string numStr(double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.8f", v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

void wakeUi() {
    tickRequest.exchange(1);
    if (const uint32_t tid = uiThreadId.load()) utilos::postNull(tid);
}

bool inMarketFilter(const SymbolInfo& s, Exch chosenMarket, std::wstring_view filter) {
    const auto conn = std::find_if(connsList.begin(), connsList.end(),
                                   [&](const ConnEntry& c) { return c.market == s.market && c.on; });
    if (conn == connsList.end()) return false;
    if (chosenMarket >= 0) return chosenMarket == s.market;
    if (filter.empty()) return true;
    const std::string want = upper(filter);
    if (upper(marketName(s.market)).find(want) != std::string::npos) return true;
    if (s.market < 0 || s.market >= marketCount) return false;
    return upper(marketTable[s.market].name).find(want) != std::string::npos;
}

float segDist(float qx, float qy, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    float t = 0;
    if (len2 > 0) t = std::clamp(((qx - ax) * dx + (qy - ay) * dy) / len2, 0.0f, 1.0f);
    const float px = qx - (ax + t * dx), py = qy - (ay + t * dy);
    return std::sqrt(px * px + py * py);
}

void drawingPoints(const DrawingAnchors& d, const DrawingView& v, float outX[3], float outY[3]) {
    for (int i = 0; i < 3; ++i) {
        outY[i] = static_cast<float>(v.top - 3 - v.rowHeight * 0.5 -
                                     ((static_cast<double>(v.topLevel) - d.price[i]) / static_cast<double>(v.levelStep)) *
                                         v.rowHeight);
        outX[i] = static_cast<float>(((v.leftTime - d.time[i]) / (v.leftTime - v.rightTime)) * (v.rightX - v.leftX) +
                                     v.leftX);
    }
}

void restoreReply(RestoreBox* box, int result, void* pointer) {
    // The UI thread polls `done`: it must be the last store.
    box->result.exchange(result);
    box->pointer.exchange(reinterpret_cast<uint64_t>(pointer));
    box->done.exchange(1);
}

namespace {
bool readD(std::istream& in, double& v) {
    double x;
    if (!(in >> x)) return false;
    v = x;
    return true;
}
bool readI(std::istream& in, int32_t& v) {
    int32_t x;
    if (!(in >> x)) return false;
    v = x;
    return true;
}
bool readF(std::istream& in, uint8_t& v) {
    int x;
    if (!(in >> x)) return false;
    v = x != 0 ? 1 : 0;
    return true;
}
}  // namespace

bool readAlgoCfg(std::istream& in, AlgoCfg& c) {
    // Settings files are "C"-locale text whatever the stream was given.
    const std::locale old = in.imbue(std::locale::classic());
    struct Restore {
        std::istream& in;
        const std::locale& loc;
        ~Restore() { in.imbue(loc); }
    } restore{in, old};

    if (!(readD(in, c.densityUsd) && readD(in, c.v2) && readF(in, c.f3) && readD(in, c.v4) &&
          readI(in, c.offsetTicks) && readF(in, c.f6) && readF(in, c.f7) && readF(in, c.f8) &&
          readI(in, c.reactDelayMs) && readF(in, c.f10)))
        return false;

    // Values 11 to 20, then the pairs once value 20 is there: as far as the
    // text goes (older files end early); a failed read fails every later one.
    const bool got20 = readF(in, c.f11) && readI(in, c.i12) && readI(in, c.i13) && readD(in, c.v14) &&
                       readF(in, c.f15) && readI(in, c.i16) && readI(in, c.i17) && readI(in, c.i18) &&
                       readD(in, c.v19) && readI(in, c.i20);
    if (got20)
        for (int i = 0; i < 6 && readD(in, c.levelA[i]) && readD(in, c.levelB[i]); ++i) {
        }

    if (!readD(in, c.v33)) c.v33 = 0;
    double v34 = 0, v35 = 0, v36 = 0;
    if (readD(in, v34) && readD(in, v35) && readD(in, v36)) {
        c.v34 = v34;
        c.v35 = v35;
        c.v36 = v36;
    } else {
        c.v34 = 5.0;
        c.v35 = 5000.0;
        c.v36 = 20;
    }
    if (!readF(in, c.f37)) c.f37 = 1;
    if (!readF(in, c.fastMoves)) c.fastMoves = 0;

    c.v34 = std::max(c.v34, 1.1);
    c.v35 = std::max(c.v35, 0.0);
    c.v36 = std::max(c.v36, 0.0);
    c.v33 = std::max(c.v33, 0.0);
    c.i16 = std::clamp(c.i16, 0, 4);
    c.i18 = std::clamp(c.i18, 1, 6);
    if (!c.f3) {
        c.f3 = 1;
        c.v4 = 0.5;
    }
    c.v2 = 0;
    return true;
}
