// Support reports against a scripted data role on a temporary data folder
// with a fixed time of day: the log period's rules, masking, the crash
// reports sent once, the request's fields and blob, the failure texts, two
// reports in a row, and the dialog's "Отправить".
#include "homeserver/support.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/support_text.h"
#include "core/update_state.h"
#include "homeserver/servers.h"
#include "homeserver/srv_rpc.h"
#include "net/proxies.h"
#include "temp_data_dir.h"
#include "wait_until.h"
#include "ws_script.h"

namespace {

namespace fs = std::filesystem;
// The rig gives this both as the home pins and as the certificate hash of its scripted links, so
// connecting passes the pin check; the foreign-certificate case breaks the match with 64 'f'.
const std::string pin(64, 'a');

// The output size is read from the frame header, which one-shot ZSTD_compress fills in. Bad data
// comes back as a marker text instead of an exception, so the comparison in the test fails with
// something readable.
std::string unzstd(const std::string& z) {
    const unsigned long long n = ZSTD_getFrameContentSize(z.data(), z.size());
    if (n == ZSTD_CONTENTSIZE_ERROR || n == ZSTD_CONTENTSIZE_UNKNOWN) return "<bad frame>";
    std::string out(n, '\0');
    const std::size_t got = ZSTD_decompress(out.data(), out.size(), z.data(), z.size());
    if (ZSTD_isError(got)) return "<bad frame>";
    out.resize(got);
    return out;
}

// The data role: each "wreport" as it came (its arguments and the binary
// message after it), answered with a ticket number unless told otherwise.
struct Role {
    // Guards the fields below once a report is under way. It is not recursive: a test that holds
    // it must not call lastReport() or attachments(), which lock it themselves.
    std::mutex mu;
    // Signals both ways, a report's arrival to the test and the clearing of hold to the peer,
    // hence notify_all with a predicate on each wait.
    std::condition_variable cv;
    // Grows in step with blobs: the same index is the same report, and a report without
    // attachments adds an empty blob.
    std::vector<J> reports;
    std::vector<std::string> blobs;
    std::vector<WsSend> lastKinds;
    // The "17" also acts as a marker: the peer swaps it for the running ticket number, while a
    // reply without it, such as a refusal, goes out unchanged.
    J reply = J::parse(R"({"ok":true,"n":"17"})");
    bool hold = false;     // replies wait until cleared
    bool silent = false;   // no reply at all, a close frame instead
    int ticket = 17;
};

// Sets up the process-wide state a report touches (pins, proxies, link factory, hooks, counters,
// journal) and waits for running reports before taking it down. Members are destroyed after the
// destructor's body, so the temporary folder is still there during that wait.
struct SupportRig {
    ScriptedLinks links;
    TempDataDir dir;
    // Shared with the link factory and each peer, which hold copies of the pointer and so do not
    // depend on the rig's own lifetime.
    std::shared_ptr<Role> role = std::make_shared<Role>();
    // 36000 is 10:00, so a two-hour report starts at 36000 - 7200 = 28800, which is 08:00.
    int64_t daySec = 36000;
    int32_t savedUpd = -1;
    std::vector<ProxyDef> savedList;

