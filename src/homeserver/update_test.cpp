// The updater against a scripted update role (every one-shot link a
// scripted WebSocket of its own) on a temporary data folder and program
// folder: the check's version rules and signature, the tick's timing, the
// download's parts, retries and checks, the installation, the kept versions
// and the rollback.
#include "homeserver/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <random>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/update_state.h"
#include "homeserver/servers.h"
#include "homeserver/srv_rpc.h"
#include "homeserver/update_steps.h"
#include "net/hash.h"
#include "temp_data_dir.h"
#include "upd_offers.h"
#include "wait_until.h"
#include "ws_script.h"

namespace {

namespace fs = std::filesystem;
// The scripted links present this certificate hash and the rig sets it as the accepted pin, so the
// two agree in each test.
const std::string pin(64, 'c');

std::string fileText(const fs::path& p) { return readFile(toWide(p.string())); }
// ASSERT_TRUE returns from the function it stands in, so a failed write is recorded but the
// calling test goes on.
void writeText(const fs::path& p, const std::string& s) { ASSERT_TRUE(writeFileAtomic(toWide(p.string()), s)); }

// The update role: the offer it makes, the program file it serves, and the
// faults it is told to make. Each link is a Script of its own.
struct UpdServer {
    // Guards the fields below: links answer while the test thread reads the counts or changes the
    // faults, and several download workers may call at once.
    std::mutex mu;
    J offer;                     // the "wupdate" reply's "r"
    std::string offerError;      // or its "e"
    std::string gz;              // the gzip form served by "wexez"
    std::string plain;           // the file served by "wexe"
    std::size_t chunk = 100000;  // "wexe" chunk length
    std::map<int64_t, int> partFails;   // part index -> tries still to fail
    std::map<int64_t, std::string> partOverride;   // part index -> Base64 text sent instead
    bool looseBase64 = false;    // line breaks and the URL alphabet in the parts
    bool holdOffer = false;      // "wupdate" waits until it is cleared
    // Wakes two kinds of waiter: a test waiting for a call to be recorded, and a "wupdate" reply
    // held back by holdOffer.
    std::condition_variable cv;
    std::vector<std::string> calls;   // fn per call, in order
    std::vector<int> partLinks;       // the link of each "wexez"
    std::vector<std::shared_ptr<Script>> links;

    // An offset past the end is cut to the file's length, because substr would throw there; the
    // part is then empty.
    std::string part(int64_t off, int64_t n) {
        std::string text = base64(bytesOf(gz.substr(static_cast<std::size_t>(std::min<int64_t>(off, gz.size())),
                                                     static_cast<std::size_t>(n))));
        if (!looseBase64) return text;
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '+') c = '-';
            if (c == '/') c = '_';
            out += c;
            // A break follows each 76th character, so 100 characters become a line of 76 and one
            // of 24. The updater's decoder has to take both this and the changed alphabet.
            if (i % 76 == 75) out += "\r\n";
        }
        return out;
    }

    // Plays the role's side of one message: anything but a "call" is ignored, a call is recorded
    // in `calls`, and the reply carries the request's id with either a result in "r" or an error
    // in "e".
    void answer(Script& s, int link, const std::string& sent) {
        const J m = J::parse(sent);
        if (m.get("op").str() != "call") return;
        const std::string fn = m.get("fn").str();
        const J& a = m.get("a");
        J reply = J::object({{"id", m.get("id")}});
        {
            // A unique_lock, since the wait for holdOffer must give the mutex up; otherwise one
            // held check would block the replies of the other links.
            std::unique_lock lock(mu);
            calls.push_back(fn);
            cv.notify_all();
            if (fn == "wupdate") {
                // The call is already recorded at this point, so a test that sees it in `calls`
                // knows that the reply is being held.
                cv.wait(lock, [&] { return !holdOffer; });
                if (!offerError.empty())
                    reply.set("e", offerError);
                else
                    reply.set("r", offer);
            } else if (fn == "wexez") {
                partLinks.push_back(link);
                const int64_t off = a.get("off").int64(-1), n = a.get("n").int64(0);
                // The faults are keyed by part index, counted from 0, while the request names a
                // byte offset: with parts of 524288 bytes, offset 524288 is part 1, which the
                // status texts call part 2.
                const int64_t i = off / updPartBytes;
                // operator[] adds a zero for a part without a planned fault, which then falls
                // through to the normal reply. A planned count goes down by one per failed try.
                if (partFails[i] > 0) {
                    --partFails[i];
                    reply.set("e", "часть не готова");
                } else if (partOverride.count(i)) {
                    // Sent as it stands, neither encoded nor cut to the requested length, so a
                    // test can supply text that decodes to the wrong size.
                    reply.set("r", partOverride[i]);
                } else {
                    reply.set("r", part(off, n));
                }
            } else if (fn == "wexe") {
                const int64_t off = a.get("off").int64(0);
                // The length comes from `chunk`, not from the request; the downloader has to go on
                // from the bytes it received. The last chunk is whatever remains.
                reply.set("r", base64(bytesOf(plain.substr(static_cast<std::size_t>(std::min<int64_t>(off, plain.size())), chunk))));
            } else {
                reply.set("e", "нет такой операции");
            }
        }
        s.push(WsRead::Message, reply.dump());
    }
};

// Surrounds the updater with a scripted role, a temporary program folder and hooks that record
// instead of act. The updater's state is process-wide, so the constructor sets it up, the
// destructor puts it back, and two rigs must not be alive at the same time.
struct UpdRig {
    // Shared, because the link factory and the scripts' peers hold it as well as the rig.
    std::shared_ptr<UpdServer> srv = std::make_shared<UpdServer>();
    TempDataDir dir;
    fs::path progDir = dir.fs() / "prog";
    fs::path program = progDir / "VantrelDovarin.exe";
    fs::path versions;
    // Guards `sleeps`, which parallel download workers may append to through the sleepMs hook.
    std::mutex mu;
    std::vector<int64_t> sleeps;
    std::vector<std::pair<std::wstring, std::wstring>> started;
    // What the closeForUpdate hook returns; false plays an exit that was cancelled.
    bool closeGoesAhead = true;
    bool answerYes = true;
    std::vector<std::wstring> asked;
    int64_t tick = 1000;

