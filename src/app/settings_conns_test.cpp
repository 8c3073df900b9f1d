/*
 * Drives the connections tab the way a user would, with no real window: the fixture paints the tab
 * on a recording canvas, looks up the rectangle of a drawn text and sends a click at its centre to
 * connsClick. Each click is followed by a repaint, so the next lookup sees the new state. The
 * tests then check the shared globals (conns, setField, keyEdits, the routes), the lines caught by
 * the log hooks, and the files in a temporary data folder. Saves are queued, so a test flushes the
 * writer before it looks at conns.txt. As the state is global, the fixture resets it before each
 * test and afterwards.
 */
#include "app/settings_conns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/conns.h"
#include "accounts/field_hooks.h"
#include "accounts/key_checks.h"
#include "accounts/key_file.h"
#include "accounts/live_acc.h"
#include "app/key_panel.h"
#include "app/main_loop.h"
#include "app/tool_input.h"
#include "app/tool_input_parts.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/sealed.h"
#include "marketdata/instrument_lists.h"
#include "net/proxies.h"
#include "settings/set_field.h"
#include "settings/set_nav.h"
#include "settings/settings_pages.h"
#include "temp_data_dir.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/shared_geometry.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"
#include "ui/win.h"
#include "venues/exchange_keys.h"

namespace {

// The code must be one parseMarket knows: conn() uses the result as an index into marketTable, and
// -1 is no valid index.
Exch market(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

// Binary mode keeps line ends as they were written, so contents can be compared exactly. A file
// that is absent gives an empty string, the same as an empty file; a test that cares about the
// difference checks for existence itself.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The name comes from the market table, which is why the log lines expected below start with
// "[Binance: Futures]" for BNF. Fields not set here keep the defaults of Conn.
Conn conn(const char* code, bool enabled, bool demo) {
    Conn c;
    c.exch = market(code);
    c.name = marketTable[c.exch].name;
    c.enabled = enabled;
    c.demo = demo;
    return c;
}

// The settings window on the connections tab, painted on the recording
// canvas (host text widths: half the format's size per character), clicked
// through connsClick at the rectangles it drew. Every global the tab reads
// or writes starts empty and is put back.
class ConnsTab : public ::testing::Test {
protected:
    TempDataDir dir;
    Win w;
    RecordingCanvas rc;
    ContentRect page;
    // These initialisers copy the globals while the fixture is being constructed, before SetUp
    // overwrites them; TearDown puts the copies back.
    std::vector<Conn> savedConns = conns;
    LiveAcc* savedAcc = liveAcc;
    ConnHooks savedHooks = connHooks;
    FieldHooks savedFieldHooks = fieldHooks;
    SettingsPages savedPages = settingsPages;
    std::function<void(const std::string&)> savedProxyJournal = proxyJournalHook;
    std::function<void()> savedConnsSave = toolHooks.connsSave;
    // Filled by connLogHook with the text as passed to it, without the time stamp that the drawn
    // log lines carry.
    std::vector<std::wstring> log;
    // Counters raised by the hooks set in SetUp. Questions from connHooks.ask and from
    // proxyAskHook both add to asked, and both get answer as the reply.
    int asked = 0, cleared = 0, layoutMarks = 0;
    bool answer = true;

    void SetUp() override {
#ifndef _WIN32
        // Started before a test stores its first key; TearDown stops it under the same condition.
        useTestSealer("tester");
#endif
        if (!uiText) {   // once per process: they live to the end
            startRender();   // the text factory of the Windows build
            makeFixedFormats();
        }
        liveAcc = nullptr;   // key checks answer "счёт не запущен"
        w.kind = 1;
        w.page = -1;
        w.clientRect = {0, 0, 1100, 900};
        w.cv = &rc;
        // The list holds a plain pointer to a member of the fixture, so TearDown has to take it
        // out before the fixture is destroyed.
        winList.push_back(&w);
        conns.clear();
        connsScroll = 0;
        keyEdits.clear();
        keyShown.clear();
        setField = SetField{};
        settingsSearch.clear();
        settingsPages = SettingsPages{};
        addPickerOpen = false;
        toolState.connDragRow = toolState.connDropIndex = -1;
        {
            // Entries and the loaded mark are reset together, so that keys from an earlier test's
            // folder cannot pass for loaded ones in this folder. The inner block releases the lock
            // before the setup goes on.
            KeyFile& k = keyFile();
            std::lock_guard<std::mutex> lock(k.mu);
            k.entries.clear();
            k.memOnly.clear();
            k.unread.clear();
            k.loaded = false;
        }
        {
            std::lock_guard<std::mutex> lock(proxyListMutex);
            proxyList.clear();
            marketProxies.clear();
            serverRoutes.clear();
        }
        setKeysInMemory(keyFileKeysInMemory());
        installFieldHooks();
        // Answers at once in place of a dialog, so a test can run through a confirmation
        // unattended.
        connHooks.ask = [this](const std::wstring&, AskIcon) {
            ++asked;
            return answer;
        };
        connHooks.clearPanels = [this](Exch) { ++cleared; };
        connHooks.layoutChanged = [this] { ++layoutMarks; };
        proxyAskHook = [this](const std::wstring&) {
            ++asked;
            return answer;
        };
        connLogHook = [this](const std::wstring& text) { log.push_back(text); };
        proxyJournalHook = [](const std::string& text) { appJournal.add(text, true, false, {}); };
        toolHooks.connsSave = [] { connsSave(); };
        // The market lists never load: their threads are not started.
        ListDeps deps;
        // The job is dropped, so nothing will ever finish it; that is why the busy marks are
        // cleared by hand below and once more in TearDown.
        deps.spawn = [](std::function<void()>) {};
        setListDeps(deps);
        for (auto& b : listBusy) b = false;
        for (auto& b : listLoaded) b = false;
        std::lock_guard<std::mutex> lock(appJournal.mu);
        appJournal.entries.clear();
    }
    void TearDown() override {
        // Comes first: queued writes must land while the temporary folder still exists and the
        // hooks are still in place.
        flushFileWrites();
        resetListDeps();
        for (auto& b : listBusy) b = false;
        connLogHook = nullptr;
        proxyAskHook = nullptr;
        proxyJournalHook = savedProxyJournal;
        toolHooks.connsSave = savedConnsSave;
        setKeysInMemory(nullptr);
        // Relies on the push_back in SetUp: erasing the end iterator, which find gives when the
        // window is not in the list, is undefined.
        winList.erase(std::find(winList.begin(), winList.end(), &w));
        w.cv = nullptr;
        conns = savedConns;
        liveAcc = savedAcc;
        connHooks = savedHooks;
        fieldHooks = savedFieldHooks;
        settingsPages = savedPages;
        connsScroll = 0;
        keyEdits.clear();
        keyShown.clear();
        setField = SetField{};
        addPickerOpen = false;
        {
            std::lock_guard<std::mutex> lock(proxyListMutex);
            proxyList.clear();
            marketProxies.clear();
            serverRoutes.clear();
        }
        {
            KeyFile& k = keyFile();
            std::lock_guard<std::mutex> lock(k.mu);
            k.entries.clear();
            k.memOnly.clear();
            k.loaded = false;
        }
#ifndef _WIN32
        stopTestSealer();
#endif
    }

    // Starts a new recording, so lookups see the latest frame only, and works out page, which
    // card() and tab() read. A test has to paint once before it uses any of them.
    void paint() {
        rc.calls.clear();
        page = setContentRect(w.clientRect.right, w.clientRect.bottom, false);
        drawConnsTab(w, page.left, page.top, page.right, page.bottom);
    }
    // Repaints after the click, so rectangles taken earlier may be out of date once the layout has
    // changed.
    void click(float x, float y) {
        connsClick(w, x, y);
        paint();
    }
    // The rectangle of the n-th text drawn as exactly `text`.
    RectF textRect(const std::wstring& text, int n = 0) {
        // The count n drops only on a match, because && stops before n-- for any other call. With
        // n = 1 the first match is passed over and the second is returned.
        for (const DrawCall& c : rc.calls)
            if (c.kind == DrawCall::Text && c.text == text && n-- == 0) return c.rect;
        // ADD_FAILURE marks the test as failed but does not stop it; a clickText that finds
        // nothing goes on to click at 0, 0.
        ADD_FAILURE() << "not drawn: " << toUtf8(text);
        return {};
    }
    bool drawn(const std::wstring& text) {
        return std::any_of(rc.calls.begin(), rc.calls.end(),
                           [&](const DrawCall& c) { return c.kind == DrawCall::Text && c.text == text; });
    }
    void clickText(const std::wstring& text, int n = 0) {
        const RectF r = textRect(text, n);
        click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Calculated by the layout code instead of being read from the canvas, so it also works for
    // cards scrolled out of view. It follows connsScroll: the first card shown starts at page.top
    // and earlier ones lie above it.
    RectF card(int i) { return connCardRect(page.left, page.top, page.right, i); }
    ConnsTabRects tab() { return connsTabRects(page.left, page.top, page.right, page.bottom); }
    void clickCenter(const RectF& r) { click((r.left + r.right) / 2, (r.top + r.bottom) / 2); }
    // Copies the texts out under the journal's lock and leaves out entries that are not errors.
    std::vector<std::string> journalErrors() {
        std::lock_guard<std::mutex> lock(appJournal.mu);
        std::vector<std::string> out;
        for (const auto& e : appJournal.entries)
            if (e.error) out.push_back(e.text);
        return out;
    }
    std::filesystem::path file(const char* name) { return dir.fs() / name; }
    // The flush has to come before the read, or a save still in the queue would be missed.
    std::string connsTxt() {
        flushFileWrites();
        return readFile(file("conns.txt"));
    }
};

TEST_F(ConnsTab, EmptyListShowsTheHintAndTheAllButtonsSaveTheEmptyList) {
    paint();
    EXPECT_TRUE(drawn(L"Подключений нет. «+ Добавить биржу» внизу — выберите биржу и рынок."));
    EXPECT_TRUE(drawn(L"Информация"));
    clickCenter(tab().connectAll);
    flushFileWrites();
    // Checked separately because readFile gives an empty string for an absent file too; together
    // the two checks prove that an empty list was really saved.
    EXPECT_TRUE(std::filesystem::exists(file("conns.txt")));
    EXPECT_EQ(connsTxt(), "");
    EXPECT_TRUE(conns.empty());
}

TEST_F(ConnsTab, TheLogShowsTheNewestLinesFirstAndErrorsInRed) {
    // A fixed clock makes each stamp [00:00:00], so whole lines can be compared. It is taken off
    // again right after the lines are written.
    connLogClock = [] { return LocalStamp{}; };
    for (int i = 0; i < 300; ++i) connLog(L"строка " + std::to_wstring(i) + (i == 299 ? L" — нет связи" : L""));
    connLogClock = nullptr;
    paint();
    std::vector<DrawCall> lines;
    // rfind with position 0 is a test for a prefix; it picks the log lines out of the other texts
    // of the tab.
    for (const DrawCall& c : rc.calls)
        if (c.kind == DrawCall::Text && c.text.rfind(L"[00:00:00] строка ", 0) == 0) lines.push_back(c);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, L"[00:00:00] строка 299 — нет связи");
    EXPECT_EQ(lines[0].colour, colorF(0xF28B82, 1));
    EXPECT_EQ(lines[1].text, L"[00:00:00] строка 298");
    EXPECT_EQ(lines[1].colour, colorF(0x81C995, 1));
    const RectF log = tab().log;
    // The heading and border take 26 + 1 of the height and each line takes 16. A log area 203 high
    // would hold (203 - 27) / 16 = 11 lines; a partial line is not drawn, as the next check
    // confirms.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>((log.bottom - log.top - 26 - 1) / 16));
    EXPECT_LT(lines.back().rect.bottom, log.bottom);
}

TEST_F(ConnsTab, TheGridAddsAConnectionThatTradesOnDemoUntilKeysAreSaved) {
    paint();
    clickCenter(tab().add);
    ASSERT_TRUE(addPickerOpen);
    EXPECT_TRUE(drawn(L"Binance: Futures"));
    const Exch bnf = market("BNF");
    // The grid is laid out over the same content rectangle as the tab, and the button's place
    // follows from the market's index.
    clickCenter(connBtnRect({page.left, page.top, page.right, page.bottom}, bnf));
    EXPECT_FALSE(addPickerOpen);
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].name, L"Binance: Futures");
    EXPECT_TRUE(conns[0].enabled);
    // The connection is stored as a live one. The demo mark expected on the card below comes from
    // the absence of keys, not from this flag.
    EXPECT_FALSE(conns[0].demo);
    // The number 1733608 is the colour in decimal, 0x1A73E8, and the 1 before it is the enabled
    // flag. The name comes last, as it may contain blanks.
    EXPECT_EQ(connsTxt(), "BNF 1 1733608 01x Binance: Futures\n");
    EXPECT_EQ(log, (std::vector<std::wstring>{L"[Binance: Futures] Добавлено"}));
    EXPECT_TRUE(drawn(L"подключение…"));
    EXPECT_TRUE(drawn(L"нет ключа"));
    EXPECT_TRUE(drawn(L"ДЕМО"));
    // Looks for the colour of the dot anywhere in the frame; its position is not checked.
    const bool orangeDot = std::any_of(rc.calls.begin(), rc.calls.end(), [](const DrawCall& c) {
        return c.kind == DrawCall::FillEllipse && c.colour == colorF(0xE8710A, 1);
    });
    EXPECT_TRUE(orangeDot);
}

