// The pinned open and the link over WinHTTP against the scripted home server
// (tests/servers/home_role.py, started around the test program by
// tests/servers/harness.py): the certificate's digest as the platform reports
// it, a foreign certificate refused before anything is sent, binary messages
// in both directions, and the link's calls and relayed book.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/file_writer.h"
#include "core/format.h"
#include "homeserver/data_srv.h"
#include "homeserver/servers.h"
#include "net/hash.h"
#include "temp_data_dir.h"
#include "test_servers.h"
#include "wait_until.h"

namespace {

// An unset variable reads as an empty string, since building a std::string from the null that
// getenv returns is undefined.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A macro and not a function, because GTEST_SKIP returns from the function it is expanded in and
// so has to sit in the test body itself.
#define NEED_HOME()                                  \
    if (testsrv::envPort("VD_HOME_PORT") == 0)        \
    GTEST_SKIP() << "VD_HOME_PORT not set: no scripted home server"

std::wstring homeAddress(const char* port = "VD_HOME_PORT") {
    return L"localhost:" + std::to_wstring(testsrv::envPort(port));
}

// Asks the control port afresh on each call, so it can be polled. Frames keep the server's order:
// "<open>" stands for a connection, "<bin ...>" for a binary message in base64, and text frames
// appear as sent.
std::vector<std::string> homeLog(const char* role) {
    const J j = J::parse(testsrv::control(testsrv::envPort("VD_HOME_CONTROL"), "GET",
                                          std::string("/log?role=") + role, ""));
    std::vector<std::string> out;
    j.get("frames").each([&](std::string_view, const J& f) { out.push_back(f.str()); });
    return out;
}

bool homeScript(const std::string& body) {
    return testsrv::control(testsrv::envPort("VD_HOME_CONTROL"), "POST", "/script", body).find("ok") !=
           std::string::npos;
}

// Holds the test pins for one scope. The destructor clears them even when a failed ASSERT leaves
// the test early, so the next test does not inherit them. It must be alive before srvOpen or a
// link connects.
struct Pins {
    Pins() { setHomePinsForTests({env("VD_HOME_PIN"), env("VD_UPD_PIN")}); }
    ~Pins() { setHomePinsForTests({}); }
};

}  // namespace

TEST(HomeOverWinHttp, TheDigestOfThePresentedCertificateDecides) {
    NEED_HOME();
    Pins pins;
    testsrv::control(testsrv::envPort("VD_HOME_CONTROL"), "POST", "/reset", "{}");
    WebSocket ws;
    WsPinnedOpen o;
    o.connectTimeoutMs = 5000;
    // Only the timeout is set in the options, so the reported digest is compared here by the test
    // itself.
    const WsUpgrade up = ws.openPinned(L"localhost", testsrv::envPort("VD_HOME_PORT"), L"/", o);
    ASSERT_TRUE(up.ok) << up.error;
    EXPECT_EQ(up.certSha256, env("VD_HOME_PIN")) << "the digest of the DER the server presented";
    ws.close();

    // The update role's certificate on the data role's pin: refused, nothing sent.
    std::shared_ptr<WebSocket> socket;
    std::string err;
    EXPECT_FALSE(srvOpen(socket, homeAddress("VD_UPD_PORT"), err, 5000));
    EXPECT_EQ(err, srvPinText);
    // The server logs on its own schedule, so wait for the first entry. The exact comparison after
    // it then shows a connection with no frame following.
    EXPECT_TRUE(waitUntil([] { return !homeLog("upd").empty(); }, 20000));
    EXPECT_EQ(homeLog("upd"), std::vector<std::string>{"<open>"});
    ASSERT_TRUE(srvOpen(socket, homeAddress(), err, 5000)) << err;
    socket->close();
}

