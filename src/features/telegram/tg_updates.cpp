/*
 * Runs the bot's work on every tick in a fixed order: changes of activity, routes, queued updates,
 * worker results, then notices and reports for the linked chat. The two queues filled elsewhere
 * are swapped out under their mutexes and handled with the lock released. Linking sets
 * tgState.chat, which then decides whose messages count as commands and where notices go; while it
 * is zero, the tick ends before the notices. The journal positions move forward even when nothing
 * may be sent. Journal and fill notices meet in the notice queue and leave together as one
 * message.
 */
#include "features/telegram/tg_updates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "accounts/acc.h"
#include "core/computer_name.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/status_texts.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/json.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "core/texts.h"
#include "features/replay/retro_store.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_beat.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_keyboards.h"
#include "features/telegram/tg_notices.h"
#include "features/telegram/tg_poll.h"
#include "features/telegram/tg_retro.h"
#include "features/telegram/tg_state.h"
#include "ladder/order_route.h"
#include "settings/tg_bot_state.h"
#include "ui/panel_formulas.h"
#include "ui/shared_geometry.h"

std::mutex tgEventMutex;
TgBadCodes tgBadCodes;
TgPendingReport tgPendingReport;

namespace {

// The step's own memory between ticks.
struct StepState {
    bool journalSeen = false;     // the journal position is set
    uint32_t journalPos = 0;      // the journal's change count looked at so far
    bool routesBuilt = false;
    int64_t routesAtMs = 0;
    bool fillsSeen = false;       // the journal's fill count is set
    uint32_t fillsPos = 0;        // the fill count when the fills were last taken
};
StepState step;

// The fill keys noted since the last look. The journal's lock is taken only
// when its fill count moved: a fill noted after the count was read moves it
// again, so none is missed.
std::vector<std::string> newFills() {
    const uint32_t count = appJournal.fills.load();
    if (step.fillsSeen && count == step.fillsPos) return {};
    step.fillsSeen = true;
    // The stored count is the one read before the take. A fill noted in between is taken now and
    // at worst causes one more look on the next tick.
    step.fillsPos = count;
    return appJournal.takeFills();
}

// Empties a list handled in place however the handling ends.
template <class L>
struct Emptied {
    L& list;
    // Runs on an exception too. An item left in the static list would go back into the shared
    // queue with the next swap and be handled a second time.
    ~Emptied() { list.clear(); }
};

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

int64_t idOf(const J& v) { return v.asInt64(0); }

// Telegram's user name or first name as one word of the state file and the
// log: blanks and control characters become "_".
std::string shownName(const J& from) {
    const std::string username = from.get("username").str();
    std::string user = username.empty() ? from.get("first_name").str() : "@" + username;
    for (char& c : user) {
        // The cast matters where char is signed: bytes of UTF-8 letters would be negative and
        // count as control characters. With it "Иван\nПетров\t2" becomes "Иван_Петров_2".
        const auto b = static_cast<unsigned char>(c);
        if (b <= ' ' || b == 0x7F) c = '_';
    }
    return user;
}

// Reached only while a code is live and the sender is not the linked user, so a right code from
// somebody else replaces the present link.
void linkAttempt(const J& m, int64_t from, int64_t inChat, const std::string& text) {
    // Digits are compared as text, not as a number: "код 0 1-2 345!" matches the code "012345",
    // while "12345" does not.
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits == tgLinkCode) {
        const std::string user = shownName(m.get("from"));
        // In a private chat Telegram's chat id equals the user's id, so this one number serves
        // both to recognise the sender and to address later messages.
        tgState.chat = from;
        tgState.user = user;
        // A code links once. It is cleared before the answers, so later updates of the same batch
        // find none.
        tgLinkCode.clear();
        tgSave();
        DayLog::write("Telegram-бот: привязан к " + user + " (id " + std::to_string(from) + ")", false);
        appJournal.add("Telegram-бот привязан к " + user, false, false, {});
        const std::string pc = computerName();
        tgSendMessage(inChat, "✅ Привязано к Вартену" + (pc.empty() ? std::string() : " (" + htmlEscape(pc) + ")") +
                                  ". Бот отвечает только вам.");
        tgHelp(inChat);
        if (tgHooks.invalidateAll) tgHooks.invalidateAll();
        return;
    }
    // The count belongs to the code stored beside it. Another code starts at 1, because the
    // present attempt is already wrong. All senders share the count.
    if (tgBadCodes.code != tgLinkCode) {
        tgBadCodes.code = tgLinkCode;
        tgBadCodes.count = 1;
    } else {
        ++tgBadCodes.count;
    }
    // Tested before the answer is sent: wrong codes one to nine are answered, the tenth ends the
    // code without a reply to its sender.
    if (tgBadCodes.count >= tgBadCodesMax) {
        tgLinkCode.clear();
        DayLog::write("Telegram-бот: 10 неверных кодов привязки — код сброшен", true);
        appJournal.add("Telegram-бот: 10 неверных кодов привязки — получите новый код", true, false, {});
        return;
    }
    tgSendMessage(inChat, "Неверный код. Код — в программе: Настройки → Программа → Telegram-бот → «Получить код».");
}