    UpdRig() {
        // The folder comes first: the program file is written into it on the next line.
        fs::create_directories(progDir);
        writeText(program, "MZ running 0.99.1");
        versions = fsPath(versionsDir());
        setHomePinsForTests({pin, pin});
        setUpdKeyForTests(testupd::publicKeyHex());
        // Captures the role and not the rig, so a link can be created and answered without
        // touching the rig's own members.
        wsLinkFactory = [srv = srv] {
            auto s = std::make_shared<Script>();
            s->upgrade.certSha256 = pin;
            int link;
            {
                std::lock_guard lock(srv->mu);
                // The number is the link's index in `links`. Reading the size and appending happen
                // under one lock, or two workers connecting together could get the same number.
                link = static_cast<int>(srv->links.size());
                srv->links.push_back(s);
            }
            // The script now owns the role while the role's `links` owns the script. That cycle of
            // shared pointers would never be freed if the destructor did not clear `peer`.
            s->peer = [srv, link](Script& sc, const std::string& sent) { srv->answer(sc, link, sent); };
            return std::make_unique<ScriptLink>(s);
        };
        UpdHooks& h = updHooks();
        // Points the updater at the temporary program file; the ".new" and ".old" files are formed
        // from this path, so installations stay within the test's folder.
        h.programPath = [this] { return toWide(program.string()); };
        h.sleepMs = [this](int64_t ms) {
            std::lock_guard lock(mu);
            // Records the pause without waiting, which keeps the retry tests fast and lets them
            // check the length of each delay.
            sleeps.push_back(ms);
        };
        h.tickMs = [this] { return tick; };
        // Nothing is started: the path and arguments are kept for the test, and true reports a
        // successful start.
        h.startProgram = [this](const std::wstring& path, const std::wstring& args) {
            started.push_back({path, args});
            return true;
        };
        h.closeForUpdate = [this] { return closeGoesAhead; };
        h.ask = [this](const std::wstring& text, const std::wstring& caption) {
            asked.push_back(caption + L"|" + text);
            return answerYes;
        };
        // State and journal may hold what an earlier test in the same process left.
        resetState();
        std::lock_guard lock(appJournal.mu);
        appJournal.entries.clear();
    }
    ~UpdRig() {
        {
            std::lock_guard lock(srv->mu);
            // A check still held at the role would never end, and settled() below would wait for
            // it in vain; so the reply is released first.
            srv->holdOffer = false;
        }
        srv->cv.notify_all();
        settled();
        // The readers of the links end once their sockets are shut.
        std::vector<std::shared_ptr<Script>> links;
        {
            std::lock_guard lock(srv->mu);
            // Copied so that the loop below locks each script without holding the role's mutex,
            // which a peer may want while it answers.
            links = srv->links;
        }
        for (auto& s : links) {
            std::lock_guard lock(s->mu);
            // Also breaks the ownership cycle between the script and the role.
            s->peer = nullptr;
            s->isShut = true;
            s->cv.notify_all();
        }
        wsLinkFactory = nullptr;
        sockDrops.clear();
        // The hooks capture `this`, so they are replaced while the rig still exists and after the
        // updater's threads have ended.
        updHooks() = UpdHooks{};
        setUpdKeyForTests(std::nullopt);
        setHomePinsForTests({});
        resetState();
        // Members are destroyed after this body, so the temporary folder is still there for writes
        // that are waiting.
        flushFileWrites();
    }
    static void resetState() {
        updState = updIdle;
        updPct = 0;
        updSkip = 0;
        updShowReq = false;
        updShown = false;
        updManual = false;
        updNextCheck = 0;
        setUpdOffer({});
        // The pending record belongs to the updater, not to the rig; one left by an earlier test
        // would vouch for a file in the next.
        upd::setPending({});
        setUpdStatus(L"");
    }

    // An offer of the file as the role makes it, stored as a check stores it.
    UpdOffer offerOf(const std::string& file, bool compressed = true, const std::string& name = "0.99.2") {
        UpdOffer o;
        // One above the running 9901. The code stays 9902 whatever `name` is given, so a test that
        // needs another code sets it and signs again.
        o.code = 9902;
        o.name = name;
        o.notes = "0.99.2\nНовое";
        o.sha256 = hexOf(sha256(bytesOf(file)));
        o.size = static_cast<int64_t>(file.size());
        {
            std::lock_guard lock(srv->mu);
            // Making an offer also changes what the role serves: the last file passed here is the
            // one a download receives.
            srv->plain = file;
            srv->gz = testupd::gzipOf(file);
            // A zsize of 0 sends the download down the "wexe" path of plain chunks; otherwise it
            // asks for gzip parts by "wexez".
            o.zsize = compressed ? static_cast<int64_t>(srv->gz.size()) : 0;
        }
        // Signed last, over the finished fields. Changing a signed field afterwards breaks the
        // signature, which some tests do on purpose.
        return testupd::signedOffer(o);
    }
    // Copies the fields and the signature as they are and does not sign, so an offer altered by a
    // test reaches the updater with its mismatch intact.
    static J replyOf(const UpdOffer& o) {
        return J::object({{"code", J(static_cast<long long>(o.code))},
                          {"name", o.name},
                          {"notes", o.notes},
                          {"sha256", o.sha256},
                          {"size", J(static_cast<long long>(o.size))},
                          {"zsize", J(static_cast<long long>(o.zsize))},
                          {"sig", o.sig}});
    }
    void serveOffer(const J& reply) {
        std::lock_guard lock(srv->mu);
        srv->offer = reply;
        // answer() prefers an error over the offer, so an earlier one would hide this reply.
        srv->offerError.clear();
    }
    // A check or a download run to its end.
    static void settled() { ASSERT_TRUE(waitUntil([] { return updThreads.load() == 0; })); }
    // updCheck leaves the work to a thread; the wait makes its status, journal lines and stored
    // offer ready to be compared.
    void check(bool manual) {
        updCheck(manual);
        settled();
    }
    void download() {
        updDownload();
        settled();
    }
    // An automatic check started and held at the role until releaseOffer();
    // false when its request did not come.
    bool heldAutomaticCheck() {
        {
            std::lock_guard lock(srv->mu);
            srv->holdOffer = true;
        }
        // Started after holdOffer is set, or the role might answer before the test has done what
        // it wants to do during the check.
        updCheck(false);
        std::unique_lock lock(srv->mu);
        // Waits for a recorded call of any kind, so it tells something only on a rig that has made
        // none yet. The time limit turns a missing request into a failed assertion rather than a
        // hang.
        return srv->cv.wait_for(lock, std::chrono::milliseconds(eventWaitMs), [&] { return !srv->calls.empty(); });
    }
    void releaseOffer() {
        {
            std::lock_guard lock(srv->mu);
            srv->holdOffer = false;
        }
        srv->cv.notify_all();
    }
    std::vector<std::string> journal() {
        std::lock_guard lock(appJournal.mu);
        std::vector<std::string> out;
        // Error entries get "! " in front, so one comparison covers both the text and whether it
        // was logged as an error.
        for (const auto& e : appJournal.entries) out.push_back((e.error ? "! " : "") + e.text);
        return out;
    }
    std::string statusText() { return toUtf8(updStatus()); }
};