    SupportRig() {
        setHomePinsForTests({pin, pin});
        fs::create_directories(fsPath(logsDir()));
        {
            // The list and the chosen row are swapped under one lock, since the row is an index
            // into the list and -1 means no proxy.
            std::lock_guard lock(proxyListMutex);
            savedUpd = updProxy;
            savedList = proxyList;
            updProxy = -1;
            proxyList.clear();
        }
        // Runs for each new link, so the script, the call and the blob belong to one connection;
        // bytes of an earlier report cannot leak into the next one's blob.
        wsLinkFactory = [role = role] {
            auto s = std::make_shared<Script>();
            s->upgrade.certSha256 = pin;
            auto call = std::make_shared<J>();
            auto blob = std::make_shared<std::string>();
            // Called with each message the client sends. A report is complete either at its text
            // message, when "bin" is 0, or at the last binary piece; only then is it recorded and
            // answered.
            s->peer = [role, call, blob](Script& sc, const std::string& sent) {
                WsSend kind;
                {
                    // Held just long enough to read the kind of the message in hand, so that the
                    // script's lock is not kept during the wait on hold below.
                    std::lock_guard lock(sc.mu);
                    kind = sc.sentKinds.back();
                }
                if (kind == WsSend::Text) {
                    *call = J::parse(sent);
                    // Attachments are still to come: the arguments stay in call until the binary
                    // message has ended.
                    if (call->get("a").get("bin").int64(0) > 0) return;
                } else {
                    *blob += sent;
                    // A fragment has more after it; the piece with another kind closes the
                    // message.
                    if (kind == WsSend::BinaryFragment) return;
                }
                std::unique_lock lock(role->mu);
                // Recorded and announced before the wait on hold, so a test can look at a report
                // whose reply is still being kept back. The wait releases the mutex meanwhile.
                role->reports.push_back(call->get("a"));
                role->blobs.push_back(*blob);
                role->cv.notify_all();
                role->cv.wait(lock, [&] { return !role->hold; });
                if (role->silent) {
                    sc.push(WsRead::Close, "");
                    return;
                }
                // The answer carries the id of the call it belongs to, with the result under "r".
                J r = J::object({{"id", call->get("id")}});
                J answer = role->reply;
                // Post-increment: the first accepted report gets 17 and the next 18, which lets a
                // test tell their journal lines apart.
                if (answer.get("n").str() == "17") answer.set("n", std::to_string(role->ticket++));
                r.set("r", answer);
                sc.push(WsRead::Message, r.dump());
            };
            return std::make_unique<ScriptLink>(s);
        };
        // Reads the member at each call, so a test may change daySec after the rig is built. The
        // hook holds this, so the destructor has to reset it.
        repHooks().daySec = [this] { return daySec; };
        // -1 is the idle value: repSubmit moves the share to 0 only from -1, and finish() puts -1
        // back.
        repProgress = -1;
        repPending = 0;
        repPeriod = 0;
        std::lock_guard lock(appJournal.mu);
        appJournal.entries.clear();
    }
    ~SupportRig() {
        {
            // Must come before the wait below: a test that stopped early may have left hold set,
            // and the worker would then never get its reply.
            std::lock_guard lock(role->mu);
            role->hold = false;
        }
        role->cv.notify_all();
        // The count drops only in finish(), the last step of a report, after its last use of the
        // hooks and the journal. Resetting them earlier would pull them from under a running
        // worker.
        EXPECT_TRUE(waitUntil([] { return repPending.load() == 0; }));
        repHooks() = RepHooks{};
        {
            std::lock_guard lock(proxyListMutex);
            updProxy = savedUpd;
            proxyList = savedList;
        }
        setHomePinsForTests({});
        flushFileWrites();
    }

    fs::path logs() const { return fsPath(logsDir()); }
    // A file of the logs folder written that many hours ago.
    void logFile(const std::string& name, const std::string& text, int hoursAgo) {
        // The age is set after the write, which would otherwise stamp the file with the present.
        // repLogFiles filters and sorts by this time and not by the date in the name, so the two
        // have to be kept in line by the caller.
        const fs::path p = logs() / name;
        ASSERT_TRUE(writeFileAtomic(toWide(p.string()), text));
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
    }
    // A report run on this thread.
    void send(bool attach, int period, const std::string& exCoin = "") {
        // Does what repSubmit does before its thread starts: finish() takes one off repPending, so
        // without this the count would end at -1 and the destructor's wait for 0 would fail. The
        // turn must be a fresh one, as turns run on across tests. With hold set this would block
        // for good, because nothing else is left to clear it.
        ++repPending;
        repSend("Не двигается заявка", exCoin, attach, period, repTakeTurn());
    }
    J lastReport() {
        std::lock_guard lock(role->mu);
        return role->reports.empty() ? J() : role->reports.back();
    }
    // The attachments of the last report by name, decompressed.
    std::vector<std::pair<std::string, std::string>> attachments() {
        // The blob is the compressed files end to end in the order of "files", so each zlen gives
        // the start of the next: lengths 40 and 25 put them at 0 and 40. The closing check at 65
        // would show bytes that no entry accounts for.
        std::lock_guard lock(role->mu);
        std::vector<std::pair<std::string, std::string>> out;
        if (role->reports.empty()) return out;
        const J& files = role->reports.back().get("files");
        const std::string& blob = role->blobs.back();
        std::size_t at = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::size_t n = static_cast<std::size_t>(files.at(i).get("zlen").int64(0));
            out.push_back({files.at(i).get("name").str(), unzstd(blob.substr(at, n))});
            at += n;
        }
        EXPECT_EQ(at, blob.size());
        return out;
    }
    std::vector<std::string> journal() {
        std::lock_guard lock(appJournal.mu);
        std::vector<std::string> out;
        // "! " marks an entry added as an error, so one string comparison covers both the text and
        // the flag.
        for (const auto& e : appJournal.entries) out.push_back((e.error ? "! " : "") + e.text);
        return out;
    }
};