TEST_F(ConnsTab, TheEleventhConnectionTakesTheFirstColourAgain) {
    // Ten connections are in place, so the new one gets index 10. The colour expected for it is
    // the one a first connection gets: 0x1A73E8 is the 1733608 saved in the test above.
    for (int i = 0; i < 10; ++i) conns.push_back(conn("BYF", true, true));
    paint();
    clickCenter(tab().add);
    clickCenter(connBtnRect({page.left, page.top, page.right, page.bottom}, market("BNF")));
    ASSERT_EQ(conns.size(), 11u);
    EXPECT_EQ(conns[10].color, 0x1A73E8);
}

// A refused connect must leave the card switched off but opened, so that the key fields are in
// view. Comparing the whole log and the whole error list also catches a message reported twice.
TEST_F(ConnsTab, ConnectOnALiveCardWithoutKeysOpensItWithOneLineAndOneError) {
    conns.push_back(conn("BNF", false, false));
    paint();
    clickText(L"Подключить");
    EXPECT_TRUE(conns[0].expanded);
    EXPECT_FALSE(conns[0].enabled);
    EXPECT_EQ(log, (std::vector<std::wstring>{
                       L"[Binance: Futures] Нет ключей: введите ключи (нажмите на строку биржи) или подключите «Демо»"}));
    EXPECT_EQ(journalErrors(), (std::vector<std::string>{"Binance: Futures: нет ключей — введите их или подключите «Демо»"}));
    // Without the flush a save still in the queue would go unnoticed and the check for no file
    // would pass wrongly.
    flushFileWrites();
    EXPECT_FALSE(std::filesystem::exists(file("conns.txt")));   // nothing saved
}