// 40000 bytes in binary fragments of 16384 reach the server as one message.
TEST(HomeOverWinHttp, BinaryFragmentsMakeOneMessage) {
    NEED_HOME();
    Pins pins;
    testsrv::control(testsrv::envPort("VD_HOME_CONTROL"), "POST", "/reset", "{}");
    std::shared_ptr<WebSocket> socket;
    std::string err;
    ASSERT_TRUE(srvOpen(socket, homeAddress(), err, 5000)) << err;
    Bytes blob(40000);
    // The cast keeps the low byte, so values wrap: i = 37 gives 259, stored as 3.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    // Gives pieces of 16384, 16384 and 7232 bytes. The last starts at 32768 and ends at 40000,
    // which is no longer below the size, so it alone goes as Binary and closes the message.
    for (size_t at = 0; at < blob.size(); at += 16384) {
        const size_t n = std::min<size_t>(16384, blob.size() - at);
        ASSERT_TRUE(socket->sendFrame(reinterpret_cast<const char*>(blob.data()) + at, n,
                                      at + n < blob.size() ? WsSend::BinaryFragment : WsSend::Binary));
    }
    const std::string want = "<bin " + base64(blob) + ">";
    EXPECT_TRUE(waitUntil([&] { return homeLog("data").size() == 2; }, 20000));
    EXPECT_EQ(homeLog("data"), (std::vector<std::string>{"<open>", want}));
    socket->close();
}

// The link itself: the hello, a call answered as text and one answered with
// 76804 bytes of binary reply (read in several receives), and a subscribed
// key's full book.
TEST(HomeOverWinHttp, LinkCallsBinaryRepliesAndTheRelayedBook) {
    NEED_HOME();
    Pins pins;
    TempDataDir dir;
    testsrv::control(testsrv::envPort("VD_HOME_CONTROL"), "POST", "/reset", "{}");
    Bytes hour(76800);
    // A period of 251 does not line up with power-of-two buffer sizes, so a lost or swapped chunk
    // would change the compared bytes.
    for (size_t i = 0; i < hour.size(); ++i) hour[i] = static_cast<uint8_t>(i % 251);
    // "wexe" is left out of the scripted replies on purpose of the error case below.
    ASSERT_TRUE(homeScript(R"({"role":"data","conns":[{"replies":{"rlist":{"r":[1,2,3]},"rget":{"bin":")" +
                           base64(hour) + R"("}}}]})"));
    {
        // The link is given no address, so the saved list has to name the scripted server before
        // the link is created.
        std::lock_guard lock(serversMutex);
        serversSave({{"good data", toUtf8(homeAddress())}});
    }
    flushFileWrites();
    // Declared outside the link's block because the subscription callback holds references to both
    // and they must outlive it.
    std::mutex mu;
    std::vector<std::string> ops;
    {
        auto link = std::make_shared<DataSrv>();
        link->subscribe("BNF:SUSHIUSDT", true, true, [&](const J& m) {
            std::lock_guard lock(mu);
            ops.push_back(m.get("op").str() + (m.get("f").int64() == 1 ? " full" : ""));
        });
        const RelayLink::CallReply list = link->call("rlist", J::object({{"k", "BNF:SUSHIUSDT"}}), 20000);
        EXPECT_TRUE(list.ok) << list.error;
        EXPECT_EQ(list.result.dump(), "[1,2,3]");
        // A binary reply leaves the JSON result null and carries its bytes in payload.
        const RelayLink::CallReply got = link->call("rget", J::object({{"h", 1}}), 20000);
        EXPECT_TRUE(got.ok) << got.error;
        EXPECT_TRUE(got.result.isNull());
        EXPECT_EQ(got.payload, std::string(hour.begin(), hour.end()));
        const RelayLink::CallReply none = link->call("wexe", J::object({}), 20000);
        EXPECT_EQ(none.error, "нет такой операции");
        // The lock is taken inside the predicate, so it is free between polls and the callback can
        // append.
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(mu);
            return ops.size() >= 2;
        }, 20000));
        {
            std::lock_guard lock(mu);
            ASSERT_GE(ops.size(), 2u);
            EXPECT_EQ(ops[0], "_on");
            EXPECT_EQ(ops[1], "b full");
        }
        link->halt();
        // Wait for the threads to end before the link and the objects its callback uses go out of
        // scope.
        EXPECT_TRUE(waitUntil([&] { return link->threadsRunning() == 0; }, 30000));
    }
    const std::vector<std::string> frames = homeLog("data");
    ASSERT_GE(frames.size(), 2u);
    // rfind with position 0 matches only at the start, making this a prefix test. Entry 0 is the
    // "<open>" mark, so the hello is entry 1.
    EXPECT_EQ(frames[1].rfind(R"({"op":"hello","dev":"win-)", 0), 0u) << frames[1];
    EXPECT_NE(frames[1].find(R"(","ver":"0.99.1","build":"common"})"), std::string::npos) << frames[1];
    EXPECT_EQ(frames[1].find("win-unknown"), std::string::npos) << "no machine GUID under Wine";
    flushFileWrites();
}