// A program file of n bytes: "MZ" and bytes that do not compress.
std::string programBytes(std::size_t n, unsigned seed = 7) {
    // The same length and seed give the same bytes in each run. Random data hardly shrinks under
    // gzip, so the number of parts can be foreseen from n. n must be at least 2 for the two
    // letters.
    std::mt19937 rnd(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rnd());
    s[0] = 'M';
    s[1] = 'Z';
    return s;
}

// ---- the check --------------------------------------------------------------

TEST(UpdCheck, VersionRules) {
    struct Case {
        const char* name;
        int32_t code;
        int skip;
        bool manual;
        int32_t state;
        std::string status;
    };
    // The running version is 0.99.1, code 9901. A code below 100 is read as 0.N.0: 99 stands for
    // 9900, which is older, while 100 stands for 10000, which is newer. A skip hides the version
    // with that very code from automatic checks, so 9903 is still offered when 9902 is skipped.
    const Case cases[] = {
        {"99 is 0.99.0", 99, 0, true, updLatest, "Установлена последняя версия (0.99.1)"},
        {"100 is 1.0.0", 100, 0, false, updNewer, "Есть новая версия 1.0"},
        {"the running version", 9901, 0, true, updLatest, "Установлена последняя версия (0.99.1)"},
        {"skipped by a rollback", 9902, 9902, false, updLatest,
         "Версия 1.0 не предлагается (был откат) — «Проверить» покажет её"},
        {"skipped, asked for", 9902, 9902, true, updNewer, "Есть новая версия 1.0"},
        {"an older skip", 9903, 9902, false, updNewer, "Есть новая версия 1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdRig rig;
        UpdOffer o = rig.offerOf(programBytes(1000));
        o.code = c.code;
        o.name = "1.0";
        // Code and name changed after offerOf signed them; without a new signature each row would
        // end at the signature check instead of the version rules.
        o = testupd::signedOffer(o);
        rig.serveOffer(UpdRig::replyOf(o));
        updSkip = c.skip;
        rig.check(c.manual);
        EXPECT_EQ(updState.load(), c.state);
        EXPECT_EQ(rig.statusText(), c.status);
        // An offer that is not newer is not kept; code 0 means that none is stored.
        EXPECT_EQ(updOfferCopy().code, c.state == updNewer ? c.code : 0);
        // A line is due just for a manual check that finds the latest version without a skip,
        // which is the first and the third row. The others report through the status alone.
        const std::vector<std::string> want =
            c.manual && c.state == updLatest && c.skip == 0 ? std::vector<std::string>{"Обновление: установлена последняя версия"}
                                                            : std::vector<std::string>{};
        EXPECT_EQ(rig.journal(), want);
    }
}

TEST(UpdCheck, TheRequestAndTheStoredOffer) {
    UpdRig rig;
    const UpdOffer o = rig.offerOf(programBytes(3000));
    rig.serveOffer(UpdRig::replyOf(o));
    rig.check(true);
    ASSERT_EQ(updState.load(), updNewer);
    const UpdOffer kept = updOfferCopy();
    EXPECT_EQ(kept.name, "0.99.2");
    EXPECT_EQ(kept.notes, "0.99.2\nНовое");
    EXPECT_EQ(kept.sha256, o.sha256);
    EXPECT_EQ(kept.size, 3000);
    EXPECT_EQ(kept.zsize, o.zsize);
    EXPECT_EQ(updateLead(), 1);
    // Declared after `rig`, so it is released before the rig's destructor locks the same script.
    std::lock_guard lock(rig.srv->links.front()->mu);
    const J sent = J::parse(rig.srv->links.front()->sent.front());
    EXPECT_EQ(sent.get("fn").str(), "wupdate");
    std::vector<std::string> keys;
    sent.get("a").each([&](const std::string& k, const J&) { keys.push_back(k); });
    // Names and order are both compared, so a field added to the request has to be added here too.
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "dev", "inst", "build"}));
    // The program reports the code of the version it runs, not of the one it was offered.
    EXPECT_EQ(sent.get("a").get("code").int64(0), 9901);
}

