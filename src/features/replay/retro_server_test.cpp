/*
 * Exercises the downloads, the hour list and the symbol search against a scripted server, with
 * real recording files in a temporary data folder. The fixture routes the server call through a
 * hook into FakeServer, and the tests then check which requests were made, what lies on the disk
 * and what the journal gained. Most tests call the thread bodies directly on the test thread, so
 * results can be read as soon as the body returns; the tests that start a real thread wait for it
 * first. The state under test is global, so the busy flag, hooks and open request are set before a
 * test and reset after it.
 */
#include "features/replay/retro_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/journal.h"
#include "core/mono_clock.h"
#include "core/status_texts.h"
#include "features/replay/replay_pick.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_test_kit.h"
#include "temp_data_dir.h"

namespace {

using namespace rtrkit;
namespace fs = std::filesystem;

constexpr std::int64_t H = 1700042400000;   // an hour's start
constexpr std::int64_t hourMs = 3600000;

// The home server as the downloads see it: "rlist" answers a scripted list,
// "rget" hands out the hour's file (or the cut file of a range) chunk by
// chunk; every call is kept.
struct FakeServer {
    J list = J::array({});
    std::map<std::int64_t, std::string> files;     // whole hours
    std::map<std::int64_t, std::string> ranges;    // what a partial request brings
    std::map<std::int64_t, int> emptyAfter;        // hour -> calls answered before empty payloads
    std::map<std::int64_t, int> failAt;            // hour -> the call that fails
    bool listFails = false;
    std::vector<std::pair<std::string, J>> calls;

    // Every request is logged before it is answered, failed ones included. A function name other
    // than the two known ones gets a failed reply with no error text.
    RelayLink::CallReply call(const std::string& fn, const J& a) {
        calls.push_back({fn, a});
        RelayLink::CallReply r;
        if (fn == "rlist") {
            if (listFails) {
                r.error = "сервер не ответил";
                return r;
            }
            r.ok = true;
            r.result = list;
            return r;
        }
        if (fn != "rget") return r;
        const std::int64_t h = a.get("h").int64();
        int& n = served[h];
        ++n;
        // The count starts at 1, so failAt of 1 fails the hour's very first chunk.
        if (failAt.count(h) && failAt[h] == n) {
            r.error = "связь с сервером прервалась";
            return r;
        }
        r.ok = true;
        // With emptyAfter at 1 the first chunk is served and the second comes back empty but ok;
        // with 0 nothing is served at all.
        if (emptyAfter.count(h) && n > emptyAfter[h]) return r;
        // The presence of "from" is what marks a partial request. An hour without a script gets an
        // empty string from the map and so an empty payload.
        const std::string& src = a.has("from") ? ranges[h] : files[h];
        const auto off = static_cast<std::size_t>(a.get("off").int64());
        const auto len = static_cast<std::size_t>(a.get("n").int64());
        // An offset at or past the end leaves the payload empty with ok still true, which the
        // download reads as the end of the data.
        if (off < src.size()) r.payload = src.substr(off, len);
        return r;
    }
    int gets() const {
        int n = 0;
        for (const auto& c : calls) n += c.first == "rget";
        return n;
    }
    // Chunk requests per hour, failed ones included. An hour missing here was never asked for,
    // which is how the tests show that a run stopped early.
    std::map<std::int64_t, int> served;
};

// A recording file's bytes: one block at each of the times (a block spans
// from its time to 900 ms after it).
std::string recording(const std::string& scratch, std::initializer_list<std::int64_t> times) {
    auto w = writerTo(scratch);
    int shift = 0;
    for (std::int64_t t : times) blockAt(*w, t, shift++);
    // Closed before the bytes are read back. The scratch file is then removed, so one path serves
    // several recordings in a test.
    w->closeFile();
    std::string bytes = slurp(scratch);
    rtrRemove(scratch);
    return bytes;
}

// The positions are those rwEntry reads: hour, size, recorded ms, wanted bytes. Two values leave
// the last two to its defaults.
J entry(std::initializer_list<long long> v) {
    J e = J::array({});
    for (long long x : v) e.push(J(x));
    return e;
}

// Runs rwFetchRun and its siblings with hooks that lead into this object. The answer to the size
// question is No unless a test changes it, and the questions put are kept in asked.
struct RetroServer : ::testing::Test {
    TempDataDir tmp;
    FakeServer srv;
    std::vector<std::wstring> asked;
    bool answer = false;
    std::uint32_t journalBefore = 0;
    SymbolInfo btc = symbolFromKey("BNF:BTCUSDT");