void oneUpdate(const J& u, int64_t now) {
    // Read anew for each update, so a message that links its sender already counts for the next
    // update of the same batch.
    const int64_t chat = tgState.chat;
    const J& query = u.get("callback_query");
    if (!query.isNull()) {
        // Always answered, so that the button stops spinning; only the linked
        // user in the linked chat reaches the handler.
        tgPush("answerCallbackQuery", J::object({{"callback_query_id", query.get("id")}}));
        const J& message = query.get("message");
        if (chat != 0 && idOf(query.get("from").get("id")) == chat && idOf(message.get("chat").get("id")) == chat &&
            tgHooks.tgCallback)
            tgHooks.tgCallback(chat, idOf(message.get("message_id")), query.get("data").str());
        return;
    }
    const J& m = u.get("message");
    if (m.isNull()) return;
    const J& from = m.get("from");
    const J& inChat = m.get("chat");
    // Dropped before the code is looked at, so a right code typed in a group or sent by a bot does
    // not link.
    if (inChat.get("type").str() != "private" || from.get("is_bot").truthy()) return;
    const int64_t sender = idOf(from.get("id"));
    const std::string text = m.get("text").str();
    if (chat != 0 && sender == chat) {
        if (!text.empty() && tgHooks.tgCommand) tgHooks.tgCommand(idOf(inChat.get("id")), idOf(m.get("message_id")), text);
        return;
    }
    if (tgLinkCodeLive(now)) linkAttempt(m, sender, idOf(inChat.get("id")), text);
}

// A key with the replay suffix ("#R" and the replay's number) names the
// replayed instrument.
SymbolInfo instrumentOf(const std::string& key, bool& known) {
    const std::size_t mark = key.find("#R");
    SymbolInfo s = symbolByKey(mark == std::string::npos ? key : key.substr(0, mark));
    known = !s.base.empty();
    // The number starts two characters after the mark. strtol gives 0 when no digits follow, and
    // max lifts that to 1: "#R3" gives 3, "#R" gives 1.
    if (mark != std::string::npos) s.replay = std::max(1, static_cast<int>(std::strtol(key.c_str() + mark + 2, nullptr, 10)));
    return s;
}

void oneEvent(const TgEvent& e) {
    if (e.kind != 1) return;
    const int64_t chat = tgState.chat;
    bool known = false;
    const SymbolInfo s = instrumentOf(e.key, known);
    // Messages carry HTML, so the name is escaped; an unknown instrument is shown by its raw key.
    const std::string label = htmlEscape(known ? symbolText(s) : e.key);
    if (!e.ok) {
        tgSendMessage(chat, "Ретро " + label + ": " + htmlEscape(e.text));
        return;
    }
    // Must come before the search, since the recording has only just been downloaded.
    retroIndexRefresh();
    const std::wstring market = keyMarketW(e.key), symbol = keySymbolW(e.key);
    // The recording is looked up by the day its segment starts, also when the segment runs past
    // midnight.
    const std::wstring day = isoDateAt(e.startMs / 1000, false);
    // Points into the index, which must not be refreshed before the hook below has used it.
    const RetroRec* found = nullptr;
    for (const RetroRec& r : retroIndex())
        if (r.market == market && r.symbol == symbol && r.day == day) {
            found = &r;
            break;
        }
    if (!found) {
        tgSendMessage(chat, "Ретро " + label + ": запись загружена, но не найдена на компьютере.");
        return;
    }
    const std::string caption =
        "<b>" + label + "</b> · " + shortDateTime(e.startMs) + "–" + hmText(e.endMs, false);
    if (tgHooks.retroVideo && !tgHooks.retroVideo(*found, e.startMs, e.endMs, chat, caption))
        tgSendVideo(chat, L"", false, "уже делается другое видео", caption);
}

// Nothing from a time without an active, linked bot is sent later.
void forgetTheJournal() {
    // Both positions move to the present, and the fill keys are taken and dropped. Otherwise the
    // first linked tick would send them.
    step.journalPos = appJournal.changes.load();
    step.journalSeen = true;
    newFills();
}

