// The one-shot links over WinHTTP against the scripted home server
// (tests/servers/home_role.py, both roles): the update role found after the
// data role's certificate is refused, a signed offer, a download of parts with
// faults and the Base64 of either alphabet, a support report uploaded in
// fragments, and the update route through a real HTTP proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/status_texts.h"
#include "core/update_state.h"
#include "homeserver/servers.h"
#include "homeserver/srv_rpc.h"
#include "homeserver/support.h"
#include "homeserver/update.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "net/proxies.h"
#include "proxy_state.h"
#include "temp_data_dir.h"
#include "test_servers.h"
#include "upd_offers.h"
#include "wait_until.h"

namespace {

// An unset variable comes back as an empty string: std::getenv then returns null, from which a
// std::string must not be built.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int homeControl() { return testsrv::envPort("VD_HOME_CONTROL"); }

std::string homePost(const std::string& path, const J& body) {
    return testsrv::control(homeControl(), "POST", path, body.dump());
}

// Returns the server's recorded frames for one role as raw text, in the order the server lists
// them. Callers compare them whole or parse them again.
std::vector<std::string> homeLog(const char* role) {
    const J j = J::parse(testsrv::control(homeControl(), "GET", std::string("/log?role=") + role, ""));
    std::vector<std::string> out;
    j.get("frames").each([&](std::string_view, const J& f) { out.push_back(f.str()); });
    return out;
}

// Both built-in addresses lead to the scripted server: the data role's (on
// which the update role's first try meets the wrong certificate) and the
// update role's own.
struct HomeRig : ::testing::Test {
    ProxyStateGuard proxies;
    std::unique_ptr<TempDataDir> dir;
    // The skip comes before dir is created, and TearDown still runs after a skip, so a null dir is
    // what tells it that nothing was set up.
    void SetUp() override {
        if (testsrv::envPort("VD_HOME_PORT") == 0 || testsrv::envPort("VD_UPD_PORT") == 0)
            GTEST_SKIP() << "no scripted home server";
        dir = std::make_unique<TempDataDir>();
        setHomePinsForTests({env("VD_HOME_PIN"), env("VD_UPD_PIN")});
        setUpdKeyForTests(testupd::publicKeyHex());
        // One line per built-in address, each leading to its own port on localhost. The ports come
        // from the environment, so they have to be joined in here at run time.
        setHostMapText(toUtf8(homeDataDefault()) + " localhost:" + env("VD_HOME_PORT") + "\n" +
                       toUtf8(homeUpdSecond()) + " localhost:" + env("VD_UPD_PORT") + "\n");
        // Clears what earlier tests left on the server, since the tests below compare or count its
        // log and reports exactly.
        homePost("/reset", J::object({}));
        updState = updIdle;
        setUpdOffer({});
    }
    void TearDown() override {
        if (!dir) return;
        // The background work must end before the hooks, key, pins and host map are put back, or a
        // thread still running would see them change under it.
        EXPECT_TRUE(waitUntil([] { return updThreads.load() == 0 && repPending.load() == 0; }));
        updHooks() = UpdHooks{};
        updState = updIdle;
        setUpdOffer({});
        setUpdKeyForTests(std::nullopt);
        setHomePinsForTests({});
        setHostMapText("");
        // Queued writes are finished while dir still exists; the fixture's members are destroyed
        // only after TearDown.
        flushFileWrites();
    }
};

// The fixed seed gives the same bytes on each run, and such noise hardly compresses, so a packed
// download stays about as long as n. The first two bytes are overwritten, so n must be at least 2.
std::string programBytes(std::size_t n) {
    std::mt19937 rnd(5);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rnd());
    s[0] = 'M';
    s[1] = 'Z';
    return s;
}

}  // namespace

