#include "core/sealed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/day_log.h"
#include "temp_data_dir.h"

namespace {

// Plays the system side: what the prompt returns, whose account is signed
// in, and which logons would succeed.
struct FakeCheck : PasswordCheck {
    // The defaults describe a prompt that was answered, with alice signed in; a test changes just
    // what its case needs.
    bool promptOk = true;
    WinCredentials typed;
    std::wstring me = L"alice";
    std::wstring goodPassword = L"s3cret";
    bool anyPasswordLogsOn = false;   // like Wine's logon check
    // Counts calls, so a test can tell a refusal before the logon from a logon that failed.
    int logons = 0;
    std::wstring logonUser, logonDomain, logonPassword;
    // Kept apart from logonDomain, because a null domain and an empty one both leave that text
    // empty.
    bool logonHadDomain = false;

    bool prompt(void*, std::wstring_view, WinCredentials& out) override {
        if (!promptOk) return false;
        out = typed;
        return true;
    }
    bool logon(const std::wstring& user, const std::wstring* domain, const std::wstring& password) override {
        ++logons;
        logonUser = user;
        logonHadDomain = domain != nullptr;
        logonDomain = domain ? *domain : L"";
        logonPassword = password;
        return anyPasswordLogsOn || password == goodPassword;
    }
    std::wstring signedInUser() override { return me; }
};

// Each row gives what the prompt returns, the expected answer and what must reach the logon. The
// rows for other accounts let any password log on, so only the name comparison can refuse them.
TEST(ConfirmWinPassword, Cases) {
    struct Case {
        const char* name;
        bool promptOk;
        std::wstring user, domain, password;
        bool anyPassword;
        bool answer;
        bool logonCalled;
        std::wstring logonUser, logonDomain;   // domain L"" = passed as none
    };
    const Case cases[] = {
        {"cancelled prompt", false, L"alice", L"", L"s3cret", false, false, false, L"", L""},
        {"own account, right password", true, L"alice", L"", L"s3cret", false, true, true, L"alice", L""},
        {"own account, wrong password", true, L"alice", L"", L"guess", false, false, true, L"alice", L""},
        {"computer prefix in the name", true, L"PC-01\\alice", L"", L"s3cret", false, true, true, L"alice", L"PC-01"},
        {"separate domain", true, L"alice", L"CORP", L"s3cret", false, true, true, L"alice", L"CORP"},
        {"name in other case", true, L"ALICE", L"", L"s3cret", false, true, true, L"ALICE", L""},
        // Any account's password used to unlock the key settings.
        {"other account", true, L"bob", L"", L"bobs-pass", true, false, false, L"", L""},
        {"other account with prefix", true, L"PC-01\\bob", L"", L"bobs-pass", true, false, false, L"", L""},
        {"own name as the domain part", true, L"alice\\bob", L"", L"x", true, false, false, L"", L""},
        {"empty name", true, L"", L"", L"x", true, false, false, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each row keeps logon counts and recorded names from leaking into the
        // next.
        FakeCheck f;
        f.promptOk = c.promptOk;
        f.typed = {c.user, c.domain, c.password};
        f.anyPasswordLogsOn = c.anyPassword;
        EXPECT_EQ(confirmWinPassword(f, nullptr, L"Вход в настройки: пароль учётной записи Windows"), c.answer);
        EXPECT_EQ(f.logons, c.logonCalled ? 1 : 0);
        if (c.logonCalled) {
            EXPECT_EQ(f.logonUser, c.logonUser);
            // An absent domain has to arrive as a null pointer, not as an empty text.
            EXPECT_EQ(f.logonHadDomain, !c.logonDomain.empty());
            EXPECT_EQ(f.logonDomain, c.logonDomain);
            EXPECT_EQ(f.logonPassword, c.password);
        }
    }
}

// With no known signed-in name nothing can match, so the answer is no before any logon, even
// though this fake would accept the password.
TEST(ConfirmWinPassword, UnknownSignedInUserNeverPasses) {
    FakeCheck f;
    f.me = L"";
    f.typed = {L"alice", L"", L"s3cret"};
    f.anyPasswordLogsOn = true;
    EXPECT_FALSE(confirmWinPassword(f, nullptr, L"x"));
    EXPECT_EQ(f.logons, 0);
}

TEST(Wipe, ZeroesAndEmpties) {
    std::wstring s = L"пароль";
    wipe(s);
    EXPECT_TRUE(s.empty());
}

// Sealing itself needs DPAPI; the host build switches its test stand-in on.
struct SealTest : ::testing::Test {
    void SetUp() override {
#ifndef _WIN32
        useTestSealer("alice");
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        stopTestSealer();
#endif
    }
};

TEST_F(SealTest, TextFormRoundTrip) {
    // The blank, the tab and the non-ASCII letter show that the secret travels as raw bytes and
    // that none of them appears in the field as such.
    const std::string secret = "p@ss wörd\t";
    const std::string text = sealedText(secret, sealProxyDescription);
    // ASSERT, because the checks below mean nothing once sealing has failed.
    ASSERT_NE(text, "-");
    EXPECT_EQ(text.size() % 2, 0u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    EXPECT_EQ(text.find("p@ss"), std::string::npos);
    EXPECT_EQ(unsealedText(text), secret);
    // Two seals of one secret both unseal (DPAPI salts each one).
    EXPECT_EQ(unsealedText(sealedText(secret, sealKeysDescription)), secret);
}

// The damaged copy differs in its first hex digit only, which changes the first sealed byte and
// must be enough to make the whole value read as empty.
TEST_F(SealTest, NoValueAndDamagedFieldsReadEmpty) {
    EXPECT_EQ(sealedText("", sealProxyDescription), "-");
    const std::string good = sealedText("secret", sealProxyDescription);
    std::string damaged = good;
    // Picks a digit that is sure to differ from the one already there.
    damaged[0] = damaged[0] == 'f' ? 'e' : 'f';
    std::string upperHex = good;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& ch : upperHex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::string field;
        std::string secret;
    };
    const Case cases[] = {
        {"dash", "-", ""},
        {"empty", "", ""},
        {"one character", "a", ""},
        {"three characters: one byte, not a sealed value", "01a", ""},
        {"damaged", damaged, ""},
        {"odd trailing digit ignored", good + "7", "secret"},
        {"upper-case digits still read", upperHex, "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unsealedText(c.field), c.secret);
    }
}

TEST_F(SealTest, SuccessfulSealReplacesThePreviousValue) {
    // Starts as true, so the check below proves that a successful call writes false.
    bool failed = true;
    const std::string t = sealedTextOr("new", sealProxyDescription, "abcdef", "пароль прокси «Мой прокси»", &failed);
    EXPECT_FALSE(failed);
    EXPECT_NE(t, "abcdef");
    EXPECT_EQ(unsealedText(t), "new");
    EXPECT_EQ(sealedTextOr("", sealProxyDescription, "abcdef", "x", &failed), "-");   // cleared on purpose
    EXPECT_FALSE(failed);
}

#ifndef _WIN32
// The value is sealed for alice by the fixture; switching the pretend user must make it
// unreadable, as it carries the name it was sealed for.
TEST_F(SealTest, ValueOfAnotherAccountReadsEmpty) {
    const std::string t = sealedText("secret", sealKeysDescription);
    useTestSealer("bob");
    EXPECT_EQ(unsealedText(t), "");
}

// Turned off explicitly, since the switch is global and an earlier test might have left it on.
TEST(SealHost, WithoutTheStandInSealingIsUnavailable) {
    stopTestSealer();
    EXPECT_TRUE(seal(Bytes{1, 2, 3}, sealProxyDescription).empty());
    EXPECT_EQ(sealedText("secret", sealProxyDescription), "-");
}

TEST(SealHost, FailedSealKeepsThePreviousValueAndLogsIt) {
    TempDataDir tmp;
    stopTestSealer();   // every seal fails
    useTestSealer("alice");
    const std::string old = sealedText("old secret", sealProxyDescription);
    stopTestSealer();
    bool failed = false;
    const std::string kept = sealedTextOr("new secret", sealProxyDescription, old, "пароль прокси «Мой прокси»", &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(kept, old);
    // With no previous field to keep, a failed seal has only "-" to return.
    EXPECT_EQ(sealedTextOr("new secret", sealProxyDescription, "", "пароль прокси", &failed), "-");
    // The log is closed before its files are read back, so that the line is complete on disk.
    dayLog().close();
    std::string log;
    // Reads whatever files the log made, so the test needs no knowledge of their names.
    for (const auto& e : std::filesystem::directory_iterator(tmp.fs() / "logs")) {
        // Binary mode keeps the "\r\n" that the next check looks for.
        std::ifstream f(e.path(), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(log.find(" ! Не удалось зашифровать пароль прокси «Мой прокси»: сохранено прежнее значение\r\n"),
              std::string::npos)
        << log;
    // The secret that could not be sealed must not turn up in the log either.
    EXPECT_EQ(log.find("new secret"), std::string::npos);
    useTestSealer("alice");
    EXPECT_EQ(unsealedText(kept), "old secret");
    stopTestSealer();
}

// Goes through the overload that uses the system's own check; on Windows that would open a real
// prompt and wait for a person.
TEST(SealHost, HostPromptIsAlwaysCancelled) {
    EXPECT_FALSE(confirmWinPassword(nullptr, L"x"));
}
#endif

}  // namespace