std::string lines(std::initializer_list<const char*> ls) {
    std::string out;
    for (const char* l : ls) out += std::string(l) + "\r\n";
    return out;
}

// The stamps straddle 23:30, the start of a two-hour report made at 01:30: 5400 + 79200 = 84600
// seconds. 23:29:59 is 84599 and falls out, 23:30:00 stays.
const std::string yesterday = lines({"22:00:00.000 вчера рано", "23:29:59.999 вчера до", "23:30:00.000 вчера после",
                                     "23:59:00.000 вчера поздно"});
// The stamps straddle 08:00 in the same way for a report at 10:00. The line without a stamp checks
// that everything after the starting line is kept as it is.
const std::string today = lines({"00:10:00.000 сегодня ночью", "07:59:59.000 сегодня до", "08:00:00.000 сегодня с восьми",
                                 "продолжение строки", "09:59:00.000 сегодня поздно"});

// At 0 the first line already qualifies, so the log comes back without the heading; at 10:00
// (36000) the last stamp, 09:59:00 or 35940, is too early and nothing is left.
TEST(RepLogFrom, FromTheFirstLineAtOrAfterTheTime) {
    EXPECT_EQ(repLogFrom(today, 8 * 3600), "…(журнал с 08:00)\r\n" + today.substr(today.find("08:00:00")));
    EXPECT_EQ(repLogFrom(today, 0), today);
    EXPECT_EQ(repLogFrom(today, 10 * 3600), "");
    EXPECT_EQ(repLogFrom("", 0), "");
    // A line without a stamp of its own is not where the part starts.
    EXPECT_EQ(repLogFrom("12:3x:00 a\r\n1:23:45.0 b\r\n12:30:00\r\n", 3600), "…(журнал с 12:30)\r\n12:30:00\r\n");
}

// Only the first separator cuts: "Binance BTC/USDT" splits at the blank and keeps its slash, and
// ":X" splits at position 0, which leaves the first field empty.
TEST(RepExCoin, Fields) {
    const struct {
        const char* text;
        const char* ex;
        const char* sym;
    } cases[] = {{"BNF:BTCUSDT", "BNF", "BTCUSDT"}, {"BTCUSDT", "BTCUSDT", ""}, {"Binance BTC/USDT", "Binance", "BTC/USDT"},
                 {"BTC/USDT", "BTC", "USDT"}, {"", "", ""}, {":X", "", "X"}};
    for (const auto& c : cases) {
        const auto [ex, sym] = repExCoin(c.text);
        EXPECT_EQ(ex, c.ex) << c.text;
        EXPECT_EQ(sym, c.sym) << c.text;
    }
}

