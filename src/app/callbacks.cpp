/*
 * Holds short, mostly unrelated handlers that turn a value or an event into a change of shared
 * state. Decisions and texts come from functions that take their clock, random source, id list or
 * thread starter as arguments, and thin wrappers apply them to the globals. The Telegram state is
 * touched under its own mutex, which is released before a link is opened. The account readers are
 * the one part that starts threads, and all of them are joined before the lists go back to the
 * caller.
 */
#include "app/callbacks.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>

#include "app/layout_file.h"
#include "core/data_folder.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/thread_guard.h"
#include "features/deals/deals_view.h"
#include "ladder/panel.h"
#include "settings/set_field.h"
#include "settings/setting_actions.h"
#include "settings/settings_values.h"
#include "settings/tg_bot_state.h"
#include "settings/theme_files.h"
#include "ui/color_edit.h"

// --- deals journal ---------------------------------------------------------

bool dealsSpotKey(std::string_view key) {
    // Without a ':' find returns npos and substr takes the whole key, so "KRS" is looked up as it
    // stands.
    const std::string_view code = key.substr(0, key.find(':'));
    Exch e = -1;
    // The && matters: e starts at -1 and may index marketTable only once parseMarket has accepted
    // the code.
    return parseMarket(code, e) && marketTable[e].spot;
}

void dealsInit() {
    dealsJournal.isSpot = [](const std::string& key) { return dealsSpotKey(key); };
    dealsJournal.coinOf = [](const std::string& key) { return baseCoin(key); };
    dealsJournal.numbers = [] { return std::pair<double, double>{0, 0}; };
}

// --- support report upload ---------------------------------------------------

int uploadPercent(std::uint64_t sent, std::uint64_t total) {
    // Avoids a division by zero; 5 bytes sent of 0 then read as 500.
    if (total == 0) total = 1;
    // 128 bits: sent * 100 must not wrap for any size.
    const unsigned __int128 pct = static_cast<unsigned __int128>(sent) * 100 / total;
    // Clamped before narrowing: the largest 64-bit sent with a total of 1 gives about 1.8e21, far
    // beyond an int.
    return pct > static_cast<unsigned __int128>(INT_MAX) ? INT_MAX : static_cast<int>(pct);
}

std::function<bool(std::uint64_t, std::uint64_t)> uploadProgress(std::atomic<int>& percent,
                                                                 std::function<int64_t()> clock) {
    // Read before clock is moved into the lambda, and once, so the limit runs from here and not
    // from the first progress report.
    const int64_t startMs = clock();
    return [&percent, clock = std::move(clock), startMs](std::uint64_t sent, std::uint64_t total) {
        // Stored before the time check, so the report that stops the upload still leaves its
        // percentage for uploadSlowText.
        percent.store(uploadPercent(sent, total));
        return clock() - startMs < uploadLimitMs;
    };
}

std::string uploadSlowText(int percent) {
    return "отправка идёт больше 5 минут — связь слишком медленная (отправлено " + std::to_string(percent) + "%)";
}

// --- Telegram page -----------------------------------------------------------

std::string linkCodeText(std::uint32_t random) {
    char buf[16];
    // The modulo keeps the number within six digits and the format pads it: 5 gives "000005",
    // 1234567 gives "234567".
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(random % 1000000u));
    return buf;
}

std::uint32_t systemRandom() {
    std::random_device rd;
    return static_cast<std::uint32_t>(rd());
}

std::string tgLinkCode(const std::function<std::uint32_t()>& random, int64_t nowTick) {
    // Made before the lock, so a caller's random source does not run under the mutex.
    std::string code = linkCodeText(random ? random() : systemRandom());
    std::lock_guard<std::mutex> lock(tgBot.mu);
    // Code and tick change under one lock, so a reader holding it cannot pair a new code with the
    // old tick.
    tgBot.linkCode = code;
    tgBot.linkCodeTick = nowTick;
    return code;
}

std::string ownBotUrl(std::string_view botName) {
    if (botName.empty() || botName.size() > maxBotNameChars) return {};
    // Explicit ASCII ranges do not depend on the locale; a '/', '?' or '%' and every byte of a
    // non-ASCII letter end in the empty result.
    for (char c : botName) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return {};
    }
    return "https://t.me/" + std::string(botName);
}

void tgOpenBotFather() { openLink(botFatherUrl); }

void tgOpenOwnBot() {
    std::string name;
    {
        // Copied out so that neither the journal nor openLink runs while the mutex is held.
        std::lock_guard<std::mutex> lock(tgBot.mu);
        name = tgBot.botName;
    }
    const std::string url = ownBotUrl(name);
    if (url.empty()) {
        // The name came from Telegram's reply; it never goes to the shell
        // unchecked, where a crafted one could name another program or page.
        appJournal.add(botNameRefused, true, false, {});
        return;
    }
    openLink(url);
}