TEST_F(HomeRig, TheUpdateRoleIsFoundAndItsOfferSigned) {
    const std::string file = programBytes(5000);
    // The offer's code 9902 is one above the 9901 that the call below reports.
    const J prepared = J::parse(homePost(
        "/update", J::object({{"data", base64(bytesOf(file))}, {"code", 9902}, {"name", "0.99.2"}, {"notes", "0.99.2\nновое"}})));
    ASSERT_TRUE(prepared.get("ok").truthy()) << prepared.dump();
    SrvRpc rpc;
    std::string err;
    ASSERT_TRUE(rpc.open(err)) << err;
    EXPECT_EQ(rpc.routeLabel(), "");
    // The offer is rebuilt field by field from the raw reply, so the signature is checked on
    // exactly what the server sent. Missing numbers become 0.
    const J r = rpc.call("wupdate", srvIdent(J::object({{"code", 9901}})));
    UpdOffer o;
    o.code = static_cast<int32_t>(r.get("code").int64(0));
    o.name = r.get("name").str();
    o.sha256 = r.get("sha256").str();
    o.size = r.get("size").int64(0);
    o.zsize = r.get("zsize").int64(0);
    o.sig = r.get("sig").str();
    EXPECT_TRUE(updOfferSigned(o)) << r.dump();
    // The offered hash is that of the plain program, not of its packed form.
    EXPECT_EQ(o.sha256, hexOf(sha256(bytesOf(file))));
    // The data role's address with the update port was refused for its certificate.
    EXPECT_EQ(homeLog("data"), std::vector<std::string>{"<open>"});
    // The flush comes first so that a server list still queued for writing is not missed by the
    // load.
    flushFileWrites();
    std::lock_guard lock(serversMutex);
    const ServerPairs saved = serversLoad();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, "good upd");
}

TEST_F(HomeRig, ADownloadOfPartsWithFaults) {
    const std::string file = programBytes(1400000);
    // The failPart key counts parts from 0 and its value is the number of failures: part 1 fails
    // twice and succeeds on the third request.
    homePost("/update", J::object({{"data", base64(bytesOf(file))},
                                   {"faults", J::object({{"loose", true}, {"failPart", J::object({{"1", 2}})}})}}));
    const std::wstring program = dir->path() + L"\\VantrelDovarin.exe";
    ASSERT_TRUE(writeFileAtomic(program, "MZ running"));
    // The download treats this small file as the running program, so the new one is expected
    // beside it with .new added to the name.
    updHooks().programPath = [program] { return program; };
    // Waits between tries return at once, so the two failures cost no real time.
    updHooks().sleepMs = [](int64_t) {};
    // The check runs on a background thread. Its result is read only once updThreads is back at 0,
    // and the download is started only after the state is updNewer.
    updCheck(true);
    ASSERT_TRUE(waitUntil([] { return updThreads.load() == 0; }));
    ASSERT_EQ(updState.load(), updNewer) << toUtf8(updStatus());
    updDownload();
    ASSERT_TRUE(waitUntil([] { return updThreads.load() == 0; }));
    ASSERT_EQ(updState.load(), updReady) << toUtf8(updStatus());
    // Equality over the whole file shows that the parts were joined in order and that repeated
    // requests added nothing twice.
    EXPECT_EQ(readFile(program + L".new"), file);
    std::size_t parts = 0;
    for (const std::string& f : homeLog("upd")) {
        // The log also holds the frames of the check, so only requests naming wexez count as
        // parts.
        if (f.find(R"("fn":"wexez")") == std::string::npos) continue;
        ++parts;
        const J a = J::parse(f).get("a");
        EXPECT_TRUE(a.has("dev") && a.has("inst") && a.get("build").str() == "common") << f;
    }
    EXPECT_EQ(parts, 3u + 2u);   // three parts, the second twice more
}

TEST_F(HomeRig, ABadSignatureIsRefused) {
    homePost("/update", J::object({{"data", base64(bytesOf(programBytes(3000)))}, {"faults", J::object({{"badSig", true}})}}));
    updCheck(true);
    ASSERT_TRUE(waitUntil([] { return updThreads.load() == 0; }));
    // The server does have a version to offer, yet the state must be updFailed and not updNewer.
    EXPECT_EQ(updState.load(), updFailed);
    EXPECT_EQ(updStatus(), L"Обновление: подпись версии не подтверждена");
}