    void SetUp() override {
        rwHooks().call = [this](const std::string& fn, const J& a, std::int64_t) { return srv.call(fn, a); };
        rwHooks().ask = [this](const std::wstring& text, const std::wstring&) {
            asked.push_back(text);
            return answer;
        };
        // Zero means no start is known, so the nothing-recorded text carries no time unless a test
        // sets one.
        rwHooks().recFromMs = [] { return std::int64_t(0); };
        rwBusy.store(true);   // as the starters leave it for the bodies
        rwOpenReq.flag.store(false);
        journalBefore = appJournal.changes.load();
    }
    void TearDown() override {
        // The hooks capture this, so they must be gone before the fixture is destroyed.
        rwHooks() = RwHooks{};
        rwBusy.store(false);
        rwOpenReq.flag.store(false);
    }
    std::string scratch() const { return toUtf8(tmp.path() + L"\\scratch.rtr"); }
    std::string srvPath(std::int64_t h) const { return rtrSrvPath(btc, h); }
    static bool has(const std::string& p) { return fs::exists(fsPath(utf8Path(p))); }
    // The journal's entries since the test began, "!" before an error's text.
    std::vector<std::string> journal() const {
        const std::uint32_t n = appJournal.changes.load() - journalBefore;
        std::lock_guard lock(appJournal.mu);
        std::vector<std::string> out;
        // Takes each change as one new entry and reads that many from the end. The minimum keeps
        // the index from running below zero when the journal holds fewer entries than changes.
        const std::size_t from = appJournal.entries.size() - std::min<std::size_t>(n, appJournal.entries.size());
        for (std::size_t i = from; i < appJournal.entries.size(); ++i) {
            const JournalEntry& e = appJournal.entries[i];
            out.push_back((e.error ? "!" : "") + e.text);
        }
        return out;
    }
    struct Result {
        bool called = false, ok = false;
        std::string text;
    };
    // Runs the download to its end on the test thread, so the callback's reference to r stays
    // valid. Without a callback the result keeps called at false. The busy flag has to be free
    // again on every path.
    Result fetch(std::int64_t from, std::int64_t to, bool open, bool withCallback) {
        Result r;
        RwDone done;
        if (withCallback) done = [&r](bool ok, const std::string& text) { r = {true, ok, text}; };
        rwFetchRun(btc, "BNF:BTCUSDT", from, to, open, done);
        EXPECT_FALSE(rwBusy.load());
        return r;
    }
};

// The wanted size is scripted apart from the real one: the file is small, but the fourth value
// stands on either side of the limit. 314572800 downloads without a question, one byte more asks
// and gets No, and with a callback it is refused without asking.
TEST_F(RetroServer, TheSizeQuestionStartsAbove300MiB) {
    const std::string file = recording(scratch(), {H, H + 1800000, H + 3590000});
    const auto size = static_cast<long long>(file.size());
    struct Case {
        long long wanted;
        bool callback, asked, downloaded;
    };
    for (const Case c : {Case{314572800, false, false, true}, Case{314572801, false, true, false},
                         Case{314572801, true, false, false}}) {
        SCOPED_TRACE(c.wanted);
        // A copy left by an earlier case would count as present and hide whether this one
        // downloaded.
        rtrRemove(srvPath(H));
        srv = FakeServer{};
        srv.files[H] = file;
        srv.list = J::array({entry({H, size, hourMs, c.wanted})});
        asked.clear();
        rwBusy.store(true);
        const Result r = fetch(H, H + hourMs, false, c.callback);
        EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);
        // 314572801 shifted down by 20 bits is 300, so the text shows the limit although the size
        // is one byte over it.
        if (c.asked) EXPECT_EQ(asked[0], L"Запись BTCUSDT — 1 ч, 300 МБ. Загрузить?");
        EXPECT_EQ(has(srvPath(H)), c.downloaded);
        EXPECT_EQ(srv.gets() > 0, c.downloaded);
        if (c.callback) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.text, "запись слишком большая");
        }
    }
    // A refusal says nothing in the journal; the download says what came.
    EXPECT_EQ(journal(), std::vector<std::string>{"Ретроспектива с сервера: BTCUSDT — загружено 1 ч (0 МБ)"});
}