// The offer's signature: nothing is stored or downloaded unless the build's
// key vouches for it; a build without a key refuses every update.
TEST(UpdCheck, OnlySignedOffersAreStored) {
    struct Case {
        const char* name;
        // Gets a correctly signed offer by value and returns the reply to serve, altered or not.
        std::function<J(UpdOffer)> reply;
        // When set, replaces the test key that the rig installs; otherwise the rig's key stays.
        std::optional<std::string> key;
        std::string status;
    };
    const std::string bad = "Обновление: подпись версии не подтверждена";
    const Case cases[] = {
        {"no signature", [](UpdOffer o) { o.sig.clear(); return UpdRig::replyOf(o); }, {}, bad},
        {"another size", [](UpdOffer o) { o.size += 1; return UpdRig::replyOf(o); }, {}, bad},
        {"another sha256", [](UpdOffer o) { o.sha256[0] = o.sha256[0] == 'a' ? 'b' : 'a'; return UpdRig::replyOf(o); }, {}, bad},
        {"another name", [](UpdOffer o) { o.name = "0.99.9"; return UpdRig::replyOf(o); }, {}, bad},
        {"a signature of another key",
         [](UpdOffer o) {
             // A well-formed signature over the right text, made with another private key: it has
             // the right length and alphabet, so only the verification itself can refuse it.
             const EcdsaSig s = ecdsaSign(sha256(bytesOf(updSignedText(o))), sha256(bytesOf("чужой ключ")));
             o.sig = hexOf(s.r) + hexOf(s.s);
             return UpdRig::replyOf(o);
         },
         {}, bad},
        {"sig not text", [](UpdOffer o) { J r = UpdRig::replyOf(o); r.set("sig", J(12)); return r; }, {}, bad},
        {"a build without a key", [](UpdOffer o) { return UpdRig::replyOf(o); }, std::string(),
         "Обновление: в этой сборке нет ключа подписи — обновления отключены"},
        // A signed name that would be a path is not taken either.
        {"a name that is no version", [](UpdOffer o) { o.name = "..\\..\\x"; return UpdRig::replyOf(testupd::signedOffer(o)); }, {},
         "Обновление: сервер прислал версию без номера"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdRig rig;
        // After the rig's constructor, which sets its own key, and before the check that reads it.
        if (c.key) setUpdKeyForTests(*c.key);
        rig.serveOffer(c.reply(rig.offerOf(programBytes(1000))));
        rig.check(true);
        EXPECT_EQ(updState.load(), updFailed);
        EXPECT_EQ(rig.statusText(), c.status);
        EXPECT_EQ(updOfferCopy().code, 0);
        // A refused offer is logged as an error with the same words as the status.
        EXPECT_EQ(rig.journal(), std::vector<std::string>{"! " + c.status});
        updDownload();   // nothing stored: nothing starts
        EXPECT_EQ(updState.load(), updFailed);
    }
}

TEST(UpdCheck, FailuresAndRepliesOfOtherKinds) {
    {
        // Each block gives its rig a life of its own; the first is fully torn down before the next
        // sets the shared hooks.
        UpdRig rig;
        {
            std::lock_guard lock(rig.srv->mu);
            rig.srv->offerError = "сервер на обслуживании";
        }
        rig.check(false);
        EXPECT_EQ(updState.load(), updFailed);
        EXPECT_EQ(rig.statusText(), "Обновление: сервер на обслуживании");
        EXPECT_TRUE(rig.journal().empty());   // an automatic check tells only the status
        // The same failure asked for by hand: the journal now holds one line, which shows that the
        // automatic check before it added none.
        rig.check(true);
        EXPECT_EQ(rig.journal(), std::vector<std::string>{"! Обновление: сервер на обслуживании"});
    }
    {
        UpdRig rig;
        // Replaces the rig's factory with links whose upgrade fails while connecting, so no
        // message is exchanged and the role's script plays no part.
        wsLinkFactory = [] {
            auto s = std::make_shared<Script>();
            s->upgrade = {false, 0, 12029, L"", WsStage::Connect, ""};
            return std::make_unique<ScriptLink>(s);
        };
        rig.check(true);
        EXPECT_EQ(rig.statusText(), "Обновление: нет связи с сервером");
    }
    // Replies without a usable number in "code": a list, a bare text, a code given as text, none
    // at all, and null. They end as "latest version", not as a failure, and nothing is offered.
    const J replies[] = {J::parse("[1,2]"), J("9902"), J::parse(R"({"code":"много","name":"x"})"),
                         J::parse(R"({"name":"0.99.2"})"), J::parse(R"({"code":null})")};
    for (const J& r : replies) {
        SCOPED_TRACE(r.dump());
        UpdRig rig;
        rig.serveOffer(r);
        rig.check(false);
        EXPECT_EQ(updState.load(), updLatest);
        EXPECT_EQ(rig.statusText(), "Установлена последняя версия (0.99.1)");
    }
}

// A check does not start while one, a download or an installation runs.
TEST(UpdCheck, NotWhileBusy) {
    for (const int32_t busy : {updChecking, updDownloading, updReady}) {
        UpdRig rig;
        // Set by hand, with no thread behind it; updCheck has to decide from the state alone.
        updState = busy;
        updCheck(true);
        EXPECT_EQ(updState.load(), busy);
        std::lock_guard lock(rig.srv->mu);
        // No link was made, so the role was not even contacted.
        EXPECT_TRUE(rig.srv->links.empty());
    }
}

// The user asks while the automatic check runs: no second check starts, and
// the running one's result reaches the journal as his own check's would.
TEST(UpdCheck, AskingDuringAnAutomaticCheckTellsItsResult) {
    struct Case {
        const char* name;
        J reply;   // none: an offer without its signature
        std::string line;
    };
    const Case cases[] = {
        {"a bad signature", J(), "! Обновление: подпись версии не подтверждена"},
        {"the latest version", J::parse(R"({"code":9901})"), "Обновление: установлена последняя версия"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdRig rig;
        // A default J is no object, which selects the unsigned offer; that one needs the rig and
        // cannot be built in the table.
        if (c.reply.kind == J::objKind) {
            rig.serveOffer(c.reply);
        } else {
            UpdOffer o = rig.offerOf(programBytes(1000));
            o.sig.clear();
            rig.serveOffer(UpdRig::replyOf(o));
        }
        ASSERT_TRUE(rig.heldAutomaticCheck());
        // Has to fall between the held request and its release, while the automatic check is still
        // running.
        updCheck(true);
        rig.releaseOffer();
        UpdRig::settled();
        // An automatic check that ends like this writes no line by itself, so the line comes from
        // the request made meanwhile, and it appears once.
        EXPECT_EQ(rig.journal(), std::vector<std::string>{c.line});
        std::lock_guard lock(rig.srv->mu);
        EXPECT_EQ(rig.srv->calls.size(), 1u);
    }
}

// The first check 3 s after the first tick, then every 5 minutes; a request
// to see the offer lapses when the check ends without one.
TEST(UpdTick, Timing) {
    UpdRig rig;
    rig.serveOffer(J::parse(R"({"code":9901})"));
    // An arbitrary start: the plan is relative to the first tick, 50000 + 3000 = 53000.
    rig.tick = 50000;
    updTick();
    EXPECT_EQ(updNextCheck, 53000);
    EXPECT_EQ(updState.load(), updIdle);
    // One millisecond early: the check must not start yet.
    rig.tick = 52999;
    updTick();
    EXPECT_EQ(updState.load(), updIdle);
    updShowReq = true;
    rig.tick = 53000;
    updTick();
    // The next check is planned as this one starts, at 53000 + 300000, not when it ends.
    EXPECT_EQ(updNextCheck, 353000);
    UpdRig::settled();
    EXPECT_EQ(updState.load(), updLatest);
    EXPECT_TRUE(updShowReq.load());   // still checking when the tick looked
    // The clock still says 53000, so no new check is due; this tick sees the finished one without
    // an offer and drops the request.
    updTick();
    EXPECT_FALSE(updShowReq.load());
    // While downloading the periodic check does not start, and the next is
    // planned all the same.
    updState = updDownloading;
    rig.tick = 353000;
    updTick();
    EXPECT_EQ(updState.load(), updDownloading);
    // 353000 + 300000: the turn missed during the download is not made up for afterwards.
    EXPECT_EQ(updNextCheck, 653000);
    std::lock_guard lock(rig.srv->mu);
    // One request over the whole test, from the tick at 53000.
    EXPECT_EQ(rig.srv->calls, std::vector<std::string>{"wupdate"});
}

TEST(UpdTick, FirstCallReadsTheSkipAndMovesTheReplacedProgram) {
    UpdRig rig;
    // The skip is kept as the version code in decimal with a line end, the same form the rollback
    // writes.
    writeText(rig.dir.fs() / "updskip.txt", "9902\n");
    writeText(fs::path(rig.program.string() + ".old"), "MZ old program");
    updTick();
    EXPECT_EQ(updSkip.load(), 9902);
    EXPECT_FALSE(fs::exists(rig.program.string() + ".old"));
    // Nothing here tells which version the ".old" file was, so it goes under the fixed name "prev"
    // and not under a number.
    EXPECT_EQ(fileText(rig.versions / "VantrelDovarin_prev.exe"), "MZ old program");
}

TEST(UpdCheckClick, ChecksOrShowsTheOffer) {
    UpdRig rig;
    rig.serveOffer(J::parse(R"({"code":9901})"));
    updCheckClick();
    UpdRig::settled();
    EXPECT_EQ(rig.journal(), std::vector<std::string>{"Обновление: установлена последняя версия"});
    // From here on the click finds an offer: it asks for the window again and clears updShown, so
    // that an offer already shown once can reappear. The state stays, which means no new check was
    // started.
    updState = updNewer;
    updShown = true;
    updCheckClick();
    EXPECT_TRUE(updShowReq.load());
    EXPECT_FALSE(updShown);
    EXPECT_EQ(updState.load(), updNewer);
}

// ---- the download -------------------------------------------------------------

TEST(UpdDownload, PartArithmetic) {
    const struct {
        int64_t zsize, parts;
        int workers;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {524288, 1, 1}, {524289, 2, 2}, {3000000, 6, 4}, {5000000, 10, 4}};
    // Parts are zsize / 524288 rounded up, workers the smaller of that and 4. So 524289 needs a
    // second part for one byte, 3000000 gives 5.7 and thus 6 parts, and 5000000 gives 9.5 and thus
    // 10, both with 4 workers.
    for (const auto& c : cases) {
        const UpdParts p = updPartsOf(c.zsize);
        EXPECT_EQ(p.parts, c.parts) << c.zsize;
        EXPECT_EQ(p.workers, c.workers) << c.zsize;
    }
}

TEST(UpdDownload, CompressedPartsAreJoinedCheckedAndWritten) {
    UpdRig rig;
    const std::string file = programBytes(3000000);
    const UpdOffer o = rig.offerOf(file);
    // Holds the compressed length between 2621441 and 3145728 bytes, that is six parts; the count
    // of "wexez" calls below relies on it.
    ASSERT_GT(o.zsize, 5 * updPartBytes);
    ASSERT_LE(o.zsize, 6 * updPartBytes);
    setUpdOffer(o);
    updState = updNewer;
    rig.srv->looseBase64 = true;   // line breaks and the other alphabet
    rig.download();
    ASSERT_EQ(updState.load(), updReady) << rig.statusText();
    EXPECT_EQ(rig.statusText(), "Версия 0.99.2 загружена — перезапуск…");
    EXPECT_EQ(updPct.load(), 100);
    EXPECT_EQ(fileText(rig.program.string() + ".new"), file);
    EXPECT_EQ(fileText(rig.program), "MZ running 0.99.1");   // untouched until the installation
    // The record is kept under the version's name, so that a later copy of this program in the
    // versions folder can be vouched for.
    EXPECT_EQ(fileText(rig.versions / "VantrelDovarin_0.99.2.sig"), upd::recordText(o));
    std::lock_guard lock(rig.srv->mu);
    // Six calls for six parts: none was asked for twice.
    EXPECT_EQ(std::count(rig.srv->calls.begin(), rig.srv->calls.end(), "wexez"), 6);
    const std::set<int> links(rig.srv->partLinks.begin(), rig.srv->partLinks.end());
    EXPECT_LE(links.size(), 4u);   // one link per worker
    // Pauses come only between tries, so an empty list means that no part had to be repeated.
    EXPECT_TRUE(rig.sleeps.empty());
}

TEST(UpdDownload, APartFailingThreeTimesSucceedsOnTheFourth) {
    UpdRig rig;
    const std::string file = programBytes(1200000);
    setUpdOffer(rig.offerOf(file));
    // Part 1 is the second of three here: 1200000 bytes are 2.3 times 524288. Set without the
    // lock, as no link exists yet.
    rig.srv->partFails[1] = 3;
    rig.download();
    ASSERT_EQ(updState.load(), updReady) << rig.statusText();
    // The pause grows by a second with each failed try of the part.
    EXPECT_EQ(rig.sleeps, (std::vector<int64_t>{1000, 2000, 3000}));
    EXPECT_EQ(fileText(rig.program.string() + ".new"), file);
    std::lock_guard lock(rig.srv->mu);
    // Each failed try gave its link up: the next one connected afresh.
    EXPECT_GE(rig.srv->links.size(), 4u);
}

TEST(UpdDownload, Failures) {
    // 700000 bytes make two parts, which is where the "из 2" in the expected texts comes from.
    const std::string file = programBytes(700000);
    struct Case {
        const char* name;
        // May change the rig, the offer or both; the loop calls it before the offer is stored.
        std::function<void(UpdRig&, UpdOffer&)> fault;
        std::string text;
    };
    const Case cases[] = {
        {"a part failing four times", [](UpdRig& r, UpdOffer&) { r.srv->partFails[1] = 4; },
         "часть не готова (часть 2 из 2)"},
        {"an empty part", [](UpdRig& r, UpdOffer&) { r.srv->partOverride[0] = "=\r\n"; }, "файл оборвался (часть 1 из 2)"},
        {"a part of another length", [](UpdRig& r, UpdOffer&) { r.srv->partOverride[1] = "QUJD"; }, "файл оборвался"},
        {"the sha256 in upper case",
         [](UpdRig&, UpdOffer& o) {
             // Signed again, so the signature holds and the digest comparison is what refuses it:
             // the hex is compared with regard to case.
             for (char& c : o.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             o = testupd::signedOffer(o);
         },
         "файл повреждён (контрольная сумма не совпала)"},
        {"the size the offer names is smaller",
         [&file](UpdRig&, UpdOffer& o) {
             o.size = static_cast<int64_t>(file.size()) - 10;   // the gzip form unpacks to more
             o = testupd::signedOffer(o);
         },
         "файл повреждён (контрольная сумма не совпала)"},
        {"gzip that is no gzip",
         [](UpdRig& r, UpdOffer&) {
             std::lock_guard lock(r.srv->mu);
             // The length stays the same, so the parts still join to the promised size and the
             // fault shows only in unpacking, which is reported with the checksum's text.
             for (char& c : r.srv->gz) c = static_cast<char>(c ^ 0x55);
         },
         "файл повреждён (контрольная сумма не совпала)"},
        {"a file without MZ",
         [&file](UpdRig& r, UpdOffer& o) {
             std::string z = file;
             z[0] = 'Z';
             // offerOf both serves the altered file and signs a matching offer: size, digest and
             // signature agree, and the missing "MZ" is the one thing left to refuse.
             o = r.offerOf(z);
         },
         "это не программа Windows"},
        {"no program folder",
         [](UpdRig& r, UpdOffer&) {
             // The folder "gone" is never created, so the ".new" file cannot be created in it.
             const fs::path gone = r.dir.fs() / "gone" / "VantrelDovarin.exe";
             updHooks().programPath = [gone] { return toWide(gone.string()); };
         },
         "нет доступа к папке программы"},
        {"an offer whose signature does not hold", [](UpdRig&, UpdOffer& o) { o.sig[5] ^= 1; },
         "подпись версии не подтверждена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdRig rig;
        UpdOffer o = rig.offerOf(file);
        c.fault(rig, o);
        // Stored after the fault, since several rows alter `o` itself.
        setUpdOffer(o);
        rig.download();
        EXPECT_EQ(updState.load(), updFailed);
        EXPECT_EQ(rig.statusText(), "Обновление: " + c.text);
        // Failed downloads reach the journal as errors, once each.
        EXPECT_EQ(rig.journal(), std::vector<std::string>{"! Обновление: " + c.text});
        EXPECT_FALSE(fs::exists(rig.program.string() + ".new"));
        // A failure leaves neither the new program nor its record behind.
        EXPECT_FALSE(fs::exists(rig.versions / "VantrelDovarin_0.99.2.sig"));
    }
}

TEST(UpdDownload, PlainChunks) {
    UpdRig rig;
    // With chunks of 100000 the file comes as 100000, 100000 and 50001 bytes, so three calls are
    // expected.
    const std::string file = programBytes(250001);
    setUpdOffer(rig.offerOf(file, false));
    rig.download();
    ASSERT_EQ(updState.load(), updReady) << rig.statusText();
    EXPECT_EQ(fileText(rig.program.string() + ".new"), file);
    std::lock_guard lock(rig.srv->mu);
    EXPECT_EQ(rig.srv->calls, (std::vector<std::string>{"wexe", "wexe", "wexe"}));
    // The third request on the same link: its offset is the sum of the two chunks received, and
    // one link served the whole file.
    EXPECT_EQ(J::parse(rig.srv->links[0]->sent[2]).get("a").get("off").int64(0), 200000);
}

TEST(UpdDownload, NotTwiceAndNotWithoutAnOffer) {
    UpdRig rig;
    updDownload();
    EXPECT_EQ(updState.load(), updIdle);
    setUpdOffer(rig.offerOf(programBytes(1000)));
    // Now an offer exists, so the running download is the sole reason left to refuse.
    updState = updDownloading;
    updDownload();
    std::lock_guard lock(rig.srv->mu);
    EXPECT_TRUE(rig.srv->links.empty());
}

// The offer window stays open while the tick's periodic check runs: "Обновить"
// then starts the download, and the check that ends later leaves its state.
TEST(UpdDownload, ACheckEndingDuringADownloadLeavesItsState) {
    UpdRig rig;
    const UpdOffer o = rig.offerOf(programBytes(1000));
    setUpdOffer(o);
    rig.serveOffer(J::parse(R"({"code":9901})"));
    ASSERT_TRUE(rig.heldAutomaticCheck());
    // The role can serve this while it holds the check: the waiting reply has given up the mutex,
    // and the download uses a link of its own.
    updDownload();
    // Waits for the state and not with settled(), which would not return while the held check's
    // thread is still counted.
    ASSERT_TRUE(waitUntil([] { return updState.load() == updReady; }));
    rig.releaseOffer();
    UpdRig::settled();
    // The released reply names the running version and would otherwise have set "latest version"
    // over the finished download.
    EXPECT_EQ(updState.load(), updReady);
    EXPECT_EQ(rig.statusText(), "Версия 0.99.2 загружена — перезапуск…");
}

// ---- installation, kept versions and the rollback -------------------------------

struct Installed : UpdRig {
    // Stands before `o`, whose initializer reads it; members are initialized in the order of their
    // declaration.
    std::string file = programBytes(5000, 3);
    UpdOffer o = offerOf(file);
    Installed() {
        // Goes through the real download, so the ".new" file, the kept record and the pending
        // record are in place as updInstall expects them.
        setUpdOffer(o);
        download();
    }
};

TEST(UpdInstall, SwapsKeepsAndRestarts) {
    Installed rig;
    ASSERT_EQ(updState.load(), updReady);
    updState = updIdle;   // as the main loop hands it over
    updInstall();
    EXPECT_EQ(fileText(rig.program), rig.file);
    // The replaced program remains twice: beside the new one as ".old", and in the versions folder
    // under its own number, from where a rollback can fetch it.
    EXPECT_EQ(fileText(rig.program.string() + ".old"), "MZ running 0.99.1");
    EXPECT_FALSE(fs::exists(rig.program.string() + ".new"));
    EXPECT_EQ(fileText(rig.versions / "VantrelDovarin_0.99.1.exe"), "MZ running 0.99.1");
    ASSERT_EQ(rig.started.size(), 1u);
    EXPECT_EQ(rig.started[0].first, toWide(rig.program.string()));
    // The argument given to the freshly installed program, so that it can tell this start from an
    // ordinary one.
    EXPECT_EQ(rig.started[0].second, L"--updated");
    EXPECT_EQ(updState.load(), updIdle);
}

TEST(UpdInstall, ACancelledExitLeavesTheNewFileInstalled) {
    Installed rig;
    rig.closeGoesAhead = false;
    updInstall();
    // The swap comes before the question of closing, so a cancelled exit does not undo it; the old
    // process simply runs on.
    EXPECT_EQ(fileText(rig.program), rig.file);
    EXPECT_TRUE(rig.started.empty());
    EXPECT_EQ(rig.journal(), std::vector<std::string>{
                                 "! Обновление установлено — заработает после перезапуска программы (сейчас закрытие отменено)"});
}

// The file beside the program is checked against its signed record right
// before the swap: one changed after the download is not installed.
TEST(UpdInstall, AFileChangedAfterTheDownloadIsRefused) {
    Installed rig;
    std::string changed = rig.file;
    // One flipped bit leaves the length and the leading "MZ" as they were, so the digest alone
    // gives the change away.
    changed[100] ^= 1;
    writeText(fs::path(rig.program.string() + ".new"), changed);
    updInstall();
    EXPECT_EQ(fileText(rig.program), "MZ running 0.99.1");
    EXPECT_EQ(updState.load(), updFailed);
    EXPECT_EQ(rig.statusText(), "Обновление: файл повреждён (контрольная сумма не совпала)");
    EXPECT_TRUE(rig.started.empty());
    // Nothing pending: a file put there by anyone else is never installed.
    upd::setPending({});
    // These are the right bytes this time; what is missing is the pending record.
    writeText(fs::path(rig.program.string() + ".new"), rig.file);
    updInstall();
    EXPECT_EQ(fileText(rig.program), "MZ running 0.99.1");
}

TEST(UpdInstall, AFailedSwapPutsTheProgramBack) {
    Installed rig;
    // A folder in the ".old" file's place: the program cannot move there.
    fs::create_directories(rig.program.string() + ".old/x");
    updInstall();
    EXPECT_EQ(fileText(rig.program), "MZ running 0.99.1");
    // The download survives the failed swap and need not be fetched again.
    EXPECT_EQ(fileText(rig.program.string() + ".new"), rig.file);   // never deleted by a failure
    EXPECT_EQ(updState.load(), updFailed);
    EXPECT_EQ(rig.statusText(), "Обновление: не удалось заменить файл программы");
    EXPECT_EQ(rig.journal(), std::vector<std::string>{"! Обновление: не удалось заменить файл программы"});
}

TEST(UpdVersions, NamesCodesAndOrder) {
    const struct {
        const wchar_t* text;
        int32_t code;
    } cases[] = {{L"0.99.1", 9901}, {L"1.0", 10000}, {L"1.2.3", 10203}, {L"1.2.3.4", 10234},
                 {L"v1.x5", 10500}, {L"12", 120000}, {L"", 0}};
    for (const auto& c : cases) EXPECT_EQ(updVersionCode(c.text), c.code) << toUtf8(c.text);
}

// A kept file is listed only when a signed record vouches for its bytes:
// its own version's record, or for the previous-program file any record.
TEST(UpdVersions, OnlyFilesASignedRecordVouchesFor) {
    UpdRig rig;
    fs::create_directories(rig.versions);
    // Writes a kept program and, on request, a correctly signed record of exactly these bytes;
    // `name` serves for the file names, the code and the record.
    const auto keep = [&](const std::string& name, const std::string& bytes, bool record) {
        writeText(rig.versions / ("VantrelDovarin_" + name + ".exe"), bytes);
        if (!record) return;
        UpdOffer o;
        o.code = updVersionCode(toWide(name));
        o.name = name;
        o.sha256 = hexOf(sha256(bytesOf(bytes)));
        o.size = static_cast<int64_t>(bytes.size());
        writeText(rig.versions / ("VantrelDovarin_" + name + ".sig"), upd::recordText(testupd::signedOffer(o)));
    };
    keep("0.98.0", "MZ 0.98.0", true);
    keep("0.99.0", "MZ 0.99.0", true);
    keep("0.99.1", "MZ 0.99.1", true);          // the running version: never listed
    keep("0.97.0", "MZ 0.97.0", false);         // no record
    keep("1.2.0", "MZ changed", false);         // a record of other bytes
    UpdOffer other;
    other.code = 10200;
    other.name = "1.2.0";
    // Properly signed, but for the 8 bytes "MZ 1.2.0", while the kept file says "MZ changed".
    other.sha256 = hexOf(sha256(bytesOf("MZ 1.2.0")));
    other.size = 8;
    writeText(rig.versions / "VantrelDovarin_1.2.0.sig", upd::recordText(testupd::signedOffer(other)));
    writeText(rig.versions / "VantrelDovarin_prev.exe", "MZ 0.98.0");   // the bytes of a signed version
    writeText(rig.versions / "VantrelDovarin_0.96.0.exe", "MZ 0.96.0");
    UpdOffer forged;
    forged.code = 9600;
    forged.name = "0.96.0";
    // Digest and size fit the kept file; the made-up signature is the one thing wrong, although it
    // has the usual 128 digits.
    forged.sha256 = hexOf(sha256(bytesOf("MZ 0.96.0")));
    forged.size = 9;
    forged.sig = std::string(128, '1');
    writeText(rig.versions / "VantrelDovarin_0.96.0.sig", upd::recordText(forged));

    std::vector<std::pair<int32_t, std::wstring>> got;
    for (const UpdVersion& v : updVersions()) got.push_back({v.code, v.label});
    // Newest first, with the previous-program file last under code 0, since its file name gives no
    // version. It is listed because its bytes match the record of 0.98.0.
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, std::wstring>>{{9900, L"0.99.0"}, {9800, L"0.98.0"}, {0, L"предыдущая"}}));
    // The list gives paths with a backslash on the host too, in the program's form; updRollback is
    // later called with such a path.
    EXPECT_EQ(updVersions().front().path, versionsDir() + L"\\VantrelDovarin_0.99.0.exe");
}

// With six kept versions besides the running one, the installation deletes
// what lies beyond the newest five: the previous-program file first.
TEST(UpdInstall, KeepsFiveVersions) {
    Installed rig;
    fs::create_directories(rig.versions);
    // Written without records: the clean-up counts files by name, whether or not they would be
    // offered for a rollback.
    for (const char* v : {"0.90.0", "0.91.0", "0.92.0", "0.93.0", "0.94.0"})
        writeText(rig.versions / (std::string("VantrelDovarin_") + v + ".exe"), std::string("MZ ") + v);
    writeText(rig.versions / "VantrelDovarin_prev.exe", "MZ prev");
    updInstall();
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(rig.versions))
        if (e.path().extension() == ".exe") left.insert(e.path().filename().string());
    // The five numbered versions fill the allowance; the program just replaced, 0.99.1, is kept in
    // addition to them.
    EXPECT_EQ(left, (std::set<std::string>{"VantrelDovarin_0.90.0.exe", "VantrelDovarin_0.91.0.exe",
                                           "VantrelDovarin_0.92.0.exe", "VantrelDovarin_0.93.0.exe",
                                           "VantrelDovarin_0.94.0.exe", "VantrelDovarin_0.99.1.exe"}));
    // A sixth numbered version, with no "prev" file left to go first: now the oldest number,
    // 0.90.0, has to give way.
    writeText(rig.versions / "VantrelDovarin_0.95.0.exe", "MZ 0.95.0");
    // The first installation moved the ".new" file away, so file and pending record are both
    // provided anew.
    writeText(fs::path(rig.program.string() + ".new"), rig.file);
    upd::setPending(rig.o);
    updInstall();
    EXPECT_FALSE(fs::exists(rig.versions / "VantrelDovarin_0.90.0.exe"));
    EXPECT_TRUE(fs::exists(rig.versions / "VantrelDovarin_0.95.0.exe"));
}

// A rig with one kept version, 0.99.0, that its signed record vouches for: the starting point of a
// rollback from 0.99.1.
struct RolledBack : UpdRig {
    fs::path kept;
    // The same file as `kept`, in the program's form of path; `kept` is the host's form for the
    // file checks.
    std::wstring keptPath = versionsDir() + L"\\VantrelDovarin_0.99.0.exe";   // as the list gives it
    UpdOffer record;
    RolledBack() {
        fs::create_directories(versions);
        kept = versions / "VantrelDovarin_0.99.0.exe";
        writeText(kept, "MZ 0.99.0 program");
        record.code = 9900;
        record.name = "0.99.0";
        record.sha256 = hexOf(sha256(bytesOf("MZ 0.99.0 program")));
        // The length of the text above; it has to be changed together with it, or the record no
        // longer fits.
        record.size = 17;
        writeText(versions / "VantrelDovarin_0.99.0.sig", upd::recordText(testupd::signedOffer(record)));
    }
};

TEST(UpdRollback, AsksThenInstallsTheKeptVersion) {
    RolledBack rig;
    const std::vector<UpdVersion> list = updVersions();
    // Shows that the kept file passed the record check before the rollback is tried.
    ASSERT_EQ(list.size(), 1u);
    updRollbackClick(list[0]);
    ASSERT_EQ(rig.asked.size(), 1u);
    EXPECT_EQ(rig.asked[0],
              L"Vantrel Dovarin — откат|Вернуть версию 0.99.0 (сейчас 0.99.1)?\n\nПрограмма перезапустится; окна, "
              L"настройки и ключи останутся. Версия 0.99.1 сохранится — к ней можно вернуться так же. Сама программа "
              L"на неё больше не обновится — только по «Проверить».");
    // The kept version is now the program, put there by the same swap as an update.
    EXPECT_EQ(fileText(rig.program), "MZ 0.99.0 program");
    EXPECT_EQ(fileText(rig.versions / "VantrelDovarin_0.99.1.exe"), "MZ running 0.99.1");
    // The skip names the version being left, 9901, not the one restored. Without it the next
    // automatic check would offer 0.99.1 again and undo the rollback; the file carries it over the
    // restart.
    EXPECT_EQ(fileText(rig.dir.fs() / "updskip.txt"), "9901\n");
    EXPECT_EQ(updSkip.load(), 9901);
    // Read and cleared in one step, because resetState does not touch this flag and it would stay
    // set for the tests that follow.
    EXPECT_TRUE(updVersionsChanged.exchange(false));
    ASSERT_EQ(rig.started.size(), 1u);
    EXPECT_NE(rig.dir.logText().find("Откат: 0.99.1 → 0.99.0\r\n"), std::string::npos);
}

TEST(UpdRollback, NoChangesNothingAndACancelledExitKeepsTheVersionInstalled) {
    {
        RolledBack rig;
        rig.answerYes = false;
        updRollback(L"0.99.0", rig.keptPath);
        EXPECT_EQ(fileText(rig.program), "MZ running 0.99.1");
        // The refusal comes before the kept file is copied beside the program, so there is nothing
        // to clean up.
        EXPECT_FALSE(fs::exists(rig.program.string() + ".new"));
        EXPECT_FALSE(fs::exists(rig.dir.fs() / "updskip.txt"));
    }
    {
        RolledBack rig;
        rig.closeGoesAhead = false;
        updRollback(L"0.99.0", rig.keptPath);
        // As with an update, a cancelled exit does not take the swap back; the restored version
        // waits for the next start.
        EXPECT_EQ(fileText(rig.program), "MZ 0.99.0 program");
        EXPECT_EQ(rig.journal(), std::vector<std::string>{
                                     "! Обновление установлено — заработает после перезапуска программы (сейчас "
                                     "закрытие отменено)"});
    }
}

// A kept file that no signed record vouches for is never run, however it
// came into the (user-writable) versions folder.
TEST(UpdRollback, AFileWithoutASignedRecordIsRefused) {
    RolledBack rig;
    // Also 17 bytes long, as the record says, so the digest is what differs.
    writeText(rig.kept, "MZ something else");
    updRollback(L"0.99.0", rig.keptPath);
    // Refused before the question: the user is not asked about a version that could not be
    // installed.
    EXPECT_TRUE(rig.asked.empty());
    EXPECT_EQ(fileText(rig.program), "MZ running 0.99.1");
    EXPECT_FALSE(fs::exists(rig.program.string() + ".new"));
    EXPECT_EQ(rig.journal(), std::vector<std::string>{"! Откат: версия 0.99.0 не подтверждена подписью"});
    const fs::path elsewhere = rig.dir.fs() / "VantrelDovarin_0.99.0.exe";
    writeText(elsewhere, "MZ 0.99.0 program");   // the right bytes, outside the versions folder
    // The record of 0.99.0 in the versions folder would fit these bytes; the place of the file is
    // what rules it out, again without a question.
    updRollback(L"0.99.0", dataDir() + L"\\VantrelDovarin_0.99.0.exe");
    EXPECT_TRUE(rig.asked.empty());
}

}  // namespace
