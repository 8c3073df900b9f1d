/*
 * Checks the callbacks by calling them directly, with fake clocks, random values, connectors and
 * thread starters in place of the real ones. Much of the code under test writes to process-wide
 * objects such as the journal, the Telegram state, the settings and the panel map. Tests that
 * change these therefore save the old value and put it back, or clear what they used, so that
 * later tests start from a known state. Boundary values sit in tables, with the failing row's
 * input printed beside the expectation.
 */
#include "app/callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/layout_file.h"
#include "app/startup_hooks.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "features/deals/deals_view.h"
#include "ladder/panel.h"
#include "marketdata/book_snapshot.h"
#include "net/host_limits.h"
#include "settings/set_field.h"
#include "settings/settings_values.h"
#include "settings/tg_bot_state.h"
#include "temp_data_dir.h"
#include "ui/color_edit.h"
#include "ui/text_table.h"


namespace {

// Takes the journal's own mutex, so it must not be called while that mutex is already held.
void clearJournal() {
    std::lock_guard<std::mutex> lock(appJournal.mu);
    appJournal.entries.clear();
}

// Returns a copy made under the lock, so the checks can go through the entries without holding it.
std::vector<JournalEntry> journalEntries() {
    std::lock_guard<std::mutex> lock(appJournal.mu);
    return {appJournal.entries.begin(), appJournal.entries.end()};
}

}  // namespace

// Every market's minimum order value as the live account gets it; a wrong
// value refuses orders the exchange takes or sends ones it refuses.
TEST(Callbacks, MinimumOrderValueOfEveryMarket) {
    // The array is sized by marketCount, so a surplus row does not compile.
    const std::pair<const char*, double> table[marketCount] = {
        {"BNF", 5}, {"BNS", 5}, {"BYF", 5}, {"BYS", 5}, {"HLF", 10}, {"HLS", 10}, {"OKF", 1},
        {"OKS", 1}, {"BGF", 5}, {"BGS", 1}, {"GTF", 1}, {"GTS", 3},  {"MXF", 1},  {"MXS", 1},
        {"BXF", 2}, {"BXS", 2}, {"KCF", 1}, {"KCS", 1}, {"ASF", 5},  {"ASS", 5},  {"LTF", 1},
        {"LTS", 1}, {"KRS", 1}, {"HXF", 1}, {"HXS", 1}, {"PLS", 1},
    };
    for (const auto& [code, value] : table) {
        Exch e = -1;
        // ASSERT ends the test at an unknown code, before minNotionalOf could be asked about the
        // starting -1.
        ASSERT_TRUE(parseMarket(code, e)) << code;
        EXPECT_EQ(minNotionalOf(e), value) << code;
    }
}

// A line the user need not see goes to the day log as an ordinary line (no
// "! " mark); a listed one reaches the log as an important line through the
// journal's listener.
TEST(Callbacks, LogRoutesMarkOnlyListedLinesImportant) {
    TempDataDir dir;
    installStartupHooks(appJournal);
    // Emptied after the hooks are installed, so the single entry expected below can come from
    // these four calls alone.
    clearJournal();
    netLogHook("api.example.com: 429 Too Many Requests");
    netLogHook("api.example.com: адрес заблокирован на 60 с");
    hostNoticeHook("запросы к api.example.com отложены на 2 с");
    feedLogHook("BNF:BTCUSDT: снимок книги за 120 мс");
    const std::string log = dir.logText();
    // The mark "! " also ends in a blank, so this search would match a marked line as well. The
    // search for the marked form that follows is what tells an ordinary line from an important
    // one.
    EXPECT_NE(log.find(" api.example.com: 429 Too Many Requests"), std::string::npos);
    EXPECT_EQ(log.find("! api.example.com: 429"), std::string::npos);
    EXPECT_NE(log.find("! api.example.com: адрес заблокирован на 60 с"), std::string::npos);
    EXPECT_NE(log.find(" запросы к api.example.com отложены на 2 с"), std::string::npos);
    EXPECT_EQ(log.find("! запросы к"), std::string::npos);
    EXPECT_NE(log.find(" BNF:BTCUSDT: снимок книги за 120 мс"), std::string::npos);
    EXPECT_EQ(log.find("! BNF:BTCUSDT"), std::string::npos);
    const auto entries = journalEntries();
    // Of the four lines just the blocked-address one enters the journal; the other three are found
    // in the log alone.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "api.example.com: адрес заблокирован на 60 с");
    EXPECT_FALSE(entries[0].quiet);
    clearJournal();
}