TEST_F(RetroServer, HostileListSizesAddUpToTheQuestion) {
    // Two hours whose sizes would overflow a plain sum still ask.
    constexpr long long huge = 0x7fffffffffffff00;
    // Entries of two values take the size as the wanted bytes. Each is 255 below the maximum, so a
    // wrapped sum would be negative and pass the limit; the capped one stays above it. With a
    // callback that means a refusal before any chunk is asked for.
    srv.list = J::array({entry({H, huge}), entry({H + hourMs, huge})});
    const Result r = fetch(H, H + 2 * hourMs, false, true);
    EXPECT_EQ(r.text, "запись слишком большая");
    EXPECT_EQ(srv.gets(), 0);
}

// Tests both sides of the 20 s tolerance at the start of the hour. A block lasts 900 ms, so the
// first copy ends at H + 3589900, well past the H + 3580000 needed at the other end.
TEST_F(RetroServer, ACopyWithin20SecondsOfEachEndIsPresent) {
    const std::string full = recording(scratch(), {H, H + 1800000, H + 3598000});
    srv.files[H] = full;
    srv.list = J::array({entry({H, static_cast<long long>(full.size())})});

    // [H + 15 s, H + 3590 s): present, nothing asked for, the segment opens.
    spit(srvPath(H), recording(scratch(), {H + 15000, H + 3589000}));
    const Result r = fetch(H, H + hourMs, true, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(srv.gets(), 0);
    // Nothing was downloaded, and the note that the segment is already there is written only when
    // it is not going to be opened.
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(rwOpenReq.flag.load());
    {
        std::lock_guard lock(rwMutex);
        EXPECT_EQ(rwOpenReq.key, "BNF:BTCUSDT");
        EXPECT_EQ(rwOpenReq.ms, H);
    }

    // From H + 30 s: fetched whole (no range sent) and moved over the copy.
    spit(srvPath(H), recording(scratch(), {H + 30000, H + 3589000}));
    rwBusy.store(true);
    // H + 20000 lies before the copy's start at H + 30000, so the hour is fetched. The request
    // covers the full hour, so no range is sent, and the new span of 3598900 ms beats the old
    // 3559900 and replaces it.
    fetch(H, H + hourMs, false, false);
    ASSERT_EQ(srv.gets(), 1);
    EXPECT_FALSE(srv.calls.back().second.has("from"));
    EXPECT_EQ(slurp(srvPath(H)), full);
    EXPECT_FALSE(has(srvPath(H) + ".part"));
}

// The hour starts before the asked range and no copy exists, so the range goes out unchanged. The
// cut is one chunk plus 1000 bytes: the first reply is full and asks for more, the second is short
// and ends the loop.
TEST_F(RetroServer, APartialHourSendsItsRangeAndAFullChunkAsksForTheNext) {
    std::string cut = recording(scratch(), {H + 600000, H + 1190000});
    cut.resize(static_cast<std::size_t>(rwChunkBytes) + 1000, '\0');   // joined, the blocks still read
    srv.ranges[H] = cut;
    // The listed size is far above what arrives, so it is the short chunk and not the byte limit
    // that ends this download.
    srv.list = J::array({entry({H, 50000000, hourMs, static_cast<long long>(cut.size())})});
    const Result r = fetch(H + 600000, H + 1200000, false, true);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(srv.gets(), 2);
    std::vector<long long> offsets;
    for (const auto& [fn, a] : srv.calls) {
        if (fn == "rlist") {
            EXPECT_EQ(a.dump(), R"({"k":"BNF:BTCUSDT","from":1700043000000,"to":1700043600000,"detail":true})");
            continue;
        }
        EXPECT_EQ(a.get("from").int64(), H + 600000);
        EXPECT_EQ(a.get("to").int64(), H + 1200000);
        EXPECT_EQ(a.get("n").int64(), rwChunkBytes);
        offsets.push_back(a.get("off").int64());
    }
    EXPECT_EQ(offsets, (std::vector<long long>{0, rwChunkBytes}));
    EXPECT_EQ(slurp(srvPath(H)), cut);
}

// Five full chunks are ready, so no short one would end the loop in time. The limit is the larger
// of size 8388608 and wanted 1000, which the offset reaches after two chunks; the third is never
// asked for. What came still reads as a recording and is placed.
TEST_F(RetroServer, AServerThatGoesOnSendingAPartialHourIsCutOff) {
    std::string cut = recording(scratch(), {H + 600000, H + 1190000});
    cut.resize(static_cast<std::size_t>(rwChunkBytes) * 5, '\0');
    srv.ranges[H] = cut;   // full chunks well past the hour's listed size
    const long long size = 2 * rwChunkBytes;
    srv.list = J::array({entry({H, size, hourMs, 1000})});
    const Result r = fetch(H + 600000, H + 1200000, false, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(srv.gets(), 2);
    EXPECT_EQ(static_cast<long long>(slurp(srvPath(H)).size()), size);
}

// The first chunk brings 4194304 of 5242880 bytes and the next is empty, so the offset stays below
// the size. The part file is removed before any comparison with the copy.
TEST_F(RetroServer, AWholeHourCountsOnlyWhenAllOfItCame) {
    // The server's hour is 5 MiB; it stops after the first chunk. A fuller
    // copy on the disk must not be replaced by the truncated one.
    std::string full = recording(scratch(), {H, H + 1800000, H + 3598000});
    full.resize(5 << 20, '\0');
    srv.files[H] = full;
    srv.emptyAfter[H] = 1;
    srv.list = J::array({entry({H, static_cast<long long>(full.size())})});
    // Starting 30 s into the hour, the copy misses the tolerance and does not count as present;
    // otherwise no chunk would be asked for and the short reply would go untested.
    const std::string old = recording(scratch(), {H + 30000, H + 3589000});
    spit(srvPath(H), old);
    const Result r = fetch(H, H + hourMs, false, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "час не загружен — сервер прислал не весь час");
    EXPECT_EQ(slurp(srvPath(H)), old);
    EXPECT_FALSE(has(srvPath(H) + ".part"));
    EXPECT_EQ(journal(), std::vector<std::string>{
                             "!Ретроспектива с сервера: час не загружен — сервер прислал не весь час"});
}

// Covers two ways a complete download is turned away by placeHour: bytes that do not index as a
// recording, and a recording shorter than the copy. The first is an error, the second is not, and
// neither stops the loop.
TEST_F(RetroServer, DownloadedBytesMustReadAsARecordingAndNotShrinkACopy) {
    const std::string fewer = recording(scratch(), {H, H + 60000});
    const std::string hostile = "VTRT0001\xff\xff\xff\xff\xff\xff\xff\xff garbage";
    srv.files[H] = hostile;
    srv.files[H + hourMs] = fewer;
    srv.list = J::array({entry({H, static_cast<long long>(hostile.size())}),
                         entry({H + hourMs, static_cast<long long>(fewer.size())})});
    // The second hour's copy spans more than what the server now sends.
    const std::string old = recording(scratch(), {H + hourMs + 30000, H + hourMs + 3000000});
    spit(srvPath(H + hourMs), old);
    const Result r = fetch(H, H + 2 * hourMs, false, true);
    EXPECT_TRUE(r.ok);   // the kept copy counts as present
    EXPECT_FALSE(has(srvPath(H)));
    EXPECT_FALSE(has(srvPath(H) + ".part"));
    EXPECT_EQ(slurp(srvPath(H + hourMs)), old);
    EXPECT_FALSE(has(srvPath(H + hourMs) + ".part"));
    EXPECT_EQ(journal(), (std::vector<std::string>{"!Ретроспектива с сервера: час не загружен — сервер прислал не запись",
                                                   "Ретроспектива: этот отрезок уже на компьютере"}));
}

// Contrasts the outcomes in one run: an empty hour is passed over in silence, a good one is
// placed, and a failed call ends the loop with the last hour untouched. The run is still a
// success, because one hour came.
TEST_F(RetroServer, AnEmptyFirstChunkSkipsTheHourAndAFailedCallStops) {
    const std::string file = recording(scratch(), {H + 2 * hourMs, H + 2 * hourMs + 3598000});
    const auto size = static_cast<long long>(file.size());
    srv.files[H + 2 * hourMs] = file;
    srv.emptyAfter[H] = 0;                  // nothing for the first hour
    srv.files[H + 3 * hourMs] = file;
    srv.failAt[H + 3 * hourMs] = 1;         // the fourth fails
    srv.list = J::array({entry({H, size}), entry({H + 2 * hourMs, size}), entry({H + 3 * hourMs, size}),
                         entry({H + 4 * hourMs, size})});
    const Result r = fetch(H, H + 5 * hourMs, false, true);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(has(srvPath(H)));
    EXPECT_TRUE(has(srvPath(H + 2 * hourMs)));
    EXPECT_FALSE(has(srvPath(H + 3 * hourMs) + ".part"));
    EXPECT_EQ(srv.served.count(H + 4 * hourMs), 0u);   // not tried after the failure
    // The failure comes first because it is written inside the loop, while the summary follows
    // after it.
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "!Ретроспектива с сервера: час не загружен — связь с сервером прервалась",
                             "Ретроспектива с сервера: BTCUSDT — загружено 1 ч (0 МБ)"}));
}