TEST(RepSend, PeriodRules) {
    struct Case {
        const char* name;
        int period;
        int64_t daySec;
        std::vector<std::pair<std::string, std::string>> files;
    };
    // The day before joins a two-hour report only up to 7199 seconds into the day, so 5400 takes
    // two logs and 36000 one. At 01:30 today's start is clamped to 0 and the whole log goes. At
    // 23:00 the start is 75600, later than every stamp, and the empty part is not attached.
    const Case cases[] = {
        {"two hours at 01:30", 0, 5400,
         {{"2026-03-05.log.zst", today}, {"2026-03-04.log.zst", "…(журнал с 23:30)\r\n" + yesterday.substr(yesterday.find("23:30"))}}},
        {"two hours at 10:00", 0, 36000,
         {{"2026-03-05.log.zst", "…(журнал с 08:00)\r\n" + today.substr(today.find("08:00"))}}},
        {"two hours at 23:00", 0, 82800, {}},
        {"today", 1, 5400, {{"2026-03-05.log.zst", today}}},
        {"two days", 2, 36000, {{"2026-03-05.log.zst", today}, {"2026-03-04.log.zst", yesterday}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SupportRig rig;
        // 40 hours is inside the three days that repLogFiles is asked for; this log stays out
        // because at most two are taken.
        rig.logFile("2026-03-03.log", "07:00:00.000 третий день\r\n", 40);
        rig.logFile("2026-03-04.log", yesterday, 20);
        rig.logFile("2026-03-05.log", today, 0);
        rig.logFile("notes.txt", "не журнал", 0);
        rig.daySec = c.daySec;
        rig.send(true, c.period);
        EXPECT_EQ(rig.attachments(), c.files);
        // The summary is of the gathered text, the older day first.
        std::string gathered;
        // The expected files are listed newest first, as they are attached, while attachLogs puts
        // each older part in front of the gathered text; hence the reverse walk.
        for (auto it = c.files.rbegin(); it != c.files.rend(); ++it) gathered += it->second;
        EXPECT_EQ(rig.lastReport().get("summary").str(), logDigest(gathered, 40));
    }
}

TEST(RepSend, TheRequestsFieldsAndTheJournal) {
    SupportRig rig;
    rig.logFile("2026-03-05.log", lines({"09:00:00.000 GET /api?apikey=abc123&x=1", "09:00:01.000 Bearer sekret"}), 0);
    rig.send(true, 1, "BNF:BTCUSDT");
    const J a = rig.lastReport();
    std::vector<std::string> keys;
    a.each([&](const std::string& k, const J&) { keys.push_back(k); });
    // The comparison is of a vector, so the order of the fields counts as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"dev", "ver", "build", "text", "ex", "sym", "summary", "files", "bin"}));
    EXPECT_EQ(a.get("dev").str(), machineId());
    // Written out here rather than taken from appVersion, so a new version number has to be
    // entered here too.
    EXPECT_EQ(a.get("ver").str(), "0.99.1");
    EXPECT_EQ(a.get("build").str(), "common");
    EXPECT_EQ(a.get("text").str(), "Не двигается заявка");
    EXPECT_EQ(a.get("ex").str(), "BNF");
    EXPECT_EQ(a.get("sym").str(), "BTCUSDT");
    const auto files = rig.attachments();
    ASSERT_EQ(files.size(), 1u);
    // Masking happens before compression, and it replaces only the secret's value: the "x=1" after
    // it is kept.
    EXPECT_EQ(files[0].second, lines({"09:00:00.000 GET /api?apikey=***&x=1", "09:00:01.000 Bearer ***"}));
    {
        std::lock_guard lock(rig.role->mu);
        EXPECT_EQ(a.get("bin").int64(0), static_cast<long long>(rig.role->blobs.back().size()));
    }
    EXPECT_EQ(rig.journal(),
              std::vector<std::string>{"Техподдержка: обращение № 17 отправлено. Спасибо — разберём и ответим."});
    EXPECT_EQ(repProgress.load(), -1);
    EXPECT_EQ(repPending.load(), 0);
    const std::string log = rig.dir.logText();
    // Stops at the bracket because the size and the seconds after it vary from run to run.
    EXPECT_NE(log.find("Техподдержка: отправлено, № 17 ("), std::string::npos);
}

TEST(RepSend, WithoutTheLogACallWithNoBlob) {
    SupportRig rig;
    rig.logFile("2026-03-05.log", today, 0);
    rig.logFile("crash-2026-03-05-090000.txt", "упало", 0);
    rig.send(false, 0);
    const J a = rig.lastReport();
    // The default of -1 tells a missing field from a real 0.
    EXPECT_EQ(a.get("bin").int64(-1), 0);
    EXPECT_EQ(a.get("files").dump(), "[]");
    EXPECT_EQ(a.get("summary").str(), "");
    std::lock_guard lock(rig.role->mu);
    EXPECT_TRUE(rig.role->blobs.back().empty());
}

TEST(RepSend, CrashAndHangReportsAreSentOnce) {
    SupportRig rig;
    rig.logFile("2026-03-05.log", today, 0);
    rig.logFile("crash-2026-03-05-090000.txt", "упало: token=qwerty", 1);
    rig.logFile("hang-2026-03-05-091500.txt", "зависло", 0);
    rig.logFile("crash-2026-03-01-090000.txt", "давно", 100);   // older than the period
    rig.send(true, 1);
    // The day log is first, then the crash mask is gone through before the hang mask, whatever the
    // files' ages.
    auto files = rig.attachments();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1], (std::pair<std::string, std::string>{"crash-2026-03-05-090000.txt.zst", "упало: token=***"}));
    EXPECT_EQ(files[2].first, "hang-2026-03-05-091500.txt.zst");
    // Names are appended only after the server has said ok, one per line and without ".zst", which
    // is the form attachReports compares with.
    EXPECT_EQ(readFile(logsDir() + L"\\support-sent.txt"), "crash-2026-03-05-090000.txt\nhang-2026-03-05-091500.txt\n");
    rig.logFile("hang-2026-03-05-100000.txt", "снова зависло", 0);
    rig.send(true, 1);
    files = rig.attachments();
    // Today's log goes again with each report; only crash and hang reports are held back by the
    // list.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].first, "hang-2026-03-05-100000.txt.zst");
    EXPECT_EQ(readFile(logsDir() + L"\\support-sent.txt"),
              "crash-2026-03-05-090000.txt\nhang-2026-03-05-091500.txt\nhang-2026-03-05-100000.txt\n");
}