TEST_F(ConnsTab, ConnectAllTakesDemoCardsAndCardsWithKeys) {
    // Only the key is stored, with no secret, and that is enough for the BYF card to count as
    // having keys below.
    ASSERT_TRUE(keyFile().set("BYBIT.key", "k1"));
    // One card for each outcome: a demo card needs no keys, a live card without keys is refused,
    // and a live card with a stored key is taken.
    conns = {conn("BNF", false, true), conn("BNF", false, false), conn("BYF", false, false)};
    // Both BNF cards would otherwise have the same name, and the refusal could not be tied to the
    // right one.
    conns[1].name = L"без ключей";
    paint();
    clickCenter(tab().connectAll);
    EXPECT_TRUE(conns[0].enabled);
    EXPECT_FALSE(conns[1].enabled);
    EXPECT_TRUE(conns[2].enabled);
    const std::wstring refusal = L"[без ключей] ошибка: Выберите «Демо» или сохраните ключи (🔑 → Сохранить)";
    // Counted instead of compared as a whole list, because the cards that do connect may write
    // lines of their own.
    EXPECT_EQ(std::count(log.begin(), log.end(), refusal), 1);
    EXPECT_EQ(journalErrors(), (std::vector<std::string>{"без ключей: Выберите «Демо» или сохраните ключи (🔑 → Сохранить)"}));
    EXPECT_NE(connsTxt().find("BYF 1"), std::string::npos);
}