TEST_F(RetroServer, NothingOnTheServerAndBadEntries) {
    rwHooks().recFromMs = [] { return H; };
    // Only the first entry is well formed, and its wanted size of 0 drops it. The others fail on a
    // string, a fraction, an object, a missing size, and values that are not arrays, so no hour is
    // left.
    srv.list = J::parse(R"([[1700042400000,100,3600000,0],["x",5],[1.5,7],{"h":1},[1700042400000],"s",null])");
    const Result r = fetch(H, H + hourMs, false, true);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(journal().size(), 1u);
    const std::string expected = "!Ретроспектива с сервера: у сервера нет записи BTCUSDT за это время (" +
                                 toUtf8(retroAvailText()) + ")";
    EXPECT_EQ(journal()[0], expected);
    EXPECT_EQ(retroAvailText().rfind(L"доступно с ", 0), 0u);
    // Only the length is compared, as the day and hour depend on the machine's time zone while the
    // width of the text does not.
    EXPECT_EQ(retroAvailText().size(), std::wstring(L"доступно с 15.11 10:00").size());
    EXPECT_EQ(srv.gets(), 0);

    rwHooks().recFromMs = [] { return std::int64_t(0); };
    EXPECT_EQ(retroAvailText(), L"");
    srv.listFails = true;
    rwBusy.store(true);
    // A failed list call passes the link's error on as it is, without the text that introduces a
    // failed hour.
    EXPECT_EQ(fetch(H, H + hourMs, false, true).text, "сервер не ответил");
}

