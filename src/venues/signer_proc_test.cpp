// The signer child's request and reply loop over a scripted child: replies in
// pieces and over several reads are joined, what follows a reply line is the
// next reply, a child that ends, fails a write, writes no JSON or keeps
// silent is answered in the system's words, and lighterCall raises the
// reply's error.
#include "venues/signer_proc.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "net/clock.h"
#include "temp_data_dir.h"

namespace {

struct Script {
    std::deque<std::string> chunks;   // what each read gives; "" ends the output, "~" times out
    std::vector<std::string> written;
    bool alive = true;
    bool writeFails = false;
    int starts = 0;
    int ends = 0;
};

class FakeChild : public SignerChild {
public:
    explicit FakeChild(Script& s) : s_(s) {}
    bool running() override { return s_.alive; }
    bool write(std::string_view text) override {
        s_.written.emplace_back(text);
        return !s_.writeFails;
    }
    int read(char* buf, int cap, int) override {
        if (s_.chunks.empty() || s_.chunks.front().empty()) return 0;
        if (s_.chunks.front() == "~") {
            s_.chunks.pop_front();
            return -1;
        }
        std::string& c = s_.chunks.front();
        const std::size_t n = std::min<std::size_t>(c.size(), static_cast<std::size_t>(cap));
        c.copy(buf, n);
        c.erase(0, n);
        if (c.empty()) s_.chunks.pop_front();
        return static_cast<int>(n);
    }
    void end() override { ++s_.ends; }

private:
    Script& s_;
};

class SignerLoop : public ::testing::Test {
protected:
    TempDataDir dir;
    Script script;
    std::string carried = "program bytes";
    SignerProc proc{SignerEdge{[this] { return carried; },
                               [this](const std::wstring&) -> std::unique_ptr<SignerChild> {
                                   ++script.starts;
                                   script.alive = true;
                                   return std::make_unique<FakeChild>(script);
                               }}};
    J ask() { return proc.call(J::object({{"op", J("gen")}})); }
};

TEST_F(SignerLoop, RequestIsOneCompactLineAndPiecesAreJoined) {
    script.chunks = {"{\"str\":\"a", "bc\",\"str2\"", ":\"d\"}\n"};
    const J r = proc.call(J::object({{"op", J("init")}, {"key", J("k")}, {"account", J(7)}}));
    ASSERT_EQ(script.written.size(), 1u);
    EXPECT_EQ(script.written[0], "{\"op\":\"init\",\"key\":\"k\",\"account\":7}\n");
    EXPECT_EQ(r.get("str").str(), "abc");
    EXPECT_EQ(r.get("str2").str(), "d");
    EXPECT_EQ(script.starts, 1);
}

TEST_F(SignerLoop, LongReplyTakesSeveralReadsAndTheRestIsTheNextReply) {
    const std::string pad(9000, 'x');
    script.chunks = {"{\"pad\":\"" + pad + "\"}\n{\"str\":\"next\"}\n{\"str\":"};
    EXPECT_EQ(ask().get("pad").str(), pad);
    EXPECT_EQ(ask().get("str").str(), "next");
    script.chunks = {"\"third\"}\n"};
    EXPECT_EQ(ask().get("str").str(), "third");
    EXPECT_EQ(script.starts, 1);   // one child served all three
}

TEST_F(SignerLoop, FailuresAnswerInTheSystemsWords) {
    struct Case {
        const char* name;
        std::deque<std::string> chunks;
        bool writeFails;
        const char* err;
    };
    const Case cases[] = {
        {"output ends before a line feed", {"{\"str\":", ""}, false, "подписчик Lighter завершился"},
        {"write fails", {}, true, "подписчик Lighter завершился"},
        {"no reply in time", {"{\"str\"", "~"}, false, "подписчик Lighter не ответил"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.chunks = c.chunks;
        script.writeFails = c.writeFails;
        const int ends = script.ends;
        EXPECT_EQ(ask().get("err").str(), c.err);
        EXPECT_EQ(script.ends, ends + 1);   // the child was ended
        EXPECT_FALSE(proc.running());
        // The next request starts a new child, with an empty buffer.
        script.writeFails = false;
        script.chunks = {"{\"str\":\"ok\"}\n"};
        EXPECT_EQ(ask().get("str").str(), "ok");
    }
}

TEST_F(SignerLoop, ReplyThatIsNoJsonIsNullAndLighterCallFindsNoFields) {
    script.chunks = {"this is no JSON\n"};
    EXPECT_TRUE(ask().isNull());
    signerHook = [this](const J& q) { return proc.call(q); };
    script.chunks = {"<<<\n"};
    const J r = lighterCall(J::object({{"op", J("gen")}}));
    EXPECT_TRUE(r.get("str").str().empty());
    signerHook = nullptr;
}

TEST_F(SignerLoop, WithoutACarriedProgramNothingStarts) {
    carried.clear();
    EXPECT_EQ(ask().get("err").str(), "подписчик Lighter не запустился");
    EXPECT_EQ(script.starts, 0);
}

TEST(LighterCall, NoHookAndSignerErrorsRaise) {
    signerHook = nullptr;
    auto text = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const LiveError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(text([] { lighterCall(J::object({{"op", J("gen")}})); }), "Lighter: нет подписчика");
    signerHook = [](const J&) { return J::parse(R"({"err":"подписчик Lighter не запустился"})"); };
    EXPECT_EQ(text([] { lighterCall(J::object({{"op", J("gen")}})); }),
              "Lighter: подписчик Lighter не запустился");
    signerHook = [](const J&) { return J::parse(R"({"err":"","str":"t"})"); };
    EXPECT_EQ(lighterCall(J::object({{"op", J("auth")}})).get("str").str(), "t");
    signerHook = nullptr;
}

}  // namespace
