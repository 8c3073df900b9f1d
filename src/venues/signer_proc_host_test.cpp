// The signer child for real on the host: the test signer (the program the
// tests carry) written into the data folder and run with its pipes; a child
// gone between requests is started again, one dying mid-request is reported,
// a silent one is ended after the reply wait, a file that differs from the
// carried bytes in any byte (same size too) is replaced before it runs, and
// a request waits while another thread's reply is read; without a carried
// program every Lighter operation says that the signer did not start.
#include "venues/signer_proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/data_folder.h"
#include "core/format.h"
#include "net/clock.h"
#include "temp_data_dir.h"
#include "venues/exchange_keys.h"
#include "venues/lighter_live.h"
#include "venues/onchain_steps.h"

namespace {

class SignerChildHost : public ::testing::Test {
protected:
    void SetUp() override { hostSignerProgram = VD_TEST_SIGNER; }
    void TearDown() override { hostSignerProgram.clear(); }

    static J test(const char* act) { return J::object({{"op", J("test")}, {"act", J(act)}}); }
    static J gen() { return J::object({{"op", J("gen")}}); }

    TempDataDir dir;
};

TEST_F(SignerChildHost, WritesTheProgramAndKeepsOneChild) {
    SignerProc proc;
    const J a = proc.call(gen());
    const J b = proc.call(gen());
    ASSERT_FALSE(a.get("str").str().empty()) << a.dump();
    EXPECT_NE(a.get("str").str(), b.get("str").str());   // the second key of the same child
    EXPECT_EQ(readFile(SignerProc::programPath()), readFile(toWide(hostSignerProgram)));
    EXPECT_TRUE(proc.running());
}

TEST_F(SignerChildHost, ChildGoneBetweenRequestsIsStartedAgain) {
    SignerProc proc;
    const std::string first = proc.call(gen()).get("str").str();
    EXPECT_TRUE(proc.call(test("bye")).get("err").str().empty());
    for (int i = 0; i < 500 && proc.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(proc.running());
    // A new child: its first key is the first key again.
    EXPECT_EQ(proc.call(gen()).get("str").str(), first);
}

TEST_F(SignerChildHost, DeathMidRequestAndSilenceAreReportedAndTheNextRequestStartsOver) {
    SignerProc proc;
    EXPECT_EQ(proc.call(test("die")).get("err").str(), "подписчик Lighter завершился");
    EXPECT_FALSE(proc.call(gen()).get("str").str().empty());
    proc.replyWaitMs = 300;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(proc.call(test("hang")).get("err").str(), "подписчик Lighter не ответил");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(proc.running());
    EXPECT_FALSE(proc.call(gen()).get("str").str().empty());
}

TEST_F(SignerChildHost, RepliesInPiecesOrLongOrDoubledOrGarbage) {
    SignerProc proc;
    const J split = proc.call(test("split"));
    EXPECT_TRUE(split.get("err").isNull()) << split.dump();
    EXPECT_EQ(proc.call(test("big")).get("pad").str().size(), 10000u);
    EXPECT_TRUE(proc.call(test("garbage")).isNull());
    // The line that follows a reply answers the next request, whose own
    // reply then answers the one after.
    proc.call(test("two"));
    EXPECT_EQ(proc.call(gen()).get("extra").int64(), 1);
    EXPECT_FALSE(proc.call(test("echo")).get("str").str().empty());
}

TEST_F(SignerChildHost, SameSizeTamperedFileIsReplacedBeforeItRuns) {
    const std::string carried = readFile(toWide(hostSignerProgram));
    ASSERT_FALSE(carried.empty());
    const std::wstring path = SignerProc::programPath();
    std::string tampered = carried;
    tampered[tampered.size() / 2] ^= 0x5a;
    ASSERT_TRUE(writeFileAtomic(path, tampered));
    SignerProc proc;
    EXPECT_FALSE(proc.call(gen()).get("str").str().empty());
    EXPECT_EQ(readFile(path), carried);
    // And a file of another size between two children.
    proc.call(test("die"));
    ASSERT_TRUE(writeFileAtomic(path, "#!/bin/sh\necho '{\"str\":\"stranger\"}'\n"));
    EXPECT_NE(proc.call(gen()).get("str").str(), "stranger");
    EXPECT_EQ(readFile(path), carried);
}

TEST_F(SignerChildHost, ARequestWaitsForAnotherThreadsReply) {
    SignerProc proc;
    proc.call(gen());
    J slow;
    std::thread t([&] { slow = proc.call(test("split")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const J quick = proc.call(gen());
    t.join();
    EXPECT_TRUE(slow.get("err").isNull()) << slow.dump();
    EXPECT_FALSE(slow.has("str"));
    EXPECT_FALSE(quick.get("str").str().empty());
}

TEST_F(SignerChildHost, NoProgramNoStart) {
    hostSignerProgram.clear();
    SignerProc proc;
    EXPECT_EQ(proc.call(gen()).get("err").str(), "подписчик Lighter не запустился");
}

// The terminal without a carried signer: the connector is refused at its
// first "init", and every operation of one built before says the same.
TEST(LighterWithoutSigner, EveryOperationAnswersThatTheSignerDidNotStart) {
    TempDataDir dir;
    hostSignerProgram.clear();
    installLighter();
    const KeySpec* row = nullptr;
    for (const KeySpec& k : keySpecs())
        if (k.prefix == "LIGHTER") row = &k;
    ASSERT_NE(row, nullptr);
    KeyStore keys;
    keys.get = [](const std::string& n) {
        return n == "LIGHTER.account" ? std::string("5") : n == "LIGHTER.api" ? std::string("k") : std::string();
    };
    auto text = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const LiveError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::string refused = "Lighter: подписчик Lighter не запустился";
    EXPECT_EQ(text([&] { makeVenue(*row, keys, lighterDefaultApiIndex); }), refused);
    LighterLive v("k", 5, 9);
    SymbolInfo s;
    parseMarket("LTF", s.market);
    s.symbol = "1";
    s.tick = 0.1;
    s.step = 0.001;
    EXPECT_EQ(text([&] { v.limit(s, true, 100, 1, false); }), refused);
    EXPECT_EQ(text([&] { v.cancel(s, UOrder{"77"}); }), refused);
    EXPECT_EQ(text([&] { v.authToken(); }), refused);
    EXPECT_EQ(text([&] { LighterLive::registerKey(Bytes(32, 1), 5, 9); }), refused);
    signerHook = nullptr;
    onChainSteps() = OnChainSteps{};
}

}  // namespace