// The flag is already set, so both calls return before a thread is made. The refusal is written to
// the journal only for the call without a callback, and the given callback stays uncalled.
TEST_F(RetroServer, ASecondFetchWhileOneRunsIsRefused) {
    rwBusy.store(true);
    bool called = false;
    EXPECT_FALSE(rwFetch("BNF:BTCUSDT", H, H + hourMs, false, [&](bool, const std::string&) { called = true; }));
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(rwFetch("BNF:BTCUSDT", H, H + hourMs, false));
    EXPECT_EQ(journal(), std::vector<std::string>{"!Ретроспектива с сервера: уже идёт загрузка"});
    EXPECT_FALSE(called);
    EXPECT_TRUE(srv.calls.empty());
}

// The Telegram bot's way: a started download with a callback.
TEST_F(RetroServer, AStartedFetchReportsThroughItsCallback) {
    const std::string file = recording(scratch(), {H, H + 3598000});
    srv.files[H] = file;
    srv.list = J::array({entry({H, static_cast<long long>(file.size())})});
    // SetUp sets the flag for the thread bodies, but rwFetch claims it itself and would refuse if
    // it were still set.
    rwBusy.store(false);
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ok = false;
    ASSERT_TRUE(rwFetch("BNF:BTCUSDT", H, H + hourMs, false, [&](bool good, const std::string&) {
        std::lock_guard lock(mu);
        done = true;
        ok = good;
        // Notified while mu is held, so the test cannot leave its wait and destroy cv before this
        // call is done.
        cv.notify_all();
    }));
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(has(srvPath(H)));
}

