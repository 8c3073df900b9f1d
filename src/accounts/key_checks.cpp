#include "accounts/key_checks.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "accounts/conns.h"
#include "accounts/key_file.h"
#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/sealed.h"
#include "core/texts.h"
#include "core/thread_guard.h"
#include "net/clock.h"
#include "net/proxies.h"
#include "venues/exchange_keys.h"
#include "venues/ip_hint.h"

namespace {

struct KeyReject {
    Exch market = -1;
    std::string error;
};

struct KeyRejects {
    std::mutex mu;
    std::vector<KeyReject> list;
};

KeyRejects& keyRejects() {
    static auto* r = new KeyRejects();   // appended by detached check threads until exit
    return *r;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Blanks, tabs and line ends around a typed value (a pasted key often
// brings a line break along).
std::string trimmed(const std::string& s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The UTF-8 copy of a typed secret, overwritten like the typed text (wipe).
void zeroOut(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

const Conn* connAt(int index) {
    return index >= 0 && index < static_cast<int>(conns.size()) ? &conns[index] : nullptr;
}

void dropVenues(const KeySpec& row) {
    if (!liveAcc) return;
    for (Exch m : row.markets) liveAcc->dropVenue(m);
}

std::wstring bracketed(const std::wstring& name) { return L"[" + name + L"] "; }

// The market's venue from the live account on a detached thread: the
// account's life token keeps the account there while it is asked, the
// shared handle keeps the venue for the balance read after it.
template <class Done>
void readBalance(Exch market, Done done) {
    LiveAcc* account = liveAcc;
    std::shared_ptr<LiveAcc::Life> life = account->life;
    startDetached([account, life, market, done = std::move(done)] {
        try {
            std::shared_ptr<Venue> venue;
            {
                std::lock_guard<std::mutex> hold(life->m);
                if (!life->alive) return;
                venue = account->venueShared(market);
            }
            if (!venue) throw LiveError("нет подключения к бирже");
            const AccEquity bal = venue->balance(market);
            done(true, bal, std::string());
        } catch (const std::exception& e) {
            done(false, AccEquity{}, std::string(e.what()));
        } catch (...) {
            done(false, AccEquity{}, std::string("неизвестная ошибка"));
        }
    });
}

}  // namespace

const std::vector<std::string>& authMarkers() {
    static const std::vector<std::string> markers = {
        "http 401", "signature", "api-key", "api key", "apikey", "invalid key", "invalid_key", "unauthorized",
        "passphrase", "-2014", "-2015", "-1022", "retcode 10003", "bybit 10003", "bybit 10004", "okx 50111",
        "okx 50113", "400003", "400004", "400005", "40006", "40009", "40037", "700002", "eapi:invalid key",
        "eapi:invalid signature", "ключ api заменён"};
    return markers;
}

bool isKeyRefusal(const std::string& error) {
    const std::string low = lowerAscii(error);
    for (const std::string& m : authMarkers())
        if (low.find(m) != std::string::npos) return true;
    return false;
}

bool isSecretField(const std::string& id) {
    return id == "key" || id == "secret" || id == "pass" || id == "seed" || id == "api";
}

std::wstring keyFieldText(const std::string& entry, const std::string& fieldId, const std::wstring& stored) {
    if (!isSecretField(fieldId) || keyShown.count(entry)) return stored;
    return std::wstring(std::min<std::size_t>(stored.size(), 40), L'\u2022');
}

void toggleKeyShown(const std::string& entry) {
    if (!keyShown.erase(entry)) keyShown.insert(entry);
}

bool keysReady(Exch market, bool demo) {
    if (demo) return true;
    const KeySpec* row = keySpecFor(market);
    return !row || keyFile().has(*row);
}

void keyCheck(Exch market) {
    if (!liveAcc) return;
    const KeySpec* row = keySpecFor(market);
    if (!row || !keyFile().has(*row)) return;
    for (const Conn& c : conns)
        if (c.exch == market && (c.demo || !c.enabled)) return;
    readBalance(market, [market](bool ok, const AccEquity&, const std::string& error) {
        if (ok || !isKeyRefusal(error)) return;   // the network, a time-out, a limit: not the keys
        KeyRejects& r = keyRejects();
        std::lock_guard<std::mutex> lock(r.mu);
        r.list.push_back({market, error});
    });
}

void checkKeysOf(int index) {
    const Conn* conn = connAt(index);
    if (!conn) return;
    const std::wstring name = conn->name;
    const Exch market = conn->exch;
    const KeySpec* row = keySpecFor(market);
    if (!row || !keyFile().has(*row)) {
        connLog(bracketed(name) + L"Ключей нет");
        return;
    }
    if (!liveAcc) {
        connLog(bracketed(name) + L"ошибка ключей: счёт не запущен");
        return;
    }
    liveAcc->dropVenue(market);   // built again from the stored keys
    connLog(bracketed(name) + L"Проверка ключей…");
    readBalance(market, [name](bool ok, const AccEquity& bal, const std::string& error) {
        if (!ok) {
            connLog(bracketed(name) + L"ошибка ключей: " + toWide(error));
            return;
        }
        char text[128];
        std::snprintf(text, sizeof text, "Ключи работают: капитал %.2f $, свободно %.2f $", bal.equity, bal.available);
        connLog(bracketed(name) + toWide(text));
    });
}

void keysRejected() {
    std::vector<KeyReject> events;
    {
        KeyRejects& r = keyRejects();
        std::lock_guard<std::mutex> lock(r.mu);
        events.swap(r.list);
    }
    for (const KeyReject& e : events) {
        for (Conn& c : conns) {
            if (c.exch != e.market || !c.enabled || c.demo) continue;
            c.enabled = false;
            const std::string hint = ipWhitelistHint(e.error, toWide(exchId(e.market)));
            connLog(bracketed(c.name) + L"Ключи не приняты биржей — проверьте Access Key / Secret Key (" +
                    toWide(e.error) + L")." + toWide(hint) + L" Подключение отключено; без ключей — включите «Демо»");
            appJournal.add(toUtf8(c.name) + ": ключи не приняты биржей — подключение отключено" + hint, true, false, {});
            connsSave();
        }
    }
}

std::size_t keyRejectsWaiting() {
    KeyRejects& r = keyRejects();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.list.size();
}

void saveKeys(int index) {
    const Conn* conn = connAt(index);
    if (!conn) return;
    const KeySpec* row = keySpecFor(conn->exch);
    if (!row) return;
    const std::wstring name = conn->name;
    const Exch market = conn->exch;
    const bool demo = conn->demo;
    bool saved = false, seedSaved = false, apiSaved = false, failed = false;
    KeyFile& store = keyFile();
    for (const KeyField& f : row->fields) {
        const std::string entry = row->entry(f.id);
        auto edit = keyEdits.find(entry);
        if (edit == keyEdits.end() || edit->second.empty()) continue;
        std::string text = trimmed(toUtf8(edit->second));
        // An empty text removes the entry; the store seals what it keeps.
        if (!store.set(entry, text)) failed = true;
        zeroOut(text);
        wipe(edit->second);
        keyEdits.erase(edit);
        saved = true;
        seedSaved = seedSaved || f.id == "seed";
        apiSaved = apiSaved || f.id == "api";
    }
    // A new seed alone: the connector registers a new API key from it.
    if (row->prefix == "LIGHTER" && seedSaved && !apiSaved) {
        if (!store.set(row->entry("api"), "")) failed = true;
        if (!store.set(row->entry("apiSlot"), "")) failed = true;
    }
    dropVenues(*row);
    if (!saved) {
        connLog(bracketed(name) + L"Нечего сохранять: поля пусты");
        return;
    }
    if (failed) {
        connLog(bracketed(name) + L"Ключи не сохранены: keys.dat не записан");
        appJournal.add(toUtf8(name) + ": ключи не сохранены — keys.dat не записан", true, false, {});
        return;
    }
    connLog(bracketed(name) + L"Ключи сохранены (зашифрованы)");
    keyCheck(market);
    connLog(bracketed(name) + L"Ключи сохранены" +
            (demo ? L" (стоит «Демо» — ордера не уходят на биржу)" : L" — ордера уходят на биржу"));
}

void deleteKeys(int index, const KeySpec& row) {
    const Conn* conn = connAt(index);
    if (!conn) return;
    const std::wstring name = conn->name;
    if (!connHooks.ask || !connHooks.ask(L"Удалить сохранённые ключи " + toWide(row.name) + L"?", AskIcon::Warning))
        return;
    keyFile().erase(row);
    dropVenues(row);
    connLog(bracketed(name) + L"Ключи удалены");
}

void deleteAllKeys() {
    if (!connHooks.ask ||
        !connHooks.ask(L"Удалить сохранённые ключи всех бирж? Подключения останутся; для торговли ключи нужно будет "
                       L"ввести снова.",
                       AskIcon::Warning))
        return;
    int count = 0;
    for (const KeySpec& row : keySpecs()) {
        if (!keyFile().has(row)) continue;
        keyFile().erase(row);
        dropVenues(row);
        ++count;
    }
    for (auto& [entry, text] : keyEdits) wipe(text);
    keyEdits.clear();
    connLog(L"Удалены сохранённые ключи всех бирж (" + std::to_wstring(count) + L")");
}