// The code ends at the first ':', so "GTS:A:B" is looked up as "GTS" and "BN:S" as "BN". An empty
// code, another letter case ("bns") and a longer code ("BNSX") match no market and read as not
// spot.
TEST(Callbacks, DealsSpotKeyLooksUpTheMarketCode) {
    const std::pair<const char*, bool> cases[] = {
        {"BNS:BTCUSDT", true}, {"BNF:BTCUSDT", false}, {"PLS:BTC_USDT", true}, {"KRS", true},
        {"HLF", false},        {"", false},            {":BTCUSDT", false},    {"bns:BTCUSDT", false},
        {"BNSX:BTC", false},   {"XXS:BTCUSDT", false}, {"BN:S", false},        {"GTS:A:B", true},
    };
    for (const auto& [key, spot] : cases) EXPECT_EQ(dealsSpotKey(key), spot) << key;
}

// Works on the global journal object, which is copied first and put back at the end.
TEST(Callbacks, DealsInitInstallsTheJournalCallbacks) {
    const DealsJournal saved = dealsJournal;
    // Emptied so that the check after dealsInit cannot pass on callbacks installed earlier.
    dealsJournal = DealsJournal{};
    dealsInit();
    ASSERT_TRUE(dealsJournal.isSpot && dealsJournal.coinOf && dealsJournal.numbers);
    EXPECT_EQ(dealsJournal.numbers(), (std::pair<double, double>{0, 0}));
    EXPECT_TRUE(dealsJournal.isSpot("OKS:BTC-USDT"));
    EXPECT_FALSE(dealsJournal.isSpot("OKF:BTC-USDT-SWAP"));
    // Futures symbols are never grouped by coin.
    EXPECT_EQ(dealsJournal.coinKey("OKF:BTC-USDT-SWAP"), "");
    // Compared with baseCoin itself, so the test fixes which function is used without repeating
    // its rule for coins.
    EXPECT_EQ(dealsJournal.coinKey("BNS:BTCUSDT"), baseCoin("BNS:BTCUSDT"));
    dealsJournal = saved;
}

// The result is rounded down: 999 of 1000 is 99. The rows near 2^62 and the 64-bit maximum would
// wrap in 64-bit arithmetic, and 2^62 - 1 of 2^62 would turn into 100 if it went through a double.
// The last row reaches the clamp to INT_MAX.
TEST(Callbacks, UploadPercentOfSentAndTotal) {
    struct Case {
        std::uint64_t sent, total;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0},       {0, 1000, 0},     {999, 1000, 99},  {1000, 1000, 100},
        {1, 3, 33},      {5, 0, 500},      // a total of 0 counts as 1
        {std::uint64_t(1) << 62, std::uint64_t(1) << 62, 100},
        {(std::uint64_t(1) << 62) - 1, std::uint64_t(1) << 62, 99},
        {~std::uint64_t(0), ~std::uint64_t(0), 100},
        {~std::uint64_t(0), 1, INT_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(uploadPercent(c.sent, c.total), c.percent) << c.sent << "/" << c.total;
}

// An upload that reports progress after 300000 ms is stopped, with the
// percentage it reached in the uploader's error.
TEST(Callbacks, SlowUploadIsStoppedAfterFiveMinutes) {
    // Starts well above the limit of 300000, so a callback that compared the raw clock instead of
    // the time passed would say stop at once.
    int64_t nowMs = 1'000'000;
    // The callback cannot produce -1 from these inputs, so the 0 read after the first report shows
    // that it was stored.
    std::atomic<int> percent{-1};
    auto progress = uploadProgress(percent, [&] { return nowMs; });
    EXPECT_TRUE(progress(0, 4000));
    EXPECT_EQ(percent.load(), 0);
    nowMs += 120'000;
    EXPECT_TRUE(progress(1000, 4000));
    EXPECT_EQ(percent.load(), 25);
    // 299999 ms after the start is the last moment that still goes on.
    nowMs = 1'000'000 + uploadLimitMs - 1;
    EXPECT_TRUE(progress(1500, 4000));
    // Exactly 300000 ms is already too long, as the comparison is strict. 1680 of 4000 is 42
    // percent.
    nowMs = 1'000'000 + uploadLimitMs;
    EXPECT_FALSE(progress(1680, 4000));
    EXPECT_EQ(percent.load(), 42);   // the last report is still published
    EXPECT_EQ(uploadSlowText(percent.load()),
              "отправка идёт больше 5 минут — связь слишком медленная (отправлено 42%)");
    nowMs += 60'000;
    // Once the limit has passed, even a report of the full size gets false.
    EXPECT_FALSE(progress(4000, 4000));
}

// The code is the value modulo 1000000, padded with zeros: 1000000 starts again at "000000", and
// 4294967295 leaves 967295.
TEST(Callbacks, LinkCodeIsSixDigitsOfTheRandomValue) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "000000"}, {5, "000005"}, {999999, "999999"}, {1000000, "000000"},
        {1234567, "234567"}, {4294967295u, "967295"},
    };
    for (const auto& [r, text] : cases) EXPECT_EQ(linkCodeText(r), text) << r;

    // 42000017 modulo 1000000 is 17, which shows the padding in the stored code as well as in the
    // returned one.
    const std::string code = tgLinkCode([] { return 42000017u; }, 777);
    EXPECT_EQ(code, "000017");
    // Locked after tgLinkCode has returned, because that function takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> lock(tgBot.mu);
    EXPECT_EQ(tgBot.linkCode, "000017");
    EXPECT_EQ(tgBot.linkCodeTick, 777);
}