TEST_F(RetroServer, TheDialogsDownloadTakesWholeHours) {
    const std::string a = recording(scratch(), {H, H + 3598000});
    const std::string b = recording(scratch(), {H + hourMs, H + hourMs + 3598000});
    srv.files[H] = a;
    srv.files[H + hourMs] = b;
    // The second hour is listed twice, once with size 0. That entry is skipped, so the count in
    // the journal is 2 and not 3.
    srv.list = J::array({entry({H, static_cast<long long>(a.size())}), entry({H + hourMs, 0}),
                         entry({H + hourMs, static_cast<long long>(b.size())})});
    retroFromServerRun(btc, H, H + 2 * hourMs);
    EXPECT_FALSE(rwBusy.load());
    // The dialog's list request has no "detail" argument, unlike the one rwFetchRun sends.
    EXPECT_EQ(srv.calls[0].second.dump(), R"({"k":"BNF:BTCUSDT","from":1700042400000,"to":1700049600000})");
    EXPECT_EQ(slurp(srvPath(H)), a);
    EXPECT_EQ(slurp(srvPath(H + hourMs)), b);
    EXPECT_EQ(retroLastScanMs().load(), 0);
    EXPECT_EQ(journal(), std::vector<std::string>{
                             "Ретроспектива с сервера: BTCUSDT — 2 ч загружено (окно «Ретроспектива»)"});
    EXPECT_EQ(retroStatus(), L"");
}

TEST_F(RetroServer, TheDialogsDownloadStopsAtATruncatedHour) {
    std::string big = recording(scratch(), {H, H + 3598000});
    big.resize(5 << 20, '\0');
    srv.files[H] = big;
    srv.emptyAfter[H] = 1;
    srv.files[H + hourMs] = big;
    srv.list = J::array({entry({H, static_cast<long long>(big.size())}),
                         entry({H + hourMs, static_cast<long long>(big.size())})});
    // Only 4194304 of 5242880 bytes come for the first hour. A short hour ends this download,
    // where rwFetchRun would go on, so the second is never asked for.
    retroFromServerRun(btc, H, H + 2 * hourMs);
    EXPECT_FALSE(has(srvPath(H)));
    EXPECT_FALSE(has(srvPath(H) + ".part"));
    EXPECT_EQ(srv.served.count(H + hourMs), 0u);
    EXPECT_EQ(journal(), std::vector<std::string>{
                             "!Ретроспектива с сервера: час не загружен — сервер прислал не весь час"});
}

