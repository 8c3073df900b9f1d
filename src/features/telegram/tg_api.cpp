/*
 * Delivers Bot API requests over a direct connection or proxies, and keeps the queue they wait in.
 * Pushing threads append under the queue's lock; the sender loop copies the front request, sends
 * it without that lock and removes it by its sequence number once the outcome is final, so order
 * survives retries. Each request works on its own copy of the route list, which tgRebuildRoutes
 * swaps under tgClientMutex. The route that last answered is shared through an atomic and is tried
 * first next time.
 */
#include "features/telegram/tg_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/texts.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_state.h"
#include "net/bot_api.h"
#include "settings/tg_bot_state.h"
#include "ui/shared_geometry.h"

std::vector<TgRoute> tgRoutes;
std::atomic<int32_t> tgLastRoute{-3};

namespace {

// Milliseconds. The long pair, 15 minutes to send and 5 to receive, serves uploads read from a
// path; other queued requests use the short pair.
constexpr int slowSendMs = 900000, slowReceiveMs = 300000;
constexpr int sendMs = 60000, receiveMs = 30000;

// A transport set in tgHooks takes the place of the network for every route.
BotApiReply exchange(const TgRoute& r, const BotApiCall& call) {
    return tgHooks.transport ? tgHooks.transport(r.direct, r.route, call) : botApiExchange(r.direct, r.route, call);
}

// A proxy route without an address ("", ":port", "host:0") cannot carry a request.
bool usable(const ProxyPick& p) {
    if (p.proxy.empty() || p.proxy.front() == L':') return false;
    // The last colon separates the port, so colons inside the host do no harm. "host", "host:" and
    // "host:0" are all refused.
    const std::size_t colon = p.proxy.rfind(L':');
    return colon != std::wstring::npos && p.proxy.substr(colon + 1) != L"0" && colon + 1 < p.proxy.size();
}

// Takes the sent request off the front, unless the bound dropped it meanwhile.
void removeSent(uint64_t seq) {
    TgRequestQueue& q = tgRequestQueue();
    std::lock_guard<std::mutex> lk(q.mu);
    if (!q.items.empty() && q.items.front().seq == seq) q.items.pop_front();
}

void dropAll() {
    TgRequestQueue& q = tgRequestQueue();
    std::lock_guard<std::mutex> lk(q.mu);
    q.items.clear();
}

// At most limit + 1 bytes of the file: enough to tell that it is too large.
std::string readUpTo(const std::string& utf8Path, std::size_t limit) {
    std::string out;
    std::FILE* f = openFile(toWide(utf8Path), "rb");
    if (!f) return out;
    char buf[1 << 16];
    while (out.size() <= limit) {
        // Inside the loop out.size() is at most limit, so at least one byte is asked for, and the
        // result never grows past limit + 1.
        const std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
        const std::size_t got = std::fread(buf, 1, want, f);
        if (got == 0) break;
        out.append(buf, got);
    }
    std::fclose(f);
    return out;
}

// Relies on chat_id being the first form field, as tgUpload writes it. Without fields or a number
// the result is 0, which tgSendMessage ignores.
int64_t chatOf(const TgRequest& r) {
    if (r.fields.empty()) return 0;
    return std::strtoll(r.fields.front().second.c_str(), nullptr, 10);
}

}  // namespace

TgRequestQueue& tgRequestQueue() {
    static TgRequestQueue* q = new TgRequestQueue();   // the sender thread uses it to the process end
    return *q;
}

TgAnswer tgRequest(const std::string& token, const std::string& method, const std::string& body,
                   const std::string& contentType, int sendTimeoutMs, int receiveTimeoutMs) {
    std::vector<TgRoute> routes;
    {
        // Copied so that the lock is not held during network calls, which can take minutes and
        // would block a rebuild of the routes.
        std::lock_guard<std::mutex> lk(tgClientMutex);
        routes = tgRoutes;
    }
    if (routes.empty()) routes.push_back(TgRoute{});
    const int32_t last = tgLastRoute.load();
    // Moves the route that answered last to the front and keeps the order of the others: rows -1,
    // 0, 1 with last 1 become 1, -1, 0. The starting value -3 matches no row, so nothing moves.
    std::stable_partition(routes.begin(), routes.end(), [last](const TgRoute& r) { return r.row == last; });
    BotApiCall call;
    call.path = "/bot" + token + "/" + method;
    call.body = body;
    call.contentType = contentType;
    call.sendMs = sendTimeoutMs;
    call.receiveMs = receiveTimeoutMs;
    TgAnswer answer;
    for (const TgRoute& r : routes) {
        BotApiReply reply = exchange(r, call);
        // Only a missing HTTP answer leads to the next route. An error status such as 400 still
        // proves that the route works, and it ends the search.
        if (reply.status <= 0) continue;
        // The exchange returns the previous row in one atomic step, so a change is logged once
        // even when two threads switch to the same route together.
        if (tgLastRoute.exchange(r.row) != r.row)
            DayLog::write("Telegram-бот: связь " + toUtf8(routeLabelW(r.direct, r.route)), false);
        answer.body = std::move(reply.body);
        answer.status = reply.status;
        break;
    }
    // The path contains the token, and every route needs it, so it is wiped only after the loop.
    tgWipe(call.path);
    return answer;
}