// Runs with both default arguments. The value cannot be predicted, so its form is what gets
// checked.
TEST(Callbacks, LinkCodeFromTheSystemSourceHasSixDigits) {
    const std::string code = tgLinkCode();
    ASSERT_EQ(code.size(), 6u);
    for (char c : code) EXPECT_TRUE(c >= '0' && c <= '9') << code;
}

// The bot's name comes from Telegram's reply and ends up in a shell call:
// only a plain user name makes an address.
TEST(Callbacks, OwnBotAddressOnlyForAPlainUserName) {
    // The names are std::string and not char pointers so that the one with an embedded zero byte
    // keeps its length of 5. The two rows of 'b' stand on either side of the 32-character limit,
    // and the Cyrillic and accented names fail on their first non-ASCII byte.
    const std::pair<std::string, bool> cases[] = {
        {"my_test_bot", true},
        {"MyBot123", true},
        {"a", true},
        {std::string(32, 'b'), true},
        {std::string(33, 'b'), false},
        {"", false},
        {" my_bot", false},
        {"my bot", false},
        {"my_bot ", false},
        {"/", false},
        {"bot/../x", false},
        {"bot?start=1", false},
        {"bot#x", false},
        {"bot.example.com", false},
        {"bot%20x", false},
        {"bot\n", false},
        {std::string("bot\0x", 5), false},
        {"бот", false},
        {"bot\xC3\xA9", false},
    };
    for (const auto& [name, ok] : cases) {
        const std::string url = ownBotUrl(name);
        if (ok)
            EXPECT_EQ(url, "https://t.me/" + name);
        else
            EXPECT_TRUE(url.empty()) << name;
    }
}

// First a valid name and then three refused ones go through the same button, with the opened
// addresses collected in a list.
TEST(Callbacks, TelegramButtonsOpenTheirPages) {
    TempDataDir dir;
    std::vector<std::wstring> opened;
    // The hook refers to the local list, so it has to be reset before the test returns.
    shellOpenHook = [&](const std::wstring& t) { opened.push_back(t); };
    std::string savedName;
    {
        // The lock is confined to a short block, here and below, because tgOpenOwnBot takes the
        // same mutex.
        std::lock_guard<std::mutex> lock(tgBot.mu);
        savedName = tgBot.botName;
        tgBot.botName = "my_test_bot";
    }
    clearJournal();
    tgOpenBotFather();
    tgOpenOwnBot();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], L"https://t.me/BotFather");
    EXPECT_EQ(opened[1], L"https://t.me/my_test_bot");
    EXPECT_TRUE(journalEntries().empty());

    // The empty name fails the length check; the other two fail at their first character outside
    // the allowed set, the quote and the dot.
    for (const char* bad : {"", "x\" /c calc", "..\\..\\cmd"}) {
        {
            std::lock_guard<std::mutex> lock(tgBot.mu);
            tgBot.botName = bad;
        }
        // Cleared in every round, so the one entry expected is this round's notice.
        clearJournal();
        tgOpenOwnBot();
        // Still the two addresses from the valid part: a refused name adds none.
        EXPECT_EQ(opened.size(), 2u) << bad;
        const auto entries = journalEntries();
        ASSERT_EQ(entries.size(), 1u) << bad;
        EXPECT_EQ(entries[0].text, botNameRefused);
        EXPECT_TRUE(entries[0].error);
    }
    // The notice has its English row.
    EXPECT_EQ(trReplace(toWide(botNameRefused)),
              L"Telegram: the bot's name is unknown or not valid — the link was not opened");
    {
        std::lock_guard<std::mutex> lock(tgBot.mu);
        tgBot.botName = savedName;
    }
    shellOpenHook = nullptr;
    clearJournal();
}