// The failed list is stored with its key and load time, so it stays fresh for 59999 ms and the
// server is not asked again at once. Another key, or one more millisecond, allows a load.
TEST_F(RetroServer, AFailedHourListIsKeptLikeAGoodOne) {
    srv.listFails = true;
    rwHoursBusy.store(true);
    rwHoursRun("BNF:BTCUSDT|0", "BNF:BTCUSDT", H, H + 7 * 24 * hourMs);
    EXPECT_FALSE(rwHoursBusy.load());
    std::int64_t loaded;
    {
        std::lock_guard lock(rwMutex);
        EXPECT_TRUE(rwHours.hours.empty());
        EXPECT_EQ(rwHours.error, L"сервер не ответил");
        loaded = rwHours.loadMs;
    }
    EXPECT_FALSE(rwHoursWanted("BNF:BTCUSDT|0", loaded + 59999));
    EXPECT_TRUE(rwHoursWanted("BNF:BTCUSDT|1", loaded));
    // The check above returned true and so claimed the flag; it is freed by hand because no load
    // follows.
    rwHoursBusy.store(false);
    EXPECT_TRUE(rwHoursWanted("BNF:BTCUSDT|0", loaded + 60000));
    EXPECT_FALSE(rwHoursWanted("BNF:BTCUSDT|0", loaded + 60000));   // one load at a time
    rwHoursBusy.store(false);

    srv.listFails = false;
    // The first hour comes twice. Its later entry has no recorded time, so the default of a full
    // hour replaces 1800000 as well. The last entry is rejected, which leaves two hours.
    srv.list = J::parse(R"([[1700042400000,100,1800000],[1700046000000,7],[1700042400000,300],["x"]])");
    rwHoursRun("BNF:BTCUSDT|0", "BNF:BTCUSDT", H, H + 2 * hourMs);
    std::lock_guard lock(rwMutex);
    ASSERT_EQ(rwHours.hours.size(), 2u);
    EXPECT_EQ(rwHours.hours[H].bytes, 300);            // a later entry overwrites
    EXPECT_EQ(rwHours.hours[H].recMs, hourMs);
    EXPECT_EQ(rwHours.hours[H + hourMs].bytes, 7);
    EXPECT_EQ(rwHours.error, L"");
    EXPECT_EQ(srv.calls.back().second.get("detail").dump(), "true");
}

TEST_F(RetroServer, ASearchIsSentOnlyForANewKey) {
    // The search body clears the flag as its last step, so once this returns the results are
    // stored and no thread uses the hook.
    auto settle = [] {
        while (rwFindBusy.load()) std::this_thread::yield();
    };
    std::mutex mu;
    int finds = 0;
    bool fail = true;
    rwHooks().call = [&](const std::string& fn, const J& a, std::int64_t) {
        // The hook runs on the search thread, so the lock covers the count and the failure switch
        // there. The test thread touches them only after settle.
        std::lock_guard lock(mu);
        ++finds;
        RelayLink::CallReply r;
        if (fail) {
            r.error = "сервер не ответил";
            return r;
        }
        EXPECT_EQ(fn, "rfind");
        EXPECT_EQ(a.dump(), R"({"q":"эфир","ex":"BN","kind":1})");
        r.ok = true;
        // Four rows come and the plain string is dropped. In the second array the number and the
        // flag become text, and the object becomes an empty string.
        r.result = J::parse(R"([["BNF:ETHUSDT","ETH","USDT"],"row",[12.5,true,{}],[null]])");
        return r;
    };
    {
        std::lock_guard lock(rwMutex);
        // The results are global, and a key left by another test could match a search here and
        // keep it from being sent.
        rwFound = RwFound{};
    }
    rwFind(L"btc", L"", 0);
    settle();
    {
        std::lock_guard lock(rwMutex);
        EXPECT_EQ(rwFound.key, L"btc||0");
        EXPECT_EQ(rwFound.error, L"сервер не ответил");
    }
    rwFind(L"btc", L"", 0);   // the failed search is not sent again
    settle();
    fail = false;
    rwFind(L"эфир", L"BN", 1);
    settle();
    std::lock_guard lock(rwMutex);
    // Three searches were requested, but the repeated one matched the stored key and never reached
    // the hook.
    EXPECT_EQ(finds, 2);
    ASSERT_EQ(rwFound.rows.size(), 3u);
    EXPECT_EQ(rwFound.rows[0].key, "BNF:ETHUSDT");
    EXPECT_EQ(rwFound.rows[1].key, "12.5");
    EXPECT_EQ(rwFound.rows[1].base, "true");
    EXPECT_EQ(rwFound.rows[1].quote, "");
    EXPECT_EQ(rwFound.rows[2].key, "");
    EXPECT_EQ(rwFound.error, L"");
}

}  // namespace