std::vector<TgRoute> tgRouteList(int32_t setting, int32_t rows) {
    std::vector<TgRoute> out;
    if (setting == -1 || setting == -2 || setting >= rows) out.push_back(TgRoute{});
    for (int32_t i = 0; i < rows; ++i) {
        // Setting -2 lets every row through, and -1 matches none because i starts at 0.
        if (setting != i && setting != -2) continue;
        TgRoute r;
        r.direct = false;
        r.route = routeOfProxy(i);
        // The row is the index in the proxy list, not the position in the result, which differs as
        // soon as a row is skipped.
        r.row = i;
        if (usable(r.route)) out.push_back(std::move(r));
    }
    return out;
}

void tgRebuildRoutes() {
    int32_t rows = 0;
    {
        // This lock is released before tgClientMutex is taken, so the two are never held together
        // here.
        std::lock_guard<std::mutex> lk(proxyListMutex);
        rows = static_cast<int32_t>(proxyList.size());
    }
    std::vector<TgRoute> fresh = tgRouteList(tgState.route, rows);
    std::lock_guard<std::mutex> lk(tgClientMutex);
    // The old list ends up in fresh, which is destroyed after the lock is released because it was
    // declared before it.
    tgRoutes.swap(fresh);
}

std::wstring tgRoutesText(const std::vector<TgRoute>& routes) {
    // More than one route arises only from setting -2, where the first is direct, so three routes
    // mean two proxies.
    if (routes.size() > 1) return L"напрямую и через " + std::to_wstring(routes.size() - 1) + L" прокси";
    if (routes.empty() || routes.front().direct) return L"напрямую";
    return routeLabelW(false, routes.front().route);
}

std::wstring tgLastRouteText() {
    const int32_t last = tgLastRoute.load();
    std::lock_guard<std::mutex> lk(tgClientMutex);
    for (const TgRoute& r : tgRoutes)
        if (r.row == last) return routeLabelW(r.direct, r.route);
    return L"напрямую";
}

void tgPushRequest(TgRequest r) {
    if (!tgActive.load()) return;
    TgRequestQueue& q = tgRequestQueue();
    {
        std::lock_guard<std::mutex> lk(q.mu);
        while (q.items.size() > tgQueueKeep) q.items.pop_front();
        // Numbered under the same lock as the append, so sequence numbers rise from front to back.
        r.seq = q.nextSeq++;
        q.items.push_back(std::move(r));
    }
    // Notified after the unlock, so the woken sender does not run straight into a held mutex.
    q.cv.notify_all();
}

void tgPush(const std::string& method, const J& params) {
    TgRequest r;
    r.method = method;
    r.body = params.dump();
    r.contentType = "application/json";
    tgPushRequest(std::move(r));
}

void tgSendMessage(int64_t chat, const std::string& text, const J& markup) {
    if (chat == 0) return;
    // The text is sent as HTML, so callers must escape plain text they put in. The cut leaves 3990
    // bytes plus 3 for the ellipsis, 3993 in all.
    J o = J::object({{"chat_id", J(static_cast<long long>(chat))},
                     {"text", text.size() > tgTextMaxBytes ? utf8Cut(text, tgTextCutBytes) + "…" : text},
                     {"parse_mode", "HTML"},
                     {"disable_web_page_preview", true}});
    if (!markup.isNull()) o.set("reply_markup", markup);
    tgPush("sendMessage", o);
}

void tgUpload(int64_t chat, const std::string& method, const std::string& field, const std::string& fileName,
              const std::string& fileType, std::string bytes, const std::string& path, const std::string& caption) {
    TgRequest r;
    r.method = method;
    r.fileField = field;
    r.fileName = fileName;
    r.fileType = fileType;
    r.body = std::move(bytes);
    r.filePath = path;
    r.slow = !path.empty();
    // chat_id must stay first, because chatOf reads the first field.
    r.fields = {{"chat_id", std::to_string(chat)}, {"caption", caption}, {"parse_mode", "HTML"}};
    tgPushRequest(std::move(r));
}