// --- live account: cancels in flight -------------------------------------------

bool cancelMarkGoes(const CancelMark& m, const std::vector<std::string>& openIds, int64_t nowMs) {
    const int64_t ageMs = nowMs - m.atMs;
    // The open ids are not consulted here, since an order without confirmation may be absent from
    // them. An age of exactly 2000 ms stays, 2001 goes.
    if (m.inFlight) return ageMs > inFlightKeepMs;
    if (ageMs > cancelKeepMs) return true;
    return std::find(openIds.begin(), openIds.end(), m.id) == openIds.end();
}

void dropSettledCancels(std::vector<CancelMark>& marks, const std::vector<std::string>& openIds, int64_t nowMs) {
    marks.erase(std::remove_if(marks.begin(), marks.end(),
                               [&](const CancelMark& m) { return cancelMarkGoes(m, openIds, nowMs); }),
                marks.end());
}

// --- PnL statement: one exchange's account readers ------------------------------

std::string FinLists::errorText() const { return positionsError + ordersError + balancesError; }

namespace {

// The text belongs to the exception object, so the caller must copy it while that exception is
// still being handled.
const char* messageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "неизвестная ошибка";
    }
}

// One reader of the three: its thread writes only its own list and error
// text, which the joining reader reads after the join.
struct FinReader {
    std::string* error;
    const char* prefix;       // "позиции: " ...
    const char* suffix;       // two blanks, none after the balances
    std::function<void()> body;

    // Shared by a failed read and a failed thread start, so both texts have the same form.
    std::string failure(const char* message) const { return std::string(prefix) + message + suffix; }
};

// The call's result replaces the list only on success; any exception becomes
// the error text.
template <class Read, class List>
FinReader finReader(const char* what, const char* prefix, const char* suffix, Read read, List& list,
                    std::string& error) {
    FinReader r{&error, prefix, suffix, {}};
    // Copies r while its body is still empty, so the body does not contain itself. The list and
    // error are held by reference and must outlive the thread.
    r.body = [r, what, read = std::move(read), &list, &error] {
        runGuarded(what, [&] {
            try {
                // Read into a local first: if read() throws, the swap is never reached and the old
                // list stays whole.
                auto got = read();
                list.swap(got);
            } catch (...) {
                error = r.failure(messageOf(std::current_exception()));
            }
        });
    };
    return r;
}

}  // namespace

void finReadLists(FinVenue& venue, Exch market, const std::vector<SymbolInfo>& symbols, FinLists& lists,
                  const ReaderStart& start) {
    // The read lambdas capture the arguments by reference, which holds because the joins below
    // come before the return.
    FinReader readers[] = {
        finReader("финрез: позиции", "позиции: ", "  ", [&] { return venue.positions(market); }, lists.positions,
                  lists.positionsError),
        finReader("финрез: лимитки", "лимитки: ", "  ", [&] { return venue.allOpenOrders(market, symbols); },
                  lists.orders, lists.ordersError),
        finReader("финрез: балансы", "балансы: ", "", [&] { return venue.coinBalances(market); }, lists.balances,
                  lists.balancesError),
    };
    // A slot whose start fails stays non-joinable, and the join loop skips it.
    std::thread threads[3];
    for (std::size_t i = 0; i < 3; ++i) {
        FinReader& r = readers[i];
        // Cleared before the start, because afterwards the text belongs to the reader's thread,
        // and a successful read does not touch it.
        r.error->clear();
        try {
            threads[i] = start ? start(r.body) : std::thread(r.body);
        } catch (...) {
            *r.error = r.failure("не удалось запустить поток");
        }
    }
    // Destroying a joinable std::thread would end the program, so the readers that did start are
    // joined even when another failed.
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

// --- settings navigation ----------------------------------------------------

void navSearchClear() {
    settingsSearch.clear();
    if (setField.id == fieldId::navSearch) setField = SetField{};
}

// --- display page -----------------------------------------------------------

void applyRowHeightToAll() {
    const float h = settings::values.rowh;
    // Goes by presence in the map and not by kind, so chart panels get the height too.
    for (auto& [id, p] : panelMap)
        if (p) p->rowHeight = h;
    layoutDirty = true;
}

void gridColourEdit(Win* host) {
    // The editor hands back an unsigned colour while the setting's handler takes a signed one,
    // hence the cast.
    colorEditOpen(L"Сетка", settings::values.grid, [](std::uint32_t c) { gridColourPick(static_cast<int32_t>(c)); },
                  host);
}

void screenerFallColourEdit(Win* host) {
    colorEditOpen(L"Сигнал скринера — падение", settings::values.hl2.fall2,
                  [](std::uint32_t c) { hlFallColour(static_cast<int32_t>(c)); }, host);
}
