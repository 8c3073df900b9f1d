#include "marketdata/sock_hub.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <thread>

#include "core/format.h"
#include "core/thread_guard.h"
#include "marketdata/feed_backoff.h"
#include "marketdata/feed_clock.h"
#include "net/exchanges.h"
#include "net/websocket.h"

// ---- matcher ----

void HubMatcher::build(const std::vector<Member>& members) {
    next_.assign(256, -1);
    out_.assign(1, {});
    patternGroup_.clear();
    groupMember_.clear();
    memberFirstGroup_.clear();
    ids_.clear();

    // Goto trie of every alternative; each is a pattern of its key group.
    for (const Member& m : members) {
        if (m.keyGroups.empty()) continue;  // nothing to match: never listed
        const int32_t mi = static_cast<int32_t>(ids_.size());
        ids_.push_back(m.id);
        memberFirstGroup_.push_back(static_cast<int32_t>(groupMember_.size()));
        for (const auto& alts : m.keyGroups) {
            const int32_t gi = static_cast<int32_t>(groupMember_.size());
            groupMember_.push_back(mi);
            for (const std::string& a : alts) {
                if (a.empty()) continue;
                int32_t s = 0;
                for (unsigned char c : a) {
                    int32_t& t = next_[static_cast<std::size_t>(s) * 256 + c];
                    if (t < 0) {
                        t = static_cast<int32_t>(out_.size());
                        out_.emplace_back();
                        next_.resize(next_.size() + 256, -1);
                    }
                    s = next_[static_cast<std::size_t>(s) * 256 + c];
                }
                out_[s].push_back(static_cast<int32_t>(patternGroup_.size()));
                patternGroup_.push_back(gi);
            }
        }
    }
    memberFirstGroup_.push_back(static_cast<int32_t>(groupMember_.size()));

    // Failure links in breadth-first order, folded into the transitions; a
    // state's outputs take those of its failure state, which is shallower and
    // so complete already.
    std::vector<int32_t> fail(out_.size(), 0);
    std::deque<int32_t> queue;
    for (int c = 0; c < 256; ++c) {
        int32_t& t = next_[c];
        if (t < 0) {
            t = 0;
        } else {
            fail[t] = 0;
            queue.push_back(t);
        }
    }
    while (!queue.empty()) {
        const int32_t s = queue.front();
        queue.pop_front();
        const std::vector<int32_t>& inherited = out_[fail[s]];
        out_[s].insert(out_[s].end(), inherited.begin(), inherited.end());
        for (int c = 0; c < 256; ++c) {
            int32_t& t = next_[static_cast<std::size_t>(s) * 256 + c];
            const int32_t viaFail = next_[static_cast<std::size_t>(fail[s]) * 256 + c];
            if (t < 0) {
                t = viaFail;
            } else {
                fail[t] = viaFail;
                queue.push_back(t);
            }
        }
    }
}

void HubMatcher::scan(const char* data, std::size_t len, std::vector<uint8_t>& groupHit) const {
    int32_t s = 0;
    for (std::size_t i = 0; i < len; ++i) {
        s = next_[static_cast<std::size_t>(s) * 256 + static_cast<unsigned char>(data[i])];
        for (int32_t p : out_[s]) groupHit[patternGroup_[p]] = 1;
    }
}

void HubMatcher::match(const char* data, std::size_t len, bool quick, std::vector<int>& ids) const {
    if (ids_.empty() || next_.empty()) return;
    std::vector<uint8_t> groupHit(groupMember_.size(), 0);
    if (quick && len > quickWholeMax) {
        scan(data, quickHeadBytes, groupHit);
        scan(data + len - quickTailBytes, quickTailBytes, groupHit);  // from the root again
    } else {
        scan(data, len, groupHit);
    }
    for (std::size_t mi = 0; mi < ids_.size(); ++mi) {
        const auto first = groupHit.begin() + memberFirstGroup_[mi];
        const auto last = groupHit.begin() + memberFirstGroup_[mi + 1];
        if (std::all_of(first, last, [](uint8_t h) { return h != 0; })) ids.push_back(ids_[mi]);
    }
}

// ---- groups ----

