// The key check of a connection card over WinHTTP against the scripted
// private exchange in Binance's dialect (tests/servers/binance_dialect.py):
// the keys come from the key file, the live account builds the real Binance
// futures connector from them, and the balance read's answer is what the
// connections log says: the balance, the exchange's refusal of the key, a
// server that never answers. No line carries the secret.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "accounts/key_checks.h"
#include "accounts/key_file.h"
#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/sealed.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"
#include "rest_venue.h"
#include "temp_data_dir.h"
#include "test_servers.h"
#include "wait_until.h"

namespace {

constexpr const char* secret = "Kq7ZbT2mWv9XcR4pLs8NhY3dFj6GtE1uAo5iPk0QwZr7VbNm2CxLs9DfGh4JkTr";

class KeyCheckWire : public ::testing::Test {
protected:
    TempDataDir dir;
    std::vector<Conn> savedConns = conns;
    LiveAcc* savedAcc = liveAcc;
    std::unique_ptr<LiveAcc> acc;
    std::string account;
    std::mutex mu;
    std::vector<std::wstring> lines;

    void SetUp() override {
        const int port = testsrv::privatePort();
        if (port == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        setHostMapText("fapi.binance.com localhost:" + std::to_string(port) + "\n");
        restHook = httpCall;
        HostLimits::instance().forgetAll();
        savedBusy = clockCheckBusy.exchange(true);   // no clock measurement against the real exchange
        account = freshAccountName();
        ASSERT_TRUE(testsrv::privateAccount(
            account, 1234.5,
            std::string("\"secret\":\"") + secret +
                "\",\"leverage\":10,\"orders\":[{\"symbol\":\"BTCUSDT\",\"side\":\"BUY\",\"price\":\"100\","
                "\"qty\":\"23.45\",\"reduceOnly\":false,\"id\":\"1\",\"clientId\":\"c1\"}]"));
        {
            KeyFile& k = keyFile();
            std::lock_guard<std::mutex> lock(k.mu);
            k.entries.clear();
            k.loaded = true;
        }
        ASSERT_TRUE(keyFile().set("BINANCE.key", account));
        ASSERT_TRUE(keyFile().set("BINANCE.secret", secret));
        acc = std::make_unique<LiveAcc>(keyFileStore());
        liveAcc = acc.get();
        Conn c;
        parseMarket("BNF", c.exch);
        c.name = L"Binance: Futures";
        c.enabled = true;
        conns = {c};
        connLogHook = [this](const std::wstring& text) {
            std::lock_guard<std::mutex> lock(mu);
            lines.push_back(text);
        };
    }
    void TearDown() override {
        if (testsrv::privatePort() == 0) return;
        testsrv::privateReset();   // the rules that hold every balance read
        connLogHook = nullptr;
        liveAcc = savedAcc;
        acc.reset();
        conns = savedConns;
        {
            KeyFile& k = keyFile();
            std::lock_guard<std::mutex> lock(k.mu);
            k.entries.clear();
            k.loaded = false;
        }
        clockCheckBusy = savedBusy;
        HostLimits::instance().forgetAll();
        restHook = nullptr;
        setHostMapText("");
    }
    // The log's answer after "Проверка ключей…" once it came.
    std::wstring answer() {
        std::wstring got;
        waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mu);
                if (lines.size() < 2) return false;
                got = lines[1];
                return true;
            },
            eventWaitMs * 3, 20);
        return got;
    }
    bool savedBusy = false;
};

TEST_F(KeyCheckWire, TheBalanceReadAnswersTheCheck) {
    checkKeysOf(0);
    EXPECT_EQ(answer(), L"[Binance: Futures] Ключи работают: капитал 1234.50 $, свободно 1000.00 $");
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(lines[0], L"[Binance: Futures] Проверка ключей…");
}

TEST_F(KeyCheckWire, RefusedAndSilentServersGiveTheErrorAndNeverTheSecret) {
    struct Case {
        const char* name;
        std::string rule;
        const wchar_t* says;
    };
    const Case cases[] = {
        // The exchange's documented answer to a key it does not take.
        {"refused key",
         "{\"path\":\"/fapi/v2/balance\",\"method\":\"GET\",\"status\":401,\"body\":\"{\\\"code\\\":-2015,"
         "\\\"msg\\\":\\\"Invalid API-key, IP, or permissions for action.\\\"}\"}",
         L"HTTP 401: Invalid API-key, IP, or permissions for action."},
        // Every balance read held unanswered, the retries too.
        {"silent server",
         "{\"path\":\"/fapi/v2/balance\",\"method\":\"GET\",\"times\":0,\"lost\":true,\"hold_ms\":1500}",
         L"ошибка ключей: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mu);
            lines.clear();
        }
        ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/rule", "{\"rules\":[" + c.rule + "]}"),
                  "{\"ok\": true}");
        checkKeysOf(0);
        const std::wstring got = answer();
        EXPECT_EQ(got.rfind(L"[Binance: Futures] ошибка ключей: ", 0), 0u) << toUtf8(got);
        EXPECT_NE(got.find(c.says), std::wstring::npos) << toUtf8(got);
        EXPECT_EQ(toUtf8(got).find(std::string(secret).substr(0, 8)), std::string::npos);
    }
}

}  // namespace