std::string tgMultipart(const TgRequest& r, const std::string& file, const std::string& boundary) {
    std::string b;
    b.reserve(file.size() + 512);
    for (const auto& [name, value] : r.fields) {
        b += "--" + boundary + "\r\n";
        b += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        b += value + "\r\n";
    }
    b += "--" + boundary + "\r\n";
    b += "Content-Disposition: form-data; name=\"" + r.fileField + "\"; filename=\"" + r.fileName + "\"\r\n";
    b += "Content-Type: " + r.fileType + "\r\n\r\n";
    b += file;
    // The line break before the closing boundary belongs to the delimiter, not to the file; the
    // two dashes after it end the body.
    b += "\r\n--" + boundary + "--\r\n";
    return b;
}

bool tgSendOnce(TgSender& s, int64_t waitMs) {
    TgRequestQueue& q = tgRequestQueue();
    TgRequest r;
    {
        std::unique_lock<std::mutex> lk(q.mu);
        // The predicate guards against spurious wake-ups. With waitMs 0 the queue is only looked
        // at.
        if (q.items.empty() && waitMs > 0)
            q.cv.wait_for(lk, std::chrono::milliseconds(waitMs), [&q] { return !q.items.empty(); });
        if (q.items.empty()) return false;
        // Checked again here because the bot may have been switched off after the push.
        if (!tgActive.load()) {
            q.items.clear();
            return true;
        }
        // A copy, not a move: the original stays at the front for a retry while the lock is free
        // during the send.
        r = q.items.front();
    }
    std::string token = tgToken();
    if (token.empty()) {
        dropAll();
        return true;
    }
    std::string body, contentType = r.contentType;
    if (!r.fileField.empty()) {
        std::string file = r.filePath.empty() ? std::move(r.body) : readUpTo(r.filePath, tgUploadMaxBytes);
        // readUpTo stops one byte past the limit, which is enough for this test. A retry could not
        // succeed, so the request is removed and the chat gets a notice instead.
        if (file.size() > tgUploadMaxBytes) {
            tgWipe(token);
            removeSent(r.seq);
            tgSendMessage(chatOf(r), "Файл больше 50 МБ — Telegram не примет его от бота. Он сохранён на компьютере: " +
                                         htmlEscape(r.filePath));
            return true;
        }
        // Random numbers make it very unlikely that the boundary occurs in the file, which is not
        // searched for it.
        const uint32_t first = tgRandom(), second = tgRandom();
        const std::string boundary = "----vtl" + std::to_string(first) + std::to_string(second);
        body = tgMultipart(r, file, boundary);
        contentType = "multipart/form-data; boundary=" + boundary;
    } else {
        body = std::move(r.body);
    }
    const TgAnswer a = tgRequest(token, r.method, body, contentType, r.slow ? slowSendMs : sendMs,
                                 r.slow ? slowReceiveMs : receiveMs);
    tgWipe(token);
    // Any HTTP answer except 429 is final, errors included, so a refused request cannot hold up
    // those behind it.
    if (a.status > 0 && a.status != 429) {
        removeSent(r.seq);
        s.attempts = 0;
        if (a.status != 200) {
            const J reply = J::parse(a.body);
            DayLog::write("Telegram-бот: " + r.method + " не принят — HTTP " + std::to_string(a.status) + " " +
                              flatLine(reply.get("description").str()),
                          true);
        }
    } else if (a.status == 429) {
        s.attempts = 0;
        const J reply = J::parse(a.body);
        const J& after = reply.get("parameters").get("retry_after");
        // A missing or non-numeric value counts as 3 seconds. A wait of 120 is held to 60 seconds;
        // the request is still at the front and goes out again in the next round.
        const double seconds = after.isNull() ? 3 : after.num(3);
        const double ms = std::clamp(seconds * 1000, 1000.0, 60000.0);
        tgSleepMs(static_cast<int64_t>(ms));
    } else if (++s.attempts >= tgGiveUpAttempts) {
        removeSent(r.seq);
        s.attempts = 0;
        DayLog::write("Telegram-бот: " + r.method + " не доставлен за 15 мин — пропущен", true);
    } else {
        // Pauses grow from 2 to 30 seconds over 15 failures and then stay at 30. Before the 40th
        // failure gives up they add up to 240 + 24 * 30 = 960 seconds, besides the time spent in
        // the requests.
        tgSleepMs(s.attempts <= 15 ? int64_t(s.attempts) * 2000 : 30000);
    }
    return true;
}

void tgSendLoop() {
    // Kept outside the loop, since the count of failures must carry over from round to round.
    TgSender s;
    for (;;) {
        try {
            tgSendOnce(s, 5000);
        } catch (const std::exception& e) {
            DayLog::write(std::string("Telegram-бот: отправка: ") + e.what(), true);
            // An exception must not end the thread. The pause keeps a request that fails this way
            // each time from spinning the loop.
            tgSleepMs(1000);
        } catch (...) {
            DayLog::write("Telegram-бот: отправка: неизвестная ошибка", true);
            tgSleepMs(1000);
        }
    }
}