void SockHub::Sub::splitKeys() {
    keyGroups.clear();
    for (const std::string& k : matchKeys) {
        std::vector<std::string> alts;
        std::size_t at = 0;
        for (;;) {
            const std::size_t bar = k.find("||", at);
            std::string a = k.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
            if (!a.empty()) alts.push_back(std::move(a));  // an empty key group never matches
            if (bar == std::string::npos) break;
            at = bar + 2;
        }
        keyGroups.push_back(std::move(alts));
    }
}

void SockHub::Group::match(const char* data, std::size_t len, bool quick, std::vector<int>& ids) {
    if (matcherDirty) {
        std::vector<HubMatcher::Member> members;
        members.reserve(subs.size());
        for (const auto& [id, s] : subs) members.push_back({id, s.keyGroups});
        matcher.build(members);
        matcherDirty = false;
    }
    matcher.match(data, len, quick, ids);
}

SockHub& SockHub::instance() {
    static SockHub* hub = new SockHub;  // never destroyed: detached group threads outlive main
    return *hub;
}

int SockHub::addLocked(Sub s) {
    const int id = ++lastId_;
    const std::string key = s.host + s.path;
    std::shared_ptr<Group> g;
    if (!s.isolated) {
        std::vector<std::pair<std::shared_ptr<Group>, std::size_t>> open;  // same key, neither closing nor isolated
        for (const auto& c : groups_) {
            if (c->key != key || c->isolated) continue;
            std::lock_guard gl(c->lock);
            if (!c->closing) open.emplace_back(c, c->subs.size());
        }
        for (const auto& [c, n] : open)
            if (n < static_cast<std::size_t>(std::max(s.perSocket, 0))) {
                g = c;
                break;
            }
        if (!g && s.maxSockets > 0 && open.size() >= static_cast<std::size_t>(s.maxSockets)) {
            auto least = std::min_element(open.begin(), open.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
            g = least->first;
        }
    }
    const bool fresh = !g;
    if (fresh) {
        g = std::make_shared<Group>();
        g->key = key;
        g->host = s.host;
        g->path = s.path;
        g->port = s.port;
        g->pacingMs = s.pacingMs;
        // A tenth under the exchange's rate: the network may bring two texts
        // closer than they left.
        const StreamTextPace pace = streamTextPace(s.host);
        g->outbox.gapMs = std::max<int32_t>(s.pacingMs, pace.perSec > 0 ? (1100 + pace.perSec - 1) / pace.perSec : 0);
        g->outbox.subsPerHour = pace.subsPerHour;
        g->answerKey = s.answerKey;
        g->isolated = s.isolated;
        groups_.push_back(g);
    }
    {
        std::lock_guard gl(g->lock);
        s.splitKeys();
        g->subs.emplace(id, std::move(s));
        g->matcherDirty = true;
        if (g->ws) {
            g->pending.push_back(id);
            ++g->work;
            g->wake.notify_all();
        }
    }
    index_[id] = g;
    if (fresh) {
        startDetached([g] { runGuarded("общий сокет", [&] { instance().loop(g); }); });
    }
    return id;
}

void SockHub::remove(int id) {
    std::shared_ptr<WebSocket> closeNow;
    {
        std::lock_guard hl(lock);
        auto at = index_.find(id);
        if (at == index_.end()) return;
        std::shared_ptr<Group> g = at->second;
        index_.erase(at);
        std::lock_guard gl(g->lock);
        auto it = g->subs.find(id);
        if (it != g->subs.end()) {
            if (g->ws)
                for (const std::string& t : it->second.unsubscribe) postFor(*g, id, t);
            std::erase(g->pending, id);
            g->subs.erase(it);
            g->matcherDirty = true;
        }
        if (g->subs.empty()) {
            g->closing = true;
            closeNow = g->ws;
            g->wake.notify_all();
        }
    }
    // Closing joins nothing, but the socket is the loop's to destroy; close it
    // outside the locks all the same.
    if (closeNow) closeNow->close();
}

int SockHub::isolate(int id) {
    std::lock_guard hl(lock);
    auto at = index_.find(id);
    if (at == index_.end()) return 0;
    std::shared_ptr<Group> g = at->second;
    Sub s;
    {
        std::lock_guard gl(g->lock);
        auto it = g->subs.find(id);
        if (it == g->subs.end() || g->isolated || g->subs.size() < 2) return 0;
        if (g->ws)
            for (const std::string& t : it->second.unsubscribe) postFor(*g, id, t);
        s = std::move(it->second);
        g->subs.erase(it);
        g->matcherDirty = true;
        std::erase(g->pending, id);
    }
    index_.erase(id);
    s.isolated = true;
    s.failed = false;
    return addLocked(std::move(s));
}

std::vector<std::pair<std::string, std::size_t>> SockHub::groupSizes() {
    std::vector<std::pair<std::string, std::size_t>> sizes;
    std::lock_guard hl(lock);
    for (const auto& g : groups_) {
        std::lock_guard gl(g->lock);
        sizes.emplace_back(g->key, g->subs.size());
    }
    return sizes;
}

// ---- frame routing (group thread, inside the receive loop) ----

void SockHub::routeFrame(Group& g, WebSocket& ws, const char* data, std::size_t len) {
    std::lock_guard gl(g.lock);
    std::vector<int> ids;
    std::vector<std::string> replies;
    const auto deliver = [&] {
        bool delivered = false;
        for (int id : ids) {
            auto it = g.subs.find(id);
            if (it == g.subs.end() || it->second.failed) continue;
            Sub& s = it->second;
            replies.clear();
            const bool ok = s.onMessage ? s.onMessage(data, len, replies) : true;
            for (const std::string& r : replies) postFor(g, id, r);
            if (!ok) {
                // Unsubscribe now, subscribe again in its turn; no frames
                // meanwhile. A member refused again right after its new
                // subscription waits the back-off first.
                s.failed = true;
                const int64_t now = feedNowMs();
                const int64_t lived = now - s.subscribedAtMs;
                s.notBeforeMs = s.resyncs.quickResync(lived) ? 0 : now + s.resyncs.afterDropJittered(g.host, lived);
                if (s.textsFn) {
                    std::vector<std::string> ignored;
                    s.textsFn(ignored, s.unsubscribe);
                }
                for (const std::string& t : s.unsubscribe) postFor(g, id, t);
                if (std::find(g.pending.begin(), g.pending.end(), id) == g.pending.end()) g.pending.push_back(id);
                ++g.work;
                g.wake.notify_all();
            }
            delivered = true;
        }
        return delivered;
    };
    g.match(data, len, true, ids);
    if (deliver()) return;
    ids.clear();
    g.match(data, len, false, ids);
    if (deliver()) return;
    // An answer naming no market belongs to the oldest text still unanswered.
    if (g.awaiting.empty() || std::string_view(data, len).find(g.answerKey) == std::string_view::npos) return;
    const int sender = g.awaiting.front();
    g.awaiting.pop_front();
    ids.assign(1, sender);
    deliver();
}

void SockHub::postFor(Group& g, int id, std::string text) {
    if (!g.outbox.push(id, std::move(text))) return;
    ++g.work;
    g.wake.notify_all();
}

int64_t SockHub::sendDue(Group& g, WebSocket& ws, int64_t nowMs) {
    PacedTexts::Out o;
    int64_t waitMs = -1;
    while (g.outbox.takeDue(nowMs, o, waitMs)) {
        if (!g.answerKey.empty() && o.text.find(g.answerKey) != std::string::npos) g.awaiting.push_back(o.id);
        ws.post(std::move(o.text));
    }
    return waitMs;
}

// ---- socket and subscription threads ----

void SockHub::loop(std::shared_ptr<Group> g) {
    Reconnects delays;
    for (;;) {
        {
            std::lock_guard gl(g->lock);
            if (g->closing || g->subs.empty()) break;
        }
        auto ws = std::make_shared<WebSocket>();
        int64_t lived = 0;
        if (ws->connect(toWide(g->host), toWide(g->path), g->port, false)) {
            const int64_t started = feedNowMs();
            bool closed = false;
            {
                std::lock_guard gl(g->lock);
                closed = g->closing;
                if (!closed) {
                    g->ws = ws;
                    g->awaiting.clear();
                    // What was queued for the last connection belongs to it.
                    g->outbox.restart();
                    g->pending.clear();
                    for (const auto& [id, s] : g->subs) g->pending.push_back(id);
                }
            }
            if (!closed) {
                bool done = false;  // under the group lock
                std::thread sender([g, ws, &done] {
                    runGuarded("общий сокет: подписки", [&] { subscribeLoop(g, ws, done); });
                });
                // A member's callback that throws ends this connection only: the
                // sender must still be joined and the group reconnected.
                runGuarded("общий сокет", [&] {
                    ws->receive([&g, &ws](const char* data, std::size_t len) { routeFrame(*g, *ws, data, len); });
                });
                {
                    std::lock_guard gl(g->lock);
                    done = true;
                    if (g->ws == ws) g->ws.reset();
                    for (auto& [id, s] : g->subs)
                        if (s.onStatus) s.onStatus(false);
                }
                g->wake.notify_all();
                ws->close();
                sender.join();
            }
            lived = feedNowMs() - started;
        }
        ws.reset();  // joins its post thread; no lock held
        {
            std::lock_guard gl(g->lock);
            if (g->closing || g->subs.empty()) break;
        }
        feedSleepMs(delays.afterDropJittered(g->host, lived));
    }
    SockHub& hub = instance();
    std::lock_guard hl(hub.lock);
    std::lock_guard gl(g->lock);
    g->ws.reset();
    if (g->subs.empty()) std::erase(hub.groups_, g);
}

void SockHub::subscribeLoop(const std::shared_ptr<Group>& g, const std::shared_ptr<WebSocket>& ws, const bool& done) {
    const auto over = [&] { return done || g->closing || g->ws != ws; };  // group lock held
    int64_t lastPingMs = feedNowMs();  // the start counts as a ping
    std::unique_lock gl(g->lock);
    for (;;) {
        if (over()) return;
        const int64_t now = feedNowMs();
        int64_t pingLeftMs = -1;
        if (!g->subs.empty()) {
            const Sub& first = g->subs.begin()->second;
            std::string ping;
            if (first.pingTextFn) ping = first.pingTextFn();
            if (ping.empty()) ping = first.pingText;
            if (first.pingMs > 0 && !ping.empty()) {
                if (now - lastPingMs >= first.pingMs) {
                    postFor(*g, 0, std::move(ping));
                    lastPingMs = now;
                }
                pingLeftMs = first.pingMs - (now - lastPingMs);
            }
        }
        // Members take turns: the next one's texts once the queue is empty;
        // one that backs off after refusals waits, the others go first.
        int64_t backoffLeftMs = -1;
        auto ready = g->pending.end();
        for (auto at = g->pending.begin(); at != g->pending.end(); ++at) {
            auto it = g->subs.find(*at);
            const int64_t left = it == g->subs.end() ? 0 : it->second.notBeforeMs - now;
            if (left <= 0) {
                ready = at;
                break;
            }
            if (backoffLeftMs < 0 || left < backoffLeftMs) backoffLeftMs = left;
        }
        if (g->outbox.queue.empty() && ready != g->pending.end()) {
            const int id = *ready;
            g->pending.erase(ready);
            backoffLeftMs = -1;
            auto it = g->subs.find(id);
            if (it != g->subs.end()) {
                Sub& s = it->second;
                s.failed = false;
                s.subscribedAtMs = now;
                if (s.onSubscribed) s.onSubscribed();
                if (s.textsFn) s.textsFn(s.subscribe, s.unsubscribe);
                for (const std::string& t : s.subscribe) postFor(*g, id, t);
                if (s.onStatus) s.onStatus(true);
            }
        }
        const int64_t dueMs = sendDue(*g, *ws, now);
        if (dueMs == 0) continue;
        if (dueMs < 0 && g->outbox.queue.empty() && !g->pending.empty() && backoffLeftMs < 0) continue;
        int64_t waitMs = dueMs > 0 ? dueMs : 1000;
        if (pingLeftMs >= 0) waitMs = std::min(waitMs, pingLeftMs);
        if (backoffLeftMs >= 0) waitMs = std::min(waitMs, backoffLeftMs);
        const uint64_t seen = g->work;
        // New work while the pace holds it back changes nothing but the queue.
        g->wake.wait_for(gl, std::chrono::milliseconds(std::clamp<int64_t>(waitMs, 1, 1000)),
                         [&] { return over() || (dueMs < 0 && g->work != seen); });
    }
}