// Times are offsets from a fixed now, and both limits are strict: 2000 ms and 15000 ms stay, one
// more goes. A mark dated after now has a negative age and passes neither limit, so its id alone
// decides.
TEST(Callbacks, CancelEntriesGoByMarkAgeAndOpenOrders) {
    const int64_t now = 1'700'000'000'000;
    // The empty id is listed on purpose, so that a mark with an empty id is matched like any other
    // text.
    const std::vector<std::string> open = {"123", "A-7", ""};
    struct Case {
        CancelMark m;
        bool goes;
    };
    const Case cases[] = {
        // Unconfirmed orders: only their age counts.
        {{"999", true, now - 2000}, false},
        {{"999", true, now - 2001}, true},
        {{"123", true, now - 100}, false},
        {{"123", true, now - 2001}, true},
        // Others: gone from the open orders, or too old.
        {{"123", false, now - 15000}, false},
        {{"123", false, now - 15001}, true},
        {{"999", false, now - 10}, true},
        {{"12", false, now - 10}, true},     // the same id text only, not a prefix
        {{"1234", false, now - 10}, true},
        {{"123 ", false, now - 10}, true},
        {{"a-7", false, now - 10}, true},    // nor another case
        {{"A-7", false, now - 10}, false},
        {{"", false, now - 10}, false},
        {{"123", false, now + 500}, false},  // recorded after the read's clock
    };
    for (const Case& c : cases)
        EXPECT_EQ(cancelMarkGoes(c.m, open, now), c.goes) << c.m.id << " " << c.m.inFlight << " " << now - c.m.atMs;
    // With no open orders a mark not in flight goes at once, although it is just 10 ms old.
    EXPECT_TRUE(cancelMarkGoes({"123", false, now - 10}, {}, now));
}

// Mixes marks that stay with marks that go for each of the three reasons, so removal happens in
// the middle of the list.
TEST(Callbacks, SettledCancelsGoAndTheRestKeepTheirOrder) {
    const int64_t now = 50'000;
    std::vector<CancelMark> marks = {
        {"1", false, now - 10},    // stays
        {"2", false, now - 10},    // not open: goes
        {"3", true, now - 3000},   // unconfirmed, old: goes
        {"4", true, now - 500},    // stays
        {"5", false, now - 20000}, // too old: goes
        {"6", false, now - 10},    // stays
    };
    // The open ids come in another order than the marks, so the order checked below can come from
    // the marks alone. "5" is listed and still goes, since its age of 20000 ms is over the limit.
    dropSettledCancels(marks, {"6", "1", "5", "4"}, now);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].id, "1");
    EXPECT_EQ(marks[1].id, "4");
    EXPECT_EQ(marks[2].id, "6");
}

namespace {

// A connector whose calls each give a fixed list or throw.
struct FakeVenue : FinVenue {
    // Error throws a std::exception with a message; Other throws an int, which carries no message
    // and leads to the unknown-error text.
    enum class Fail { None, Error, Other };
    Fail positionsFail = Fail::None, ordersFail = Fail::None, balancesFail = Fail::None;
    // Atomic because the three readers raise it at the same time.
    std::atomic<int> calls{0};
    std::vector<std::string> seenSymbols;   // the orders reader's thread only