void pendingReport(int64_t now) {
    TgPendingReport& p = tgPendingReport;
    if (!p.pending) return;
    const TgPnlReads reads = tgHooks.pnlReads ? tgHooks.pnlReads() : TgPnlReads{};
    // Asked at 3 finished reads, the report waits while a read runs or the count is still 3. With
    // the count at 4 and none running, 1.5 s since the request are enough; otherwise it goes after
    // 25 s with what is there.
    const bool waiting = reads.running || reads.done == p.readsDone;
    if (now - p.askedMs <= (waiting ? 25000 : 1500)) return;
    // Copied and reset before the hooks run, so that a new request made inside a hook is not wiped
    // out.
    const TgPendingReport due = p;
    p = TgPendingReport{};
    if (due.daily) {
        if (tgHooks.tgDailyReport) tgHooks.tgDailyReport(due.chat);
    } else if (tgHooks.tgAccountsText) {
        tgSendMessage(due.chat, tgHooks.tgAccountsText());
    }
}

void journalNotices() {
    uint32_t total = appJournal.changes.load();
    if (!step.journalSeen) {
        // The first look only sets the position, so entries older than it are not sent.
        step.journalSeen = true;
        step.journalPos = total;
    }
    if (total == step.journalPos) return;
    // Texts are copied out and the notices made after the unlock: a std::mutex cannot be taken
    // twice by one thread, so nothing that may write to the journal belongs inside the block.
    std::vector<std::pair<std::string, bool>> fresh;
    {
        std::lock_guard<std::mutex> lk(appJournal.mu);
        // Read again under the lock, since entries may have come after the first look.
        total = appJournal.changes.load();
        // Unsigned subtraction stays right when the count wraps. The cap covers a list shorter
        // than the change: at position 10 and total 15, a list of 3 gives 3 entries, a longer one
        // its last 5.
        const std::size_t n = std::min<std::size_t>(total - step.journalPos, appJournal.entries.size());
        fresh.reserve(n);
        for (std::size_t i = appJournal.entries.size() - n; i < appJournal.entries.size(); ++i)
            fresh.emplace_back(appJournal.entries[i].text, appJournal.entries[i].error != 0);
    }
    step.journalPos = total;
    for (const auto& [text, error] : fresh) {
        const std::string notice = tgJournalNotice(text, error);
        if (!notice.empty()) notifyOnce(notice);
    }
}

void fillNotices() {
    // Taken before the switch is tested, so fills made while it is off are not sent once it is on.
    const std::vector<std::string> keys = newFills();
    if (keys.empty() || !tgState.notify[1]) return;
    const std::set<std::string> distinct(keys.begin(), keys.end());
    for (const std::string& key : distinct) {
        const std::string text = tgFillNotice(key);
        if (text.empty()) continue;
        // Two fills may leave the same position and so the same text; without this the second
        // could be held back as a repeat.
        tgNotifyQueue().forget(text);
        notifyOnce(text);
    }
}

void sendBatch(int64_t now) {
    TgNotifyQueue& q = tgNotifyQueue();
    if (q.texts.empty() || now - q.tgNotifySince <= tgBatchWaitMs) return;
    std::string joined;
    for (const std::string& t : q.texts) {
        // The 1 is the line break. With 3500 bytes joined, a text of 99 still fits and one of 100
        // ends the message, even if a shorter one follows.
        const std::size_t grown = joined.size() + (joined.empty() ? 0 : 1) + t.size();
        if (grown > tgBatchMaxBytes) break;
        if (!joined.empty()) joined += '\n';
        joined += t;
    }
    // Texts that did not fit are dropped too, not kept for another message.
    q.texts.clear();
    q.tgNotifySince = 0;
    if (!joined.empty()) tgSendMessage(tgState.chat, joined);
}

void dailyReport() {
    TgState& t = tgState;
    if (!t.reportOn) return;
    const TgLocalTime lt = tgLocalTime();
    // The window is 60 minutes: for 1260 it runs from 1260 to 1319. An hour missed entirely is not
    // made up for that day.
    if (lt.day == t.reportDay || lt.minute < t.reportMinute || lt.minute > t.reportMinute + 59) return;
    // Saved before the request, so a restart within the hour does not ask again.
    t.reportDay = lt.day;
    tgSave();
    if (tgHooks.tgReadAccounts) tgHooks.tgReadAccounts(t.chat, true);
}

void rebuildRoutesWhenDue(int64_t now) {
    if (step.routesBuilt && now - step.routesAtMs <= tgRoutesEveryMs) return;
    step.routesBuilt = true;
    step.routesAtMs = now;
    tgRebuildRoutes();
}

}  // namespace

std::deque<TgEvent>& tgEventQueue() {
    static std::deque<TgEvent>* q = new std::deque<TgEvent>();   // downloads hand over to the process end
    return *q;
}

