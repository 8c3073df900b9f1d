/*
 * Reads the bot's updates in rounds; a TgPollState carries the offset, the failure count and the
 * generation from one round to the next. A round waits while the bot is off or has no token,
 * starts the state anew when tgGeneration has moved, fetches the name if it is not known, then
 * makes one long poll and queues what came. The generation is compared again after getMe and after
 * the poll, so an answer from an older run is dropped before it touches the name, the status or
 * the offset. Failure branches pause by themselves, as tgPoll adds no wait after a normal return.
 */
#include "features/telegram/tg_poll.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/day_log.h"
#include "core/format.h"
#include "core/status_texts.h"
#include "core/texts.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_state.h"
#include "settings/tg_bot_state.h"

std::mutex tgUpdateMutex;

namespace {

// The receive limit of the long poll must stay above the timeout=20 seconds asked for in
// tgPollMethod; otherwise a poll with no updates would count as a lost connection.
constexpr int getMeMs = 15000, pollSendMs = 15000, pollReceiveMs = 40000;
constexpr int64_t tokenRefusedPauseMs = 15000, conflictPauseMs = 10000, conflictLogEveryMs = 600000;

// The token's copy is wiped however the round ends.
struct TokenCopy {
    std::string text = tgToken();
    ~TokenCopy() { tgWipe(text); }
};

// Counts first, so the waits run 3 s, 6 s, 9 s and reach the 60 s cap at the 20th failure. Failed
// getMe calls and failed polls share the count.
void backOff(TgPollState& st) {
    ++st.failures;
    tgSleepMs(std::min<int64_t>(int64_t(3000) * st.failures, 60000));
}

// The copy lets go of tgClientMutex before setTgStatus runs, since the status is written under
// that same mutex.
std::vector<TgRoute> routesCopy() {
    std::lock_guard<std::mutex> lk(tgClientMutex);
    return tgRoutes;
}

// getMe; false when the round ends here.
bool nameTheBot(TgPollState& st, const std::string& token) {
    const TgAnswer a = tgRequest(token, "getMe", "", "", getMeMs, getMeMs);
    if (tgGeneration.load() != st.generation) return false;   // switched off or a new token meanwhile
    if (a.status == 200) {
        const J reply = J::parse(a.body);
        const std::string name = reply.get("result").get("username").str();
        {
            std::lock_guard<std::mutex> lk(tgClientMutex);
            tgBotName = name;
        }
        st.named = true;
        return true;
    }
    if (a.status == 401 || a.status == 404) {
        setTgStatus(L"токен не принят Telegram — проверьте его (или новый в @BotFather: /token)");
        st.named = false;
        tgSleepMs(tokenRefusedPauseMs);
        return false;
    }
    if (a.status == 0) {
        setTgStatus(L"нет связи с Telegram (" + tgRoutesText(routesCopy()) + L") — пробую снова");
        backOff(st);
        return false;
    }
    // named is still false here, so the next round asks getMe again.
    return true;   // any other answer: the long poll goes on without the name
}

void takeUpdates(TgPollState& st, const std::string& body) {
    J reply = J::parse(body);
    J result = std::move(reply).take("result");
    if (result.kind != J::arrKind) return;
    std::lock_guard<std::mutex> lk(tgUpdateMutex);
    std::deque<J>& queue = tgUpdateQueue();
    for (J& u : result.items) {
        const J& idValue = u.get("update_id");
        const int64_t id = idValue.isNull() ? 1 : idValue.asInt64(1);
        // The offset moves before the cap is checked, so Telegram does not send a dropped update
        // again. The maximum keeps an id out of order from lowering it, and INT64_MAX is left out
        // because id + 1 would overflow.
        if (id < INT64_MAX) st.offset = std::max(st.offset, id + 1);
        // u is moved only after its id was read, as idValue refers into it.
        if (queue.size() < tgUpdateKeep) queue.push_back(std::move(u));
    }
}

}  // namespace

std::deque<J>& tgUpdateQueue() {
    static std::deque<J>* q = new std::deque<J>();   // the reader uses it to the process end
    return *q;
}

std::string tgPollMethod(int64_t offset) {
    return "getUpdates?timeout=20&offset=" + std::to_string(offset) +
           "&allowed_updates=%5B%22message%22%2C%22callback_query%22%5D";
}

void tgPollOnce(TgPollState& st) {
    if (!tgActive.load()) {
        tgSleepMs(500);
        return;
    }
    TokenCopy token;
    if (token.text.empty()) {
        tgSleepMs(1000);
        return;
    }
    const int64_t generation = tgGeneration.load();
    bool wantName = !st.named;
    if (generation != st.generation) {
        // last409Ms is kept, so the ten-minute limit on log lines spans a change of token.
        st.generation = generation;
        st.offset = 0;
        st.failures = 0;
        st.named = false;
        wantName = true;
    }
    if (wantName && !nameTheBot(st, token.text)) return;
    const TgAnswer a = tgRequest(token.text, tgPollMethod(st.offset), "", "", pollSendMs, pollReceiveMs);
    // The bot was switched off, on, or got a new token during the call: the
    // reply belongs to the old run.
    if (tgGeneration.load() != st.generation) return;
    if (a.status == 200) {
        setTgStatus(L"работает · @" + toWide(tgBotNameCopy()) + L" · " + tgLastRouteText());
        takeUpdates(st, a.body);
        st.failures = 0;
    } else if (a.status == 0) {
        setTgStatus(L"нет связи с Telegram — пробую снова");
        backOff(st);
    } else if (a.status == 401 || a.status == 404) {
        setTgStatus(L"токен не принят Telegram — проверьте его");
        st.named = false;
        tgSleepMs(tokenRefusedPauseMs);
    } else if (a.status == 409) {
        const J reply = J::parse(a.body);
        const std::string description = reply.get("description").str();
        if (description.find("webhook") == std::string::npos)
            setTgStatus(L"этого бота опрашивает другая программа (второй Вартен на другом компьютере?) — у каждого "
                        L"компьютера должен быть свой бот");
        else
            tgRequest(token.text, "deleteWebhook", "", "", getMeMs, getMeMs);
        const int64_t now = tgNowMs();
        if (st.last409Ms < 0 || now - st.last409Ms > conflictLogEveryMs) {
            st.last409Ms = now;
            DayLog::write("Telegram-бот: 409 — " + flatLine(description), true);
        }
        tgSleepMs(conflictPauseMs);
    } else {
        setTgStatus(L"Telegram ответил HTTP " + std::to_wstring(a.status) + L" — пробую снова");
        backOff(st);
    }
}

void tgPoll() {
    TgPollState st;
    for (;;) {
        // Caught inside the loop, so st keeps its offset and an exception costs one round; the
        // pause stops a lasting fault from spinning.
        try {
            tgPollOnce(st);
        } catch (const std::exception& e) {
            DayLog::write(std::string("Telegram-бот: чтение: ") + e.what(), true);
            tgSleepMs(1000);
        } catch (...) {
            DayLog::write("Telegram-бот: чтение: неизвестная ошибка", true);
            tgSleepMs(1000);
        }
    }
}