TEST(RepSend, AtMostThreeReports) {
    SupportRig rig;
    // There is no day log here, so all the attachments counted are crash reports and the limit
    // shows by itself.
    for (int i = 0; i < 5; ++i) rig.logFile("crash-2026-03-05-09000" + std::to_string(i) + ".txt", "x", 0);
    rig.send(true, 1);
    EXPECT_EQ(rig.attachments().size(), 3u);
    EXPECT_EQ(rig.lastReport().get("files").size(), 3u);
}

TEST(RepSend, FailureTexts) {
    struct Case {
        const char* name;
        std::function<void(SupportRig&)> fault;
        int period;
        std::string text;
    };
    // The advice to try a shorter log is added only for periods 1 and 2, so the cases with period
    // 0 end at the reason itself. A refusal shows the server's "e" text as it came.
    const Case cases[] = {
        {"the server refuses", [](SupportRig& r) { r.role->reply = J::parse(R"({"ok":false,"e":"слишком часто"})"); }, 0,
         "! Техподдержка: не отправлено — слишком часто"},
        {"no server, a long period",
         [](SupportRig&) {
             wsLinkFactory = [] {
                 auto s = std::make_shared<Script>();
                 s->upgrade = {false, 0, 12029, L"", WsStage::Connect, ""};
                 return std::make_unique<ScriptLink>(s);
             };
         },
         1, "! Техподдержка: не отправлено — нет связи с сервером. Попробуйте с журналом «за 2 часа» или без журнала"},
        {"a foreign certificate",
         [](SupportRig&) {
             wsLinkFactory = [] {
                 auto s = std::make_shared<Script>();
                 s->upgrade.certSha256 = std::string(64, 'f');
                 return std::make_unique<ScriptLink>(s);
             };
         },
         0, "! Техподдержка: не отправлено — сертификат сервера не наш — обновление не принято"},
        {"sent, no reply", [](SupportRig& r) { r.role->silent = true; }, 2,
         "! Техподдержка: не отправлено — отправлено, но сервер не ответил — попробуйте через прокси (выбор — в окне "
         "«Техподдержка» или ⚙ → Обновление). Попробуйте с журналом «за 2 часа» или без журнала"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SupportRig rig;
        rig.logFile("2026-03-05.log", today, 0);
        // Applied after the rig is built, since two of the faults replace the link factory that
        // its constructor has just set.
        c.fault(rig);
        rig.send(true, c.period);
        EXPECT_EQ(rig.journal(), std::vector<std::string>{c.text});
        EXPECT_EQ(repProgress.load(), -1);
        EXPECT_FALSE(fs::exists(rig.logs() / "support-sent.txt"));
    }
}

TEST(RepSubmit, BlankDescriptionsAreRefused) {
    SupportRig rig;
    // The check comes before anything is stored or counted, so a refused report leaves the period,
    // the route, the count and the bar as they were.
    EXPECT_EQ(repSubmit(" \r\n\t\n  ", "", true, 0, 0), "Опишите проблему — хотя бы одну строку");
    EXPECT_EQ(repPending.load(), 0);
    EXPECT_EQ(repProgress.load(), -1);
    std::lock_guard lock(rig.role->mu);
    EXPECT_TRUE(rig.role->reports.empty());
}

// Two reports started one after the other go one after the other; the
// menu's bar goes only after the second.
TEST(RepSubmit, TwoQuickReportsInARow) {
    SupportRig rig;
    {
        std::lock_guard lock(rig.role->mu);
        // Keeps the first report unanswered, so the second is certain to be submitted while the
        // first still has the turn.
        rig.role->hold = true;
    }
    EXPECT_EQ(repSubmit("первое  \r\n", "", false, 1, 0), "");
    // repSubmit sets the 0 itself, so the bar is there on return, even if the worker has not
    // started yet.
    EXPECT_EQ(repProgress.load(), 0);
    EXPECT_EQ(repSubmit("второе", "", false, 1, 0), "");
    EXPECT_EQ(repPending.load(), 2);
    {
        std::unique_lock lock(rig.role->mu);
        // The second report cannot arrive yet: its worker waits until the first repSend has passed
        // the turn on, and that needs the reply being held.
        ASSERT_TRUE(rig.role->cv.wait_for(lock, std::chrono::milliseconds(eventWaitMs),
                                          [&] { return rig.role->reports.size() == 1; }));
        EXPECT_EQ(rig.role->reports[0].get("text").str(), "первое");   // trailing blanks gone
        // Changed under the mutex, so the peer cannot check hold and fall asleep between the
        // change and the notification.
        rig.role->hold = false;
        rig.role->cv.notify_all();
        ASSERT_TRUE(rig.role->cv.wait_for(lock, std::chrono::milliseconds(eventWaitMs),
                                          [&] { return rig.role->reports.size() == 2; }));
        EXPECT_EQ(rig.role->reports[1].get("text").str(), "второе");
    }
    // The worker counts its report done, then takes the bar away.
    ASSERT_TRUE(waitUntil([] { return repPending.load() == 0 && repProgress.load() == -1; }));
    EXPECT_EQ(repPeriod, 1);
    const auto j = rig.journal();
    ASSERT_EQ(j.size(), 2u);
    // The journal line is written before the turn passes on, so the order of the entries is fixed.
    EXPECT_EQ(j[0], "Техподдержка: обращение № 17 отправлено. Спасибо — разберём и ответим.");
    EXPECT_EQ(j[1], "Техподдержка: обращение № 18 отправлено. Спасибо — разберём и ответим.");
}

TEST(RepSubmit, TheRouteChoiceBecomesTheUpdateProxy) {
    SupportRig rig;
    {
        std::lock_guard lock(proxyListMutex);
        ProxyDef d;
        d.name = L"офис";
        d.host = L"10.0.0.9";
        d.port = 3128;
        proxyList = {d};
    }
    // The cases build on each other. The row is the choice less one: 1 picks row 0; 5 gives row 4,
    // outside a list of one, so row 0 stays; 0 gives -1, no proxy; -3 gives -4, which is ignored,
    // so -1 stays.
    const struct {
        int choice;
        int32_t want;
    } cases[] = {{1, 0}, {5, 0}, {0, -1}, {-3, -1}};
    for (const auto& c : cases) {
        // The period 9 is clamped to 2, which is checked after the loop.
        EXPECT_EQ(repSubmit("x", "", false, 9, c.choice), "");
        ASSERT_TRUE(waitUntil([] { return repPending.load() == 0; }));
        // Taken only after the report is over and dropped at the end of the pass, because
        // repSubmit locks the same mutex.
        std::lock_guard lock(proxyListMutex);
        EXPECT_EQ(updProxy, c.want) << c.choice;
    }
    EXPECT_EQ(repPeriod, 2);
    // The saved list has to reach the disk before the file is read back.
    flushFileWrites();
    EXPECT_EQ(readFile(proxiesPath()).find("U 0"), std::string::npos);   // back to direct: no line
}

}  // namespace