TEST_F(ConnsTab, ADropOnItsOwnPlaceOrJustBelowSavesNothing) {
    conns = {conn("BNF", true, true), conn("BYF", true, true), conn("OKF", true, true)};
    conns[0].name = L"A";
    conns[1].name = L"B";
    conns[2].name = L"C";
    struct Case {
        const char* name;
        int dropOn;            // the card under the mouse; 3: below the last
        bool saved;
        const wchar_t* order;
    };
    // Card A is dragged each time. Dropping it on B means placing it before B, where it already
    // is, so nothing changes and nothing is saved. Below the last card it goes to the end: ABC
    // becomes BCA.
    const Case cases[] = {
        {"own place", 0, false, L"ABC"},
        {"just below", 1, false, L"ABC"},
        {"below the last", 3, true, L"BCA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names are given again by position, so each case starts from ABC whatever order the one
        // before left.
        conns[0].name = L"A";
        conns[1].name = L"B";
        conns[2].name = L"C";
        // Removes what an earlier case may have saved, so a file found at the end was written by
        // this case.
        std::filesystem::remove(file("conns.txt"));
        paint();
        const RectF handle = connRowRects(page.left, card(0).top, page.right).check;
        // Mouse down on the rectangle at the left of the header starts the drag. The row index is
        // asserted next, since without a drag the move and the release would prove nothing.
        click(handle.left + 4, handle.top + 4);
        ASSERT_EQ(toolState.connDragRow, 0);
        // Ten below a card's top lies within that card; thirty below the bottom of the third card
        // lies past the whole list.
        const float y = c.dropOn < 3 ? card(c.dropOn).top + 10 : card(2).bottom + 30;
        // The move only marks the place of the drop; the order changes and the save happens on
        // release, which also ends the drag.
        toolin::settingsMove(w, {page.left + 100, y});
        toolin::settingsRelease(w);
        EXPECT_EQ(toolState.connDragRow, -1);
        std::wstring order;
        for (const Conn& k : conns) order += k.name;
        EXPECT_EQ(order, c.order);
        flushFileWrites();
        EXPECT_EQ(std::filesystem::exists(file("conns.txt")), c.saved);
    }
}

TEST_F(ConnsTab, AClickInTheKeyPanelNeverTogglesConnectsOrDragsTheCard) {
    conns.push_back(conn("BNF", false, false));
    conns[0].expanded = true;
    paint();
    const RectF r = card(0);
    // The header is 40 high and a BNF panel 372, which with 2 taken off gives 410. The clicks at
    // top + 60 therefore fall well inside the panel.
    ASSERT_EQ(r.bottom - r.top, 40 + 372 - 2);
    // Below the header, on the panel's background, over each header column.
    for (float x : {r.left + 10, r.right - 200, r.right - 80, r.right - 20})
        click(x, r.top + 60);
    // Checked after all four clicks: the card is still open, still off, not being dragged, and no
    // attempt to connect was logged.
    EXPECT_TRUE(conns[0].expanded);
    EXPECT_FALSE(conns[0].enabled);
    EXPECT_EQ(toolState.connDragRow, -1);
    EXPECT_TRUE(log.empty());
    // The header still toggles.
    click(r.left + 100, r.top + 20);
    EXPECT_FALSE(conns[0].expanded);
}

TEST_F(ConnsTab, TheWheelKeepsTheFirstCardWithinTheList) {
    for (int i = 0; i < 5; ++i) conns.push_back(conn("BNF", true, true));
    // The steps add up, each starting where the last one ended. With five cards the index stays
    // within 0 to 4: two notches down give 2, ten more would give 12 and stop at 4, one up gives
    // 3, and ten up stop at 0.
    const struct {
        int notches;      // away from the user: positive
        int first;
    } steps[] = {{-2, 2}, {-10, 4}, {1, 3}, {10, 0}};
    for (const auto& s : steps) {
        toolin::settingsWheel(w, s.notches);
        EXPECT_EQ(connsScroll, s.first) << s.notches;
    }
    // Set directly, to check the layout apart from the wheel.
    connsScroll = 4;
    paint();
    EXPECT_EQ(card(4).top, page.top);   // the cards are laid out from the first one shown
    EXPECT_LT(card(0).bottom, page.top);
}

// Pins the literal heights that the card layout builds on; the test of clicks in the panel uses
// the same 372. The LTF panel is 64 higher.
TEST_F(ConnsTab, PanelHeightsByKeyRow) {
    EXPECT_EQ(keyPanelHeight(market("BNF")), 372);
    EXPECT_EQ(keyPanelHeight(market("LTF")), 436);
}

TEST_F(ConnsTab, ATypedSecretShowsAtMost40BulletsAndAStoredOneIsNeverReadBack) {
    conns.push_back(conn("BNF", true, false));
    conns[0].expanded = true;
    // Sixty characters against a limit of forty bullets: the field must not give away how long a
    // longer secret is.
    keyEdits["BINANCE.secret"] = std::wstring(60, L'x');
    ASSERT_TRUE(keyFile().set("BINANCE.key", "STOREDKEYVALUE"));
    paint();
    // The arguments are the card and the column: column 0 is the key and column 1 the secret.
    EXPECT_EQ(keyFieldView(0, 1).value, std::wstring(40, L'\u2022'));
    EXPECT_TRUE(drawn(std::wstring(40, L'\u2022')));
    const KeyFieldView key = keyFieldView(0, 0);
    EXPECT_EQ(key.value, L"");
    EXPECT_EQ(key.placeholder, L"сохранено — введите, чтобы заменить");
    // Revealed: still only what was typed in this run, and nothing was.
    clickText(L"👁");
    // The first eye belongs to the key field. Revealing is remembered by entry name, and it shows
    // typed text only, so the stored key still appears as the placeholder.
    EXPECT_TRUE(keyShown.count("BINANCE.key"));
    EXPECT_EQ(keyFieldView(0, 0).value, L"");
    EXPECT_TRUE(drawn(L"сохранено — введите, чтобы заменить"));
    for (const DrawCall& c : rc.calls) EXPECT_EQ(c.text.find(L"STORED"), std::wstring::npos);
    // Nothing was typed for the key, so saving must leave its stored value alone, although the
    // secret typed beside it is saved.
    clickText(L"Сохранить ключи");
    EXPECT_EQ(keyFile().get("BINANCE.key"), "STOREDKEYVALUE");
}

TEST_F(ConnsTab, BlanksOnlyTextRemovesTheEntry) {
    conns.push_back(conn("BNF", true, false));
    conns[0].expanded = true;
    ASSERT_TRUE(keyFile().set("BINANCE.key", "old"));
    // Text made of blanks differs from an untouched field: saving it deletes the stored entry,
    // while an untouched field keeps it. The typed text is forgotten either way.
    keyEdits["BINANCE.key"] = L"   ";
    paint();
    clickText(L"Сохранить ключи");
    EXPECT_EQ(keyFile().get("BINANCE.key"), "");
    EXPECT_TRUE(keyEdits.empty());
}

TEST_F(ConnsTab, ThroughTheProxyNeedsAProxyAndSetsBookAndTradesTogether) {
    const Exch bnf = market("BNF");
    conns.push_back(conn("BNF", true, false));
    conns[0].expanded = true;
    paint();
    // Index 0 is the book row, the first row with this choice. With no proxy chosen the click is
    // refused with one error, and the route stays direct.
    clickText(L"через прокси", 0);
    EXPECT_EQ(journalErrors(), (std::vector<std::string>{"Сначала выберите прокси этого подключения (строка «Прокси»)"}));
    EXPECT_EQ(dataRoute(bnf, 0), 0);
    {
        // The proxy is put straight into the shared list, under its mutex, which is released
        // before the next paint.
        std::lock_guard<std::mutex> lock(proxyListMutex);
        ProxyDef d;
        d.host = L"10.0.0.1";
        d.port = 8080;
        proxyList.push_back(d);
    }
    // Needed before the click: the chip of the new proxy exists only in a frame drawn after it was
    // added.
    paint();
    clickText(L"10.0.0.1");
    // Sets the direct route first, so the switch to the proxy below starts from a known state.
    clickText(L"напрямую", 0);   // the book row
    EXPECT_EQ(dataRoute(bnf, 0), 0);
    EXPECT_EQ(dataRoute(bnf, 1), 0);
    clickText(L"через прокси", 0);
    // A single click on the book row must change kind 0 and kind 1 together, since book and trades
    // share one connection.
    EXPECT_EQ(dataRoute(bnf, 0), 1);
    EXPECT_EQ(dataRoute(bnf, 1), 1);
    bool routeLine = false;
    // A search within the text, because the card's line has other parts in front of the route.
    for (const DrawCall& c : rc.calls)
        routeLine = routeLine || c.text.find(L" · стакан и тики: через прокси") != std::wstring::npos;
    EXPECT_TRUE(routeLine);
}

TEST_F(ConnsTab, UntickingKeepKeysOnDiskRewritesKeysDatAndAddsTheSLine) {
    conns.push_back(conn("BNF", true, false));
    conns[0].expanded = true;
    ASSERT_TRUE(keyFile().set("BINANCE.key", "bkey"));
    ASSERT_TRUE(keyFile().set("BYBIT.key", "ykey"));
    // Read without a flush: the checks below expect set() to have written keys.dat by the time it
    // returns.
    const std::string before = readFile(file("keys.dat"));
    paint();
    clickText(L"Хранить ключи на диске");
    // The untick goes through one confirmation, which the fixture accepts.
    EXPECT_EQ(asked, 1);
    flushFileWrites();
    const std::string after = readFile(file("keys.dat"));
    EXPECT_NE(after, before);
#ifndef _WIN32
    // The host's stand-in seal leaves the names readable.
    EXPECT_NE(before.find("BINANCE"), std::string::npos);
    // Only the entries of this market's key leave the disk; the Bybit key stays in the file.
    EXPECT_EQ(after.find("BINANCE"), std::string::npos);
    EXPECT_NE(after.find("BYBIT"), std::string::npos);
#endif
    // The choice itself is saved with the proxies, under the name of the key and not under the
    // market code.
    EXPECT_NE(readFile(file("proxies.txt")).find("S BINANCE"), std::string::npos);
    EXPECT_EQ(keyFile().get("BINANCE.key"), "bkey");   // still in memory for this run
}

TEST_F(ConnsTab, NewProxyChipShowsTheProxiesTab) {
    conns.push_back(conn("BNF", true, false));
    conns[0].expanded = true;
    paint();
    clickText(L"+ новый");
    // The page and the menu's pick must agree, otherwise the menu would mark one page while
    // another is shown.
    EXPECT_EQ(settingsPages.page, 2);
    EXPECT_EQ(setNavSection(0)[settingsPages.navPick[0]].page, 2);
}

TEST_F(ConnsTab, DeletingTheLastConnectionOfAMarketEmptiesItsPanels) {
    conns = {conn("BNF", true, true), conn("BNF", true, true)};
    conns[0].expanded = true;
    paint();
    clickText(L"Удалить подключение");
    EXPECT_EQ(conns.size(), 1u);
    // Panels belong to the market, not to one connection, so they are emptied only when its last
    // connection goes. The layout mark is counted for both deletions.
    EXPECT_EQ(cleared, 0);   // another connection of the market is left
    // The card that is left was the second one and is still closed; it has to be open for its
    // delete button to be drawn.
    conns[0].expanded = true;
    paint();
    clickText(L"Удалить подключение");
    EXPECT_TRUE(conns.empty());
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(layoutMarks, 2);
    EXPECT_EQ(connsTxt(), "");
}

TEST_F(ConnsTab, AClickOnPageZeroCommitsOnlyTheNameAndKeyFields) {
    conns.push_back(conn("BNF", true, false));
    struct Case {
        const char* name;
        int32_t id;
        bool committed;
    };
    const Case cases[] = {
        {"connection name", fieldId::connName, true},
        {"key field", fieldId::apiKey, true},
        {"hot-keys search", fieldId::hotKeySearch, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setField = SetField{};
        setField.id = c.id;
        setField.row = 0;
        paint();
        // This point lies on neither a card nor a button, so the only effect of the click is what
        // mouse down does to the active field.
        click(page.left + 300, tab().list.bottom + 20);   // between the list and the buttons
        // An id of 0 means no field is active: the edit was committed. The hot-keys search has to
        // keep its id.
        EXPECT_EQ(setField.id == 0, c.committed);
    }
}

// No key value, whole or part, in any file of the data folder but keys.dat,
// nor in the journal or the connections log, whatever the path: typed and
// saved, checked, refused, pasted, dropped with Esc.
TEST_F(ConnsTab, KeysNeverReachALogOrAFile) {
    // Distinctive values, so that a fragment found in a file or log can only have come from here.
    const std::wstring key = L"AKIAkeyvalue0123456789", secret = L"SECRETvalue9876543210zz";
    conns.push_back(conn("BNF", true, false));
    conns[0].expanded = true;
    // The blanks around the text check that pasting trims it.
    fieldSystem.clipGet = [](void*) { return std::wstring(L"  PASTEDsecret55555  "); };
    paint();
    // Typed: the key field, then Enter.
    clickText(L"не задано", 0);
    ASSERT_EQ(setField.id, fieldId::apiKey);
    // Sent character by character through the window's input path, as real typing would be.
    for (wchar_t ch : key) toolin::settingsChar(w, ch);
    fieldCommit();
    // After the commit the value lives in keyEdits alone; the field's own buffer must not keep a
    // copy.
    EXPECT_TRUE(setField.text.empty());
    EXPECT_EQ(keyEdits.at("BINANCE.key"), key);
    paint();
    // Esc on a secret typed halfway: its buffer is zeroed where it lies.
    clickText(L"не задано", 0);
    // The key field is filled by now, so the first field drawn as not set is the secret in column
    // 1.
    ASSERT_EQ(setField.column, 1);
    for (wchar_t ch : secret) toolin::settingsChar(w, ch);
    // Address and length are taken before the drop, as the string is empty afterwards. Reading
    // through the pointer relies on fieldDrop leaving the string's storage allocated.
    const wchar_t* buffer = setField.text.data();
    const std::size_t typed = setField.text.size();
    fieldDrop();
    for (std::size_t i = 0; i < typed; ++i) EXPECT_EQ(buffer[i], L'\0');
    EXPECT_EQ(keyEdits.at("BINANCE.secret"), L"");
    paint();
    // Pasted into the secret, then saved and checked (the check is refused:
    // no account runs on the host).
    clickText(L"Вставить", 1);
    EXPECT_EQ(keyEdits.at("BINANCE.secret"), L"PASTEDsecret55555");
    // Replaces the pasted text with the other secret before saving. Both values are searched for
    // at the end, so a paste that was never saved is covered too.
    keyEdits.at("BINANCE.secret") = secret;
    clickText(L"Сохранить ключи");
    clickText(L"Проверить");
    EXPECT_TRUE(keyEdits.empty());
    EXPECT_EQ(keyFile().get("BINANCE.key"), toUtf8(key));
    EXPECT_EQ(keyFile().get("BINANCE.secret"), toUtf8(secret));
    EXPECT_NE(std::find(log.begin(), log.end(), L"[Binance: Futures] Ключи сохранены (зашифрованы)"), log.end());
    // A live card connected and refused by hand.
    clickText(L"Отключить");
    clickText(L"Подключить");
    // The fixture does not restore fieldSystem, so the test takes its clipboard function off
    // itself.
    fieldSystem.clipGet = nullptr;
    // Queued writes must be on disk before the folder is read, or a leak in one of them would be
    // missed.
    flushFileWrites();

    std::vector<std::string> texts;
    // Reads the regular files directly in the folder, leaving out those whose name starts with
    // keys.dat.
    for (const auto& entry : std::filesystem::directory_iterator(dir.fs()))
        // keys.dat and its backup: sealed (on the host the stand-in only wraps them).
        if (entry.path().filename().string().rfind("keys.dat", 0) != 0 && entry.is_regular_file())
            texts.push_back(readFile(entry.path()));
    texts.push_back(dir.logText());
    for (const std::wstring& line : connLogLines()) texts.push_back(toUtf8(line));
    {
        std::lock_guard<std::mutex> lock(appJournal.mu);
        for (const auto& e : appJournal.entries) texts.push_back(e.text);
    }
    for (const std::wstring& value : {key, secret, std::wstring(L"PASTEDsecret55555")}) {
        const std::string v = toUtf8(value);
        // Looks for each run of six characters, so a shortened or partly masked value is found as
        // well. The 22 characters of the key give 17 runs, starting at 0 to 16.
        for (std::size_t at = 0; at + 6 <= v.size(); ++at)
            for (const std::string& t : texts) EXPECT_EQ(t.find(v.substr(at, 6)), std::string::npos) << v.substr(at, 6);
    }
}

}  // namespace

// The book row's status: the relay while it runs; else, with a route through
// the home server chosen anywhere, the link's state after the first text;
// without one, no link.
TEST_F(ConnsTab, BookStatusShowsTheHomeServerLink) {
    const Exch bnf = market("BNF");
    conns.push_back(conn("BNF", true, false));
    conns[0].expanded = true;
    // Hides the fixture's counter of the same name; this one counts how often the link's state is
    // asked for.
    int asked = 0;
    srvLinkText = [&asked] {
        ++asked;
        return std::wstring(L"✓ сервер на связи, 37 мс");
    };
    paint();
    EXPECT_TRUE(drawn(L"биржа ограничит — сам через сервер · выкл. — всё напрямую / через прокси"));
    // Asking starts the link, so merely drawing the tab must not ask while no route uses the
    // server.
    EXPECT_EQ(asked, 0) << "the link was asked for with no server route";
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        // A route for clusters alone is enough for the book row to show the link's state.
        serverRoutes[bnf].clusters = true;
    }
    paint();
    EXPECT_TRUE(drawn(L"биржа ограничит — сам через сервер · ✓ сервер на связи, 37 мс"));
    EXPECT_GT(asked, 0);
    // Relayed for one more minute for this market, and 0, not relayed, for others. The running
    // relay takes precedence over the link's state, although the server route is still set.
    srvRelayUntil = [bnf](Exch m) -> std::int64_t { return m == bnf ? shellWallMs() + 60000 : 0; };
    paint();
    EXPECT_TRUE(drawn(L"сейчас через сервер Вартена: биржа ограничила"));
    // The fixture does not restore these two hooks, and srvLinkText refers to a local variable, so
    // both must be emptied before the test returns.
    srvRelayUntil = nullptr;
    srvLinkText = nullptr;
}