std::function<void(bool ok, const std::string& text)> tgRetroDone(const std::string& key, int64_t startMs,
                                                                  int64_t endMs) {
    // The key is captured by copy, since the caller's string may be gone when the download ends.
    return [key, startMs, endMs](bool ok, const std::string& text) {
        TgEvent e;
        e.ok = ok;
        e.text = text;
        e.key = key;
        e.startMs = startMs;
        e.endMs = endMs;
        std::lock_guard<std::mutex> lk(tgEventMutex);
        tgEventQueue().push_back(std::move(e));
    };
}

bool tgIsCommand(const std::string& text, const std::string& lower, const std::string& caption,
                 const std::string& command) {
    // An empty caption means there is no button; without the test an empty text would equal it.
    if (!caption.empty() && text == caption) return true;
    if (lower == command) return true;
    // The length test also makes reading the character after the command valid.
    if (lower.size() <= command.size() || lower.compare(0, command.size(), command) != 0) return false;
    const char next = lower[command.size()];
    return next == '@' || next == ' ';
}

std::string tgJournalNotice(const std::string& text, bool error) {
    if (startsWith(text, "Telegram")) return {};
    // Connection entries are decided here whatever their error flag. With their switch off,
    // "Disconnect" is not sent as an ordinary error either.
    for (const char* p : {"Disconnect", "Связь восстановлена", "Пропала сеть", "Оборвались", "Сеть компьютера", "Сеть:"})
        if (startsWith(text, p)) return tgState.notify[3] ? "🔌 " + htmlEscape(text) : std::string();
    if (!error) return {};
    const bool algo = startsWith(text, "Алгоритм");
    if (algo ? !tgState.notify[0] : !tgState.notify[2]) return {};
    return "⚠️ " + htmlEscape(text);
}

std::string tgFillNotice(const std::string& key) {
    bool known = false;
    const SymbolInfo s = instrumentOf(key, known);
    if (!known) return {};
    // The position is read now, not at the fill, so several fills in one tick show the final
    // position.
    const AccPos p = servingAccount(s).position(s);
    std::string text = "✅ Исполнение · <b>" + htmlEscape(symbolText(s)) + "</b>";
    if (p.qty == 0) {
        text += " · позиции нет";
    } else {
        text += " · позиция " + numStr(p.qty);
        if (std::isfinite(p.entry)) text += " @ " + priceText(s.tick, s.sigDigits, s.maxDecimals, p.entry);
    }
    if (!liveMarket(s.market)) text += " · демо";
    return text;
}

void tgUpdatesReset() {
    // Saved state such as the day of the last report stays.
    step = StepState{};
    tgBeatLastMs = tgBeatNever;
    tgBeatWasOn = false;
}

void tgUpdates() {
    const int64_t now = tgNowMs();
    // 1. Activity: switched on with a token.
    const bool active = tgBot.on && tgHasToken();
    // The generation moves by one on each change in either direction, not on each tick.
    if (active != tgActive.load()) {
        tgActive.exchange(active);
        tgGeneration.fetch_add(1);
        if (active) setTgStatus(L"подключаюсь…");
    }
    if (!active) {
        setTgStatus(tgBot.on ? L"нет токена — вставьте его выше (как получить — в инструкции ниже)" : L"выключен");
        rebuildRoutesWhenDue(now);
        forgetTheJournal();
        return;
    }
    // 2. Routes.
    rebuildRoutesWhenDue(now);
    // 3. Updates of the reader, whole.
    // The queues are swapped with the step's own empty ones, so that a tick
    // with nothing to do allocates nothing.
    static std::deque<J> updates;
    {
        std::lock_guard<std::mutex> lk(tgUpdateMutex);
        if (!tgUpdateQueue().empty()) updates.swap(tgUpdateQueue());
    }
    {
        const Emptied<std::deque<J>> done{updates};
        for (const J& u : updates) oneUpdate(u, now);
    }
    // 4. The workers' results.
    static std::deque<TgEvent> events;
    {
        std::lock_guard<std::mutex> lk(tgEventMutex);
        if (!tgEventQueue().empty()) events.swap(tgEventQueue());
    }
    {
        const Emptied<std::deque<TgEvent>> done{events};
        for (const TgEvent& e : events) oneEvent(e);
    }
    // 5. Not linked: nothing of this time is kept for later.
    if (tgState.chat == 0) {
        forgetTheJournal();
        return;
    }
    // Runs before the daily report, so a request made there is first looked at on the next tick.
    pendingReport(now);        // 6
    journalNotices();          // 7
    fillNotices();             // 8
    sendBatch(now);            // 9
    dailyReport();             // 10
    tgBeatTick(now);           // 11
}
