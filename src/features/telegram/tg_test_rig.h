// For the bot's tests: the bot's state, hooks, queues and token as a test
// leaves them are put back; a fake clock that the pauses advance, a fixed
// random source and a scripted Bot API in place of the network; the data
// folder a TempDataDir of the test's own. Not thread-safe: the tests drive
// the reader's and the sender's rounds on their own thread.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/key_file.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/json.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_notices.h"
#include "features/telegram/tg_poll.h"
#include "features/telegram/tg_updates.h"
#include "settings/tg_bot_state.h"
#include "temp_data_dir.h"

constexpr const char* rigToken = "123456789:AAtestTOKENtestTOKENtest42";

struct TgCall {
    bool direct = true;
    std::wstring proxy;
    BotApiCall call;
    std::string method() const {   // the path's method, without the query
        const std::string tail = call.path.substr(call.path.find('/', 1) + 1);
        return tail.substr(0, tail.find('?'));
    }
};

class TgRig : public ::testing::Test {
protected:
    TempDataDir dir;
    int64_t clock = 10'000'000;
    std::vector<int64_t> sleeps;
    uint32_t nextRandom = 12;
    std::vector<TgCall> calls;
    // The answer of the network to one call; empty: no route answers.
    std::function<BotApiReply(const TgCall&)> api;

    void SetUp() override {
        savedState_ = tgState;
        savedOn_ = tgBot.on;
        {
            KeyFile& f = keyFile();
            std::lock_guard<std::mutex> lk(f.mu);
            savedEntries_ = f.entries;
            savedLoaded_ = f.loaded;
            f.loaded = true;
            f.entries.erase("tgbot.token");
        }
        tgState = TgState{};
        tgBot.on = false;
        tgSaveHook = [this] { ++saves; };
        tgHooks = TgHooks{};
        tgHooks.nowMs = [this] { return clock; };
        tgHooks.sleepMs = [this](int64_t ms) {
            sleeps.push_back(ms);
            clock += ms;
        };
        tgHooks.random = [this] { return nextRandom++; };
        tgHooks.localTime = [this] { return local; };
        tgHooks.transport = [this](bool direct, const ProxyPick& route, const BotApiCall& call) {
            calls.push_back({direct, route.proxy, call});
            return api ? api(calls.back()) : BotApiReply{};
        };
        emptyQueues();
        {
            std::lock_guard<std::mutex> lk(tgClientMutex);
            tgRoutes.clear();
            tgBotName.clear();
        }
        tgLastRoute = -3;
        tgActive = false;
        tgLinkCode.clear();
        tgBadCodes = TgBadCodes{};
        tgPendingReport = TgPendingReport{};
        tgUpdatesReset();
        journalMark_ = appJournal.changes.load();
    }
    void TearDown() override {
        emptyQueues();
        tgHooks = TgHooks{};
        tgSaveHook = nullptr;
        tgState = savedState_;
        tgBot.on = savedOn_;
        tgActive = false;
        tgLinkCode.clear();
        {
            std::lock_guard<std::mutex> lk(tgClientMutex);
            tgRoutes.clear();
            tgBotName.clear();
        }
        tgUpdatesReset();
        KeyFile& f = keyFile();
        std::lock_guard<std::mutex> lk(f.mu);
        f.entries = savedEntries_;
        f.loaded = savedLoaded_;
    }

    static void emptyQueues() {
        {
            TgRequestQueue& q = tgRequestQueue();
            std::lock_guard<std::mutex> lk(q.mu);
            q.items.clear();
        }
        {
            std::lock_guard<std::mutex> lk(tgUpdateMutex);
            tgUpdateQueue().clear();
        }
        {
            std::lock_guard<std::mutex> lk(tgEventMutex);
            tgEventQueue().clear();
        }
        tgNotifyQueue() = TgNotifyQueue{};
        appJournal.takeFills();
    }

    void storeToken(const std::string& token = rigToken) {
        KeyFile& f = keyFile();
        std::lock_guard<std::mutex> lk(f.mu);
        f.entries["tgbot.token"] = token;
    }
    // Switched on with a token; the first tick makes it active.
    void activate() {
        storeToken();
        tgBot.on = true;
        tgActive = true;
    }
    // The queued requests, in order.
    static std::vector<TgRequest> queued() {
        TgRequestQueue& q = tgRequestQueue();
        std::lock_guard<std::mutex> lk(q.mu);
        return {q.items.begin(), q.items.end()};
    }
    // The JSON of every queued request of the method.
    static std::vector<J> queuedJson(const std::string& method) {
        std::vector<J> out;
        for (const TgRequest& r : queued())
            if (r.method == method) out.push_back(J::parse(r.body));
        return out;
    }
    // The texts of the queued messages to a chat.
    static std::vector<std::string> messagesTo(int64_t chat) {
        std::vector<std::string> out;
        for (const J& j : queuedJson("sendMessage"))
            if (j.get("chat_id").asInt64(0) == chat) out.push_back(j.get("text").str());
        return out;
    }
    static void clearQueued() {
        TgRequestQueue& q = tgRequestQueue();
        std::lock_guard<std::mutex> lk(q.mu);
        q.items.clear();
    }
    static void pushUpdate(const J& u) {
        std::lock_guard<std::mutex> lk(tgUpdateMutex);
        tgUpdateQueue().push_back(u);
    }
    // A private message from a person.
    static J message(int64_t from, const std::string& text, const std::string& type = "private", bool bot = false,
                     int64_t chat = 0) {
        return J::object(
            {{"update_id", J(1)},
             {"message",
              J::object({{"message_id", J(55)},
                         {"from", J::object({{"id", J(static_cast<long long>(from))}, {"is_bot", bot},
                                             {"first_name", "Иван Петров"}, {"username", "ivan_p"}})},
                         {"chat", J::object({{"id", J(static_cast<long long>(chat ? chat : from))}, {"type", type}})},
                         {"text", text}})}});
    }
    // The journal entries added since the test began (text, error).
    std::vector<std::pair<std::string, bool>> journalSince() const {
        std::lock_guard<std::mutex> lk(appJournal.mu);
        const uint32_t added = appJournal.changes.load() - journalMark_;
        std::vector<std::pair<std::string, bool>> out;
        const std::size_t n = std::min<std::size_t>(added, appJournal.entries.size());
        for (std::size_t i = appJournal.entries.size() - n; i < appJournal.entries.size(); ++i)
            out.emplace_back(appJournal.entries[i].text, appJournal.entries[i].error != 0);
        return out;
    }

    int saves = 0;
    TgLocalTime local{20000, 600};

private:
    TgState savedState_;
    bool savedOn_ = false;
    std::map<std::string, std::string> savedEntries_;
    bool savedLoaded_ = false;
    uint32_t journalMark_ = 0;
};