TEST_F(HomeRig, AReportUploadedInFragments) {
    // Each line carries its own offset, so no two are alike, and each holds the key once, which
    // the size check below relies on.
    std::string log;
    while (log.size() < 300000) log += "10:00:00.000 строка журнала apikey=abc123 " + std::to_string(log.size()) + "\r\n";
    // A fresh data folder has no logs folder until the day log writes.
    std::filesystem::create_directories(fsPath(logsDir()));
    ASSERT_TRUE(writeFileAtomic(logsDir() + L"\\2026-03-05.log", log));
    // 39600 seconds, 11:00 as a time of day, is one hour past the time on each log line, so the
    // outcome does not hang on the real clock.
    repHooks().daySec = [] { return int64_t(11 * 3600); };
    // An empty return means the report was accepted; the upload itself goes on in the background
    // until repPending is 0.
    EXPECT_EQ(repSubmit("Не двигается заявка", "BNF:BTCUSDT", true, 1, 0), "");
    ASSERT_TRUE(waitUntil([] { return repPending.load() == 0; }));
    repHooks() = RepHooks{};
    const J reports = J::parse(testsrv::control(homeControl(), "GET", "/reports", "")).get("reports");
    ASSERT_EQ(reports.size(), 1u);
    const J& r = reports.at(0);
    EXPECT_EQ(r.get("a").get("ex").str(), "BNF");
    // The name ends in .zst, but the server hands back the unpacked text, so it can be compared
    // with the log directly.
    const std::string sent = r.get("files").get("2026-03-05.log.zst").str();
    // Each line has one newline and one six-letter key that shrinks to three characters, so
    // counting newlines and taking off 3 for each gives the exact length.
    EXPECT_EQ(sent.size(), log.size() - std::count(log.begin(), log.end(), '\n') * 3);   // "abc123" became "***"
    EXPECT_EQ(sent.find("abc123"), std::string::npos);
    std::lock_guard lock(appJournal.mu);
    ASSERT_FALSE(appJournal.entries.empty());
    EXPECT_EQ(appJournal.entries.back().text, "Техподдержка: обращение № 17 отправлено. Спасибо — разберём и ответим.");
}

TEST_F(HomeRig, TheUpdateRouteGoesThroughTheChosenProxy) {
    // The proxy is a separate server from the two that SetUp looks for, so it needs its own skip.
    if (testsrv::envPort("VD_HTTP_PROXY_OPEN_PORT") == 0) GTEST_SKIP() << "no local proxy";
    homePost("/update", J::object({{"data", base64(bytesOf(programBytes(2000)))}}));
    ProxyDef d;
    d.name = L"tinyproxy";
    d.host = L"127.0.0.1";
    d.port = testsrv::envPort("VD_HTTP_PROXY_OPEN_PORT");
    {
        // The list and the index into it change under one lock, so a reader holding it cannot meet
        // an index without its entry. Index 0 picks the entry just stored.
        std::lock_guard lock(proxyListMutex);
        proxyList = {d};
        updProxy = 0;
    }
    // The proxy's log is not reset between tests. Its length now marks where this test's part
    // begins, which holds as long as the log only grows.
    const std::string before = J::parse(testsrv::control(testsrv::envPort("VD_PROXY_CONTROL"), "GET", "/logs", ""))
                                   .get("http_open")
                                   .str();
    SrvRpc rpc;
    std::string err;
    ASSERT_TRUE(rpc.open(err)) << err;
    EXPECT_EQ(rpc.routeLabel(), " (через прокси «tinyproxy, HTTP»)");
    EXPECT_EQ(rpc.call("wupdate", J::object({{"code", 9901}})).get("name").str(), "0.99.2");
    const std::string log = J::parse(testsrv::control(testsrv::envPort("VD_PROXY_CONTROL"), "GET", "/logs", ""))
                                .get("http_open")
                                .str()
                                .substr(before.size());
    // The proxy is asked for localhost and the test port, so the host map is applied before the
    // request reaches the proxy.
    EXPECT_NE(log.find("CONNECT localhost:" + env("VD_UPD_PORT")), std::string::npos) << log;
}