    // Called after the counter has been raised, so a failing call is counted too.
    static void fail(Fail f, const char* msg) {
        if (f == Fail::Error) throw std::runtime_error(msg);
        if (f == Fail::Other) throw 42;
    }
    std::vector<FinPosition> positions(Exch) override {
        ++calls;
        fail(positionsFail, "HTTP 502");
        return {{"BTCUSDT", 0.5, 60000, 12}};
    }
    std::vector<FinOrder> allOpenOrders(Exch, const std::vector<SymbolInfo>& symbols) override {
        ++calls;
        // Recorded before the possible throw, because a test checks the symbols passed to a call
        // that fails.
        for (const SymbolInfo& s : symbols) seenSymbols.push_back(s.symbol);
        fail(ordersFail, "Invalid API-key, IP, or permissions for action.");
        return {{"ETHUSDT", "77", true, 3000, 1}, {"BTCUSDT", "78", false, 70000, 0.1}};
    }
    std::vector<FinBalance> coinBalances(Exch) override {
        ++calls;
        fail(balancesFail, "timeout");
        return {{"USDT", 1000, 900}};
    }
};

}  // namespace

// A connector that throws for open orders: the orders' error text, and the
// positions and balances still delivered; the old order list stays.
TEST(Callbacks, FinReadersKeepGoingWhenOneFails) {
    FakeVenue v;
    v.ordersFail = FakeVenue::Fail::Error;
    FinLists lists;
    // Old entries are planted in two lists: the positions must be replaced by the successful read,
    // the orders must survive the failed one.
    lists.positions = {{"OLD", 1, 1, 1}};
    lists.orders = {{"OLD", "1", true, 1, 1}};
    // A leftover text shows that a new failure overwrites the old one instead of being added to
    // it.
    lists.ordersError = "лимитки: прошлая ошибка  ";
    SymbolInfo s;
    s.symbol = "ETHUSDT";
    // No starter is passed, so the reads run on real threads; the checks may read the lists
    // without a lock because the call has joined them.
    finReadLists(v, 0, {s}, lists);
    EXPECT_EQ(v.calls.load(), 3);
    ASSERT_EQ(lists.positions.size(), 1u);
    EXPECT_EQ(lists.positions[0].symbol, "BTCUSDT");
    ASSERT_EQ(lists.balances.size(), 1u);
    EXPECT_EQ(lists.balances[0].coin, "USDT");
    ASSERT_EQ(lists.orders.size(), 1u);
    EXPECT_EQ(lists.orders[0].symbol, "OLD");
    EXPECT_EQ(v.seenSymbols, std::vector<std::string>{"ETHUSDT"});
    EXPECT_EQ(lists.positionsError, "");
    // The two trailing blanks belong to the text even when no other error follows.
    EXPECT_EQ(lists.ordersError, "лимитки: Invalid API-key, IP, or permissions for action.  ");
    EXPECT_EQ(lists.balancesError, "");
    EXPECT_EQ(lists.errorText(), "лимитки: Invalid API-key, IP, or permissions for action.  ");

    // The next read succeeds: the list is replaced and the text cleared.
    v.ordersFail = FakeVenue::Fail::None;
    // The same lists go in again, now with an error text left by the first call, which must be
    // cleared.
    finReadLists(v, 0, {s}, lists);
    EXPECT_EQ(lists.orders.size(), 2u);
    EXPECT_EQ(lists.errorText(), "");
}

// All three reads fail in one call, two with a message and one with a thrown int. The joined text
// shows why the balances have no trailing blanks: they come last.
TEST(Callbacks, FinReadersErrorTextsOfAllThree) {
    FakeVenue v;
    v.positionsFail = FakeVenue::Fail::Error;
    v.ordersFail = FakeVenue::Fail::Other;
    v.balancesFail = FakeVenue::Fail::Error;
    FinLists lists;
    lists.balances = {{"BTC", 1, 1}};
    finReadLists(v, 3, {}, lists);
    EXPECT_EQ(lists.positionsError, "позиции: HTTP 502  ");
    EXPECT_EQ(lists.ordersError, "лимитки: неизвестная ошибка  ");
    EXPECT_EQ(lists.balancesError, "балансы: timeout");
    EXPECT_EQ(lists.errorText(), "позиции: HTTP 502  лимитки: неизвестная ошибка  балансы: timeout");
    // A failed read leaves an empty list empty and, as the balances show, a filled one filled.
    EXPECT_TRUE(lists.positions.empty());
    ASSERT_EQ(lists.balances.size(), 1u);
    EXPECT_EQ(lists.balances[0].coin, "BTC");
}

