/*
 * Fetches recorded hours, hour lists and symbol searches from the home server and leaves the
 * results in files and shared globals. The public starters move the work to detached threads,
 * whose bodies send their requests through callSrv. Both download bodies ask for the hour list,
 * stop or question a large total, then take the hours through getHour into a ".part" file and
 * through placeHour onto the final path. A busy flag is taken before its thread starts and cleared
 * by the body, or by the starter when no thread could be made. List and search results are built
 * locally and swapped in under rwMutex.
 */
#include "features/replay/retro_server.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/mono_clock.h"
#include "core/status_texts.h"
#include "core/thread_guard.h"
#include "features/replay/replay_pick.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_reader.h"
#include "features/replay/rtr_writer.h"
#include "homeserver/data_srv.h"
#include "ui/text_table.h"

// The hooks are read without a lock, also from the worker threads, so they must be installed
// before a worker starts and left alone while one runs.
RwHooks& rwHooks() {
    static RwHooks h;
    return h;
}

namespace {

constexpr std::int64_t listTimeoutMs = 30000;
constexpr std::int64_t getTimeoutMs = 120000;
constexpr std::int64_t findTimeoutMs = 15000;
constexpr char journalHead[] = "Ретроспектива с сервера: ";
constexpr char hourFailedText[] = "час не загружен — ";
constexpr char tooLargeText[] = "запись слишком большая";
constexpr char shortHourText[] = "сервер прислал не весь час";
constexpr char unreadableText[] = "сервер прислал не запись";
constexpr char diskText[] = "не удалось записать файл";

// Tries the hook first, then the installed link, and otherwise returns a failed reply, so callers
// treat a missing link like a failed call. The shared_ptr keeps the link alive until the call
// returns.
RelayLink::CallReply callSrv(const std::string& fn, const J& args, std::int64_t timeoutMs) {
    if (const auto& call = rwHooks().call) return call(fn, args, timeoutMs);
    if (const std::shared_ptr<RelayLink> link = relayLink()) return link->call(fn, args, timeoutMs);
    RelayLink::CallReply r;
    r.error = relayDownText;
    return r;
}

void journalError(const std::string& text) { appJournal.add(journalHead + text, true); }

void repaintAll() {
    if (const auto& f = rwHooks().invalidateAll) f();
}

bool askLarge(const std::string& sym, std::size_t hours, std::int64_t total) {
    const std::string text = "Запись " + sym + " — " + std::to_string(hours) + " ч, " + std::to_string(total >> 20) +
                             " МБ. Загрузить?";
    const auto& ask = rwHooks().ask;
    return ask && ask(toWide(text), L"Ретроспектива с сервера");
}

// Adds sizes the server sent without overflowing; a must not be negative. With both at
// 0x7fffffffffffff00 the room left is 255, so the sum stays at the maximum, still above the
// question's limit.
std::int64_t addCapped(std::int64_t a, std::int64_t b) {
    return b > std::numeric_limits<std::int64_t>::max() - a ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// The "rlist" arguments in the server's order.
J listArgs(const std::string& key, std::int64_t fromMs, std::int64_t toMs, bool detail) {
    J a;
    a.set("k", key).set("from", static_cast<long long>(fromMs)).set("to", static_cast<long long>(toMs));
    if (detail) a.set("detail", true);
    return a;
}

void progress(std::int64_t received, std::int64_t totalMb) {
    setRetroStatus(L"загрузка " + std::to_wstring(received >> 20) + L" / " + std::to_wstring(totalMb) + L" МБ");
}

// The time span of a recording file's blocks; false when it does not index
// or holds none.
bool blockSpan(const std::string& path, std::int64_t& first, std::int64_t& last) {
    RtrReader r;
    if (!rtrIndex(path, r) || r.blocks.empty()) return false;
    first = r.blocks.front().t0;
    last = r.blocks.back().t1;
    return true;
}

// One hour's chunks from offset 0 into `part`: a whole hour until the offset
// reaches its size, a partial one until a chunk shorter than asked.
struct HourGet {
    std::int64_t offset = 0;
    bool callFailed = false;
    bool writeFailed = false;
    std::string error;
};

// Closes the file it opened but leaves removing it to the caller. An empty reply is no error here:
// the caller tells a missing hour from a short one by the offset. The received count runs on
// across the hours of one download.
HourGet getHour(const std::string& key, std::int64_t hour, std::int64_t size, std::int64_t wanted, bool whole,
                std::int64_t fromMs, std::int64_t toMs, const std::string& part, std::int64_t& received,
                std::int64_t totalMb) {
    HourGet g;
    // Bounds a range whose chunks never come short: size 8388608 and wanted 1000 stop after two
    // full chunks of 4194304.
    const std::int64_t limit = std::max(size, wanted);
    std::FILE* f = fopenUtf8(part, "wb");
    if (!f) {
        g.writeFailed = true;
        g.error = diskText;
        return g;
    }
    for (;;) {
        J a;
        a.set("k", key).set("h", static_cast<long long>(hour)).set("off", static_cast<long long>(g.offset));
        a.set("n", static_cast<long long>(rwChunkBytes));
        if (!whole) a.set("from", static_cast<long long>(fromMs)).set("to", static_cast<long long>(toMs));
        const RelayLink::CallReply r = callSrv("rget", a, getTimeoutMs);
        if (!r.ok) {
            g.callFailed = true;
            g.error = r.error;
            break;
        }
        if (r.payload.empty()) break;
        if (std::fwrite(r.payload.data(), 1, r.payload.size(), f) != r.payload.size()) {
            g.writeFailed = true;
            g.error = diskText;
            break;
        }
        const auto n = static_cast<std::int64_t>(r.payload.size());
        g.offset += n;
        received = addCapped(received, n);
        progress(received, totalMb);
        // A partial hour is a cut of the whole file: no longer than it, or
        // than the bytes the list promised, whatever the server goes on sending.
        if (whole ? g.offset >= size : n < rwChunkBytes || g.offset >= limit) break;
    }
    // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write.
    // An error found earlier is kept as the cause.
    if (std::fclose(f) != 0 && !g.writeFailed && !g.callFailed) {
        g.writeFailed = true;
        g.error = diskText;
    }
    return g;
}

enum class Placed { Moved, Kept, Failed };

// The downloaded ".part" goes over the final path only when it reads as a
// recording with blocks, and not over a copy whose blocks span more.
Placed placeHour(const std::string& part, const std::string& path, std::string& error) {
    std::int64_t first = 0, last = 0;
    if (!blockSpan(part, first, last)) {
        rtrRemove(part);
        error = unreadableText;
        return Placed::Failed;
    }
    std::int64_t oldFirst = 0, oldLast = 0;
    // Lengths are compared, not the exact ends, and a tie goes to the new file. A copy spanning
    // 2970900 ms stays when the download spans 60900 ms.
    if (blockSpan(path, oldFirst, oldLast) && oldLast - oldFirst > last - first) {
        rtrRemove(part);
        return Placed::Kept;
    }
    if (!replaceFile(utf8Path(part), utf8Path(path))) {
        rtrRemove(part);
        return Placed::Failed;
    }
    return Placed::Moved;
}

// Returns false instead of throwing when the thread cannot be made, so the caller can clear its
// busy flag. Only the pointer in what is captured, so it must outlive the thread; the callers pass
// string literals.
template <class F>
bool startThread(const char* what, F&& body) {
    try {
        startDetached([what, body = std::forward<F>(body)]() mutable { runGuarded(what, body); });
        return true;
    } catch (...) {
        return false;
    }
}

// A number keeps its source text if it has one, else gets 17 significant digits, enough to give
// back the same double. Null, arrays and objects become an empty string.
std::string valueText(const J& v) {
    if (v.kind == J::strKind) return v.text;
    if (v.kind == J::numKind) {
        if (!v.text.empty()) return v.text;
        char b[32];
        std::snprintf(b, sizeof b, "%.17g", v.number);
        return b;
    }
    if (v.kind == J::boolKind) return v.flag ? "true" : "false";
    return {};
}

}  // namespace

// Checks the first four elements at most and ignores further ones; a non-integer among them
// rejects the entry and leaves out untouched. [H, 100] gives recMs 3600000 and wanted 100, so
// without a range size the hour counts in full.
bool rwEntry(const J& e, RwEntry& out) {
    if (e.kind != J::arrKind || e.size() < 2) return false;
    long long v[4] = {0, 0, rwHourMs, 0};
    const std::size_t n = std::min<std::size_t>(e.size(), 4);
    for (std::size_t i = 0; i < n; ++i) {
        const J& x = e.at(i);
        if (x.kind != J::numKind || !x.readInt64(v[i]).ok) return false;
    }
    out.hour = v[0];
    out.size = v[1];
    out.recMs = n > 2 ? v[2] : rwHourMs;
    out.wanted = n > 3 ? v[3] : v[1];
    return true;
}

// Also empty when the time conversion fails. The minutes are the fixed text :00, and tm_mon counts
// from 0, hence the added 1.
std::wstring retroAvailText() {
    const std::int64_t from = rwHooks().recFromMs ? rwHooks().recFromMs() : DataSrv::get().recFrom.load();
    if (from <= 0) return {};
    std::tm t{};
    if (!localFields(from / 1000, t)) return {};
    wchar_t when[32];
    std::swprintf(when, 32, L"%02d.%02d %02d:00", t.tm_mday, t.tm_mon + 1, t.tm_hour);
    return tr(L"доступно с ") + when;
}

namespace {
std::string nothingText(const std::string& sym) {
    std::string text = "у сервера нет записи " + sym + " за это время";
    const std::wstring avail = retroAvailText();
    if (!avail.empty()) text += " (" + toUtf8(avail) + ")";
    return text;
}
}  // namespace

// Expects rwBusy to be set already; every return path releases it through finish. One hour that
// arrives or is already there makes the run a success, even if others failed.
void rwFetchRun(const SymbolInfo& s, const std::string& key, std::int64_t fromMs, std::int64_t toMs, bool open,
                const RwDone& done) {
    const std::string& sym = s.symbol;
    auto finish = [&](bool ok, const std::string& text) {
        // Released before the callback so that the callback itself can start the next rwFetch.
        rwBusy.store(false);
        if (done) done(ok, text);
    };
    setRetroStatus(L"часы на сервере…");
    const RelayLink::CallReply list = callSrv("rlist", listArgs(key, fromMs, toMs, true), listTimeoutMs);
    if (!list.ok) {
        setRetroStatus(L"");
        journalError(list.error);
        finish(false, list.error);
        return;
    }
    struct Want {
        std::int64_t hour, size, bytes;
    };
    std::vector<Want> hours;
    std::int64_t total = 0;
    list.result.each([&](const std::string&, const J& e) {
        RwEntry x;
        // An hour with no bytes in the asked range is dropped, so a list of only [H, 100, 3600000,
        // 0] counts as nothing recorded.
        if (!rwEntry(e, x) || x.wanted < 1 || x.size < 0) return;
        hours.push_back({x.hour, x.size, x.wanted});
        total = addCapped(total, x.wanted);
    });
    if (hours.empty()) {
        const std::string text = nothingText(sym);
        setRetroStatus(L"");
        journalError(text);
        finish(false, text);
        return;
    }
    // A caller with a callback is refused at once, without the question. The limit itself passes:
    // 314572800 bytes go ahead, 314572801 need a Yes.
    if (total > rwAskAboveBytes && (done || !askLarge(sym, hours.size(), total))) {
        setRetroStatus(L"");
        finish(false, tooLargeText);
        return;
    }
    const std::int64_t totalMb = std::max<std::int64_t>(total >> 20, 1);
    std::int64_t received = 0;
    int downloaded = 0, present = 0;
    std::string lastError;
    for (const Want& h : hours) {
        // Clips the request to this hour; to is exclusive. Asking for H + 3000000 to H + 4200000
        // gives H + 3000000 to H + 3600000 in hour H and the rest in the next.
        std::int64_t from = std::max(h.hour, fromMs), to = std::min(toMs, h.hour + rwHourMs);
        const std::string path = rtrSrvPath(s, h.hour);
        bool whole;
        std::int64_t first = 0, last = 0;
        if (blockSpan(path, first, last)) {
            // A copy from H + 15000 to H + 3589900 serves the full hour: it starts no later than H
            // + 20000 and ends past H + 3580000.
            if (from + rwEdgeMs >= first && last >= to - rwEdgeMs) {
                ++present;
                continue;
            }
            // The new file replaces the copy, so a range is widened to take in what the copy
            // spans. With a copy of H + 600000 to H + 1200000, asking for H + 1200000 to H +
            // 1800000 sends H + 600000 to H + 1800000.
            if (h.hour < from || h.hour + rwHourMs - 1 >= to) {
                from = std::min(first, from);
                to = std::max(last, to);
            }
            // A range that comes within 20 s of both ends is sent as a whole hour: from at most H
            // + 20000 and to at least H + 3580000.
            whole = from <= h.hour + rwEdgeMs && to > h.hour + rwHourMs - rwEdgeMs - 1;
        } else {
            // With no copy there is no tolerance: the range must start at H or earlier and end at
            // H + 3600000 or later.
            whole = from <= h.hour && h.hour + rwHourMs - 1 < to;
        }
        const std::string part = path + ".part";
        const HourGet g = getHour(key, h.hour, h.size, h.bytes, whole, from, to, part, received, totalMb);
        // A failed call or write ends the run, as the next hour would need the same link and disk.
        // Hours placed before it stay and still count.
        if (g.callFailed || g.writeFailed) {
            rtrRemove(part);
            lastError = g.error;
            journalError(hourFailedText + g.error);
            break;
        }
        if (g.offset == 0) {   // nothing came for this hour
            // Opening the part file created it, so it is removed even though no byte came. The
            // later hours are still tried.
            rtrRemove(part);
            continue;
        }
        // Only a whole hour is held to its listed size; a range may have been widened after the
        // list was asked, so h.bytes need not match it. A short hour is reported below and the
        // loop goes on.
        std::string error = whole && g.offset < h.size ? shortHourText : "";
        if (!error.empty()) {
            rtrRemove(part);
        } else {
            const Placed p = placeHour(part, path, error);
            if (p == Placed::Moved) ++downloaded;
            if (p == Placed::Kept) ++present;
        }
        if (!error.empty()) {
            lastError = error;
            journalError(hourFailedText + error);
        }
    }
    setRetroStatus(L"");
    if (downloaded > 0) {
        appJournal.add(std::string(journalHead) + sym + " — загружено " + std::to_string(downloaded) + " ч (" +
                       std::to_string(received >> 20) + " МБ)");
    } else if (present > 0 && !open) {
        appJournal.add("Ретроспектива: этот отрезок уже на компьютере");
    }
    retroLastScanMs().store(0);
    if (open && downloaded + present > 0) {
        {
            std::lock_guard<std::mutex> lock(rwMutex);
            rwOpenReq.key = key;
            rwOpenReq.ms = fromMs;
        }
        // Raised after the key and time are stored, so a reader that sees the flag finds the new
        // values.
        rwOpenReq.flag.store(true);
    }
    const bool ok = downloaded + present > 0;
    repaintAll();   // before the callback, after which the caller may let go
    finish(ok, ok ? std::string() : hourFailedText + lastError);
}

// The exchange tests and claims rwBusy in one step, so two callers cannot both start. When this
// returns false the callback is not called, whether a download was running or no thread could be
// made.
bool rwFetch(const std::string& key, std::int64_t fromMs, std::int64_t toMs, bool open, RwDone done) {
    if (rwBusy.exchange(true)) {
        if (!done) journalError("уже идёт загрузка");
        return false;
    }
    const SymbolInfo s = symbolFromKey(key);
    if (!startThread("Ретроспектива с сервера",
                     [s, key, fromMs, toMs, open, done] { rwFetchRun(s, key, fromMs, toMs, open, done); })) {
        rwBusy.store(false);
        return false;
    }
    return true;
}

// Unlike rwFetchRun, takes complete hours only, does not look for a present copy before
// downloading, and stops at the first hour that fails in any way. rwBusy must be set already and
// is cleared on each return path.
void retroFromServerRun(const SymbolInfo& s, std::int64_t fromMs, std::int64_t toMs) {
    const std::string key = s.key();
    const std::string& sym = s.symbol;
    setRetroStatus(L"список часов…");
    const RelayLink::CallReply list = callSrv("rlist", listArgs(key, fromMs, toMs, false), listTimeoutMs);
    if (!list.ok) {
        setRetroStatus(L"");
        journalError(list.error);
        rwBusy.store(false);
        return;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> hours;
    std::int64_t total = 0;
    list.result.each([&](const std::string&, const J& e) {
        RwEntry x;
        if (!rwEntry(e, x)) return;
        hours.push_back({x.hour, x.size});
        if (x.size > 0) total = addCapped(total, x.size);
    });
    if (hours.empty()) {
        journalError(nothingText(sym));
        setRetroStatus(L"");
        rwBusy.store(false);
        return;
    }
    if (total > rwAskAboveBytes && !askLarge(sym, hours.size(), total)) {
        setRetroStatus(L"");
        rwBusy.store(false);
        return;
    }
    const std::int64_t totalMb = total >> 20;
    std::int64_t received = 0;
    int loaded = 0;
    for (const auto& [hour, size] : hours) {
        if (size < 1) continue;
        const std::string path = rtrSrvPath(s, hour);
        const std::string part = path + ".part";
        const HourGet g = getHour(key, hour, size, size, true, 0, 0, part, received, totalMb);
        std::string error = g.error;
        if (error.empty() && g.offset < size) error = g.offset == 0 ? std::string("пустой ответ") : shortHourText;
        if (error.empty()) {
            const Placed p = placeHour(part, path, error);
            if (p == Placed::Moved) ++loaded;
            // placeHour gives no text when the replacement fails, so the disk text is filled in
            // here.
            if (p == Placed::Failed && error.empty()) error = diskText;
        } else {
            rtrRemove(part);
        }
        if (!error.empty()) {
            journalError(hourFailedText + error);
            break;
        }
    }
    setRetroStatus(L"");
    if (loaded > 0) {
        appJournal.add(std::string(journalHead) + sym + " — " + std::to_string(loaded) +
                       " ч загружено (окно «Ретроспектива»)");
    }
    retroLastScanMs().store(0);
    rwBusy.store(false);
}

void retroFromServer(const SymbolInfo& s, std::int64_t fromMs, std::int64_t toMs) {
    if (!startThread("Ретроспектива с сервера", [s, fromMs, toMs] { retroFromServerRun(s, fromMs, toMs); })) {
        rwBusy.store(false);
    }
}

// A failed load is stored like a good one, with an empty map, the error and the time, so the same
// key is not asked again until the list goes stale. The swap keeps the lock short: the old map is
// freed after the unlock.
void rwHoursRun(const std::string& cacheKey, const std::string& key, std::int64_t fromMs, std::int64_t toMs) {
    const RelayLink::CallReply r = callSrv("rlist", listArgs(key, fromMs, toMs, true), listTimeoutMs);
    std::map<std::int64_t, RwHour> hours;
    if (r.ok) {
        r.result.each([&](const std::string&, const J& e) {
            RwEntry x;
            if (rwEntry(e, x)) hours[x.hour] = RwHour{x.size, x.recMs};
        });
    }
    {
        std::lock_guard<std::mutex> lock(rwMutex);
        rwHours.hours.swap(hours);
        rwHours.key = cacheKey;
        rwHours.loadMs = uptimeMs();
        rwHours.error = r.ok ? std::wstring() : toWide(r.error);
    }
    repaintAll();
    rwHoursBusy.store(false);
}

// True means rwHoursBusy is now claimed, so the caller must go on to rwHoursLoad or clear it. A
// list loaded at 1000 is fresh at 60999 and stale at 61000.
bool rwHoursWanted(const std::string& cacheKey, std::int64_t nowMs) {
    {
        std::lock_guard<std::mutex> lock(rwMutex);
        if (rwHours.key == cacheKey && nowMs - rwHours.loadMs <= rwHoursFreshMs) return false;
    }
    return !rwHoursBusy.exchange(true);
}

void rwHoursLoad(const std::string& cacheKey, const std::string& key, std::int64_t fromMs, std::int64_t toMs) {
    if (!startThread("Ретроспектива: часы сервера",
                     [cacheKey, key, fromMs, toMs] { rwHoursRun(cacheKey, key, fromMs, toMs); })) {
        rwHoursBusy.store(false);
    }
}

// Stores the outcome under searchKey even when the call failed, so rwFind does not send the same
// search again. Rows that are not arrays are dropped.
void rwFindRun(const std::wstring& searchKey, const std::string& text, const std::string& filter, int kind) {
    J a;
    a.set("q", text).set("ex", filter).set("kind", kind);
    const RelayLink::CallReply r = callSrv("rfind", a, findTimeoutMs);
    std::vector<RwFoundRow> rows;
    if (r.ok) {
        r.result.each([&](const std::string&, const J& row) {
            if (row.kind != J::arrKind) return;
            rows.push_back({valueText(row.at(0)), valueText(row.at(1)), valueText(row.at(2))});
        });
    }
    {
        std::lock_guard<std::mutex> lock(rwMutex);
        rwFound.rows.swap(rows);
        rwFound.key = searchKey;
        rwFound.error = r.ok ? std::wstring() : toWide(r.error);
    }
    repaintAll();
    rwFindBusy.store(false);
}

// While another search runs the request is dropped, not queued, so the caller has to ask again
// later. Only the last finished search is remembered, so going back to an earlier text sends it
// again.
void rwFind(const std::wstring& text, const std::wstring& filter, int kind) {
    const std::wstring searchKey = text + L"|" + filter + L"|" + std::to_wstring(kind);
    {
        std::lock_guard<std::mutex> lock(rwMutex);
        if (rwFound.key == searchKey) return;
    }
    if (rwFindBusy.exchange(true)) return;
    const std::string q = toUtf8(text), ex = toUtf8(filter);
    if (!startThread("Ретроспектива: поиск", [searchKey, q, ex, kind] { rwFindRun(searchKey, q, ex, kind); })) {
        rwFindBusy.store(false);
    }
}