// The system refuses the orders reader's thread: that read fails, the other
// two run and are joined.
TEST(Callbacks, FinReaderWithoutAThreadFails) {
    FakeVenue v;
    FinLists lists;
    int n = 0;
    ReaderStart start = [&](std::function<void()> body) {
        // The readers are started in the order positions, orders, balances, so the second start,
        // where n is 1, is the one for orders. The starter runs on the calling thread, and n needs
        // no protection.
        if (n++ == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    finReadLists(v, 0, {}, lists, start);
    // The orders call never happens: without a thread its body is not run on the calling thread
    // instead.
    EXPECT_EQ(v.calls.load(), 2);
    EXPECT_EQ(lists.ordersError, "лимитки: не удалось запустить поток  ");
    EXPECT_EQ(lists.positions.size(), 1u);
    EXPECT_EQ(lists.balances.size(), 1u);
    EXPECT_TRUE(lists.orders.empty());
    EXPECT_EQ(lists.errorText(), "лимитки: не удалось запустить поток  ");
}

// Uses one panel of the default kind and one chart, as the height must reach both.
TEST(Callbacks, RowHeightGoesToEveryPanel) {
    const float savedRowh = settings::values.rowh;
    const bool savedDirty = layoutDirty;
    Panel* ladder = panelCreate("");
    Panel* chart = panelCreate("");
    chart->kind = chartPanel;
    // Two different heights, neither of them 19, so each panel must really be written.
    ladder->rowHeight = 11;
    chart->rowHeight = 14;
    settings::values.rowh = 19;
    // Set to false so that the check below proves the call raised it.
    layoutDirty = false;
    applyRowHeightToAll();
    EXPECT_EQ(ladder->rowHeight, 19);
    EXPECT_EQ(chart->rowHeight, 19);
    EXPECT_TRUE(layoutDirty);
    // The panels live in the global map and would otherwise stay there for later tests.
    panelMap.erase(ladder->id);
    panelMap.erase(chart->id);
    settings::values.rowh = savedRowh;
    layoutDirty = savedDirty;
}

// The two "Свой…" colours: the editor opens on the setting's colour with its
// label, and the colour chosen there becomes the setting.
TEST(Callbacks, OwnColourButtonsEditTheirSetting) {
    TempDataDir dir;
    const settings::Values saved = settings::values;
    // The two settings start with different colours, so an editor opened on the wrong one shows in
    // its initial value.
    settings::values.grid = 0x101010;
    settings::values.hl2.fall2 = 0x202020;
    gridColourEdit(nullptr);
    EXPECT_TRUE(colorEdit.open);
    EXPECT_EQ(colorEdit.title, L"Сетка");
    EXPECT_EQ(colorEdit.initial, 0x101010);
    // Plays the user's choice: the editor passes the colour to the callback it was opened with.
    colorEditSet(0x336699);
    EXPECT_EQ(settings::values.grid, 0x336699);
    // The other setting must not move, which would reveal swapped callbacks.
    EXPECT_EQ(settings::values.hl2.fall2, 0x202020);

    screenerFallColourEdit(nullptr);
    EXPECT_EQ(colorEdit.title, L"Сигнал скринера — падение");
    EXPECT_EQ(colorEdit.initial, 0x202020);
    colorEditSet(0xEA4335);
    EXPECT_EQ(settings::values.hl2.fall2, 0xEA4335);
    EXPECT_EQ(settings::values.grid, 0x336699);
    // Resets the global editor, which was left open with the callback of the second button.
    colorEdit = ColorEdit{};
    settings::values = saved;
}

// The search text goes in both halves; what differs is the field being edited. An open search
// field is reset to the empty state with id 0, while the report time keeps its id and its
// half-typed text.
TEST(Callbacks, NavSearchClearCancelsOnlyTheSearchField) {
    settingsSearch = L"цвет";
    setField = SetField{fieldId::navSearch, -1, L"цве", 0};
    navSearchClear();
    EXPECT_TRUE(settingsSearch.empty());
    EXPECT_EQ(setField.id, 0);
    EXPECT_TRUE(setField.text.empty());

    settingsSearch = L"цвет";
    setField = SetField{fieldId::reportTime, -1, L"21:00", 0};
    navSearchClear();
    EXPECT_TRUE(settingsSearch.empty());
    EXPECT_EQ(setField.id, fieldId::reportTime);   // another page's edit goes on
    EXPECT_EQ(setField.text, L"21:00");
    setField = SetField{};
}
