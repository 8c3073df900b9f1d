// servers.txt, the address list, the ids and the pinned open over a scripted
// link.
#include "homeserver/servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "homeserver/home_config.h"
#include "temp_data_dir.h"
#include "ws_script.h"

namespace {

// Sixty-four lower-case characters: the form a digest must have to be compared at all. The same
// letter in upper case, or one character fewer, is refused before any connection.
const std::string testPin(64, 'a');

// The bytes of a file in the test's folder, read after the queued writes are done, since a save
// may still be waiting when the call under test returns. A file that does not exist reads as an
// empty string.
std::string fileText(const TempDataDir& dir, const char* name) {
    flushFileWrites();
    std::ifstream in(dir.fs() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void putFile(const TempDataDir& dir, const char* name, const std::string& text) {
    // The stream is a temporary, flushed and closed at the end of this statement, so the code
    // under test finds the whole text. An earlier file of that name is replaced.
    std::ofstream(dir.fs() / name, std::ios::binary) << text;
}

// Counts the writes of servers.txt that reach the disk.
struct WriteCount {
    int writes = 0;
    WriteCount() {
        // Writes queued before the counter was made must not count, so they are let out before the
        // hook is set.
        flushFileWrites();
        // The hook holds this object's address: the counter must stay where it was made, and the
        // destructor flushes before it takes the hook away, so no queued write reports to a dead
        // object.
        fileWriteDoneHook = [this](const std::wstring& path, bool) {
            if (path.ends_with(L"servers.txt")) ++writes;
        };
    }
    ~WriteCount() {
        flushFileWrites();
        fileWriteDoneHook = nullptr;
    }
    int count() {
        flushFileWrites();
        return writes;
    }
};

// Gives both pins the test digest and takes them away at the end of the test, also when an ASSERT
// leaves it early.
struct PinsForTest {
    PinsForTest() { setHomePinsForTests({testPin, testPin}); }
    ~PinsForTest() { setHomePinsForTests({}); }
};

}  // namespace

// Of the four entries two are kept: the role news is unknown, and the second data entry has no
// address and must not displace d1.example:8443. The old told line is replaced, the good line
// stays, and all of it goes out as one write.
TEST(ServersFile, ToldAddressesAreCheckedAndARepeatWritesNothing) {
    TempDataDir dir;
    putFile(dir, "servers.txt", "good data old.example\ntold data gone.example\n");
    WriteCount count;
    const J addrs = J::parse(R"([["data","d1.example:8443"],["upd","u1.example"],["news","n.example"],["data",""]])");
    serverTold(addrs);
    EXPECT_EQ(fileText(dir, "servers.txt"), "good data old.example\ntold data d1.example:8443\ntold upd u1.example\n");
    EXPECT_EQ(count.count(), 1);
    serverTold(addrs);
    EXPECT_EQ(count.count(), 1) << "the same list again rewrote the file";
    serverTold(J::parse(R"({"data":"x.example"})"));
    EXPECT_EQ(count.count(), 1) << "an announcement that is no array changed the file";
}

TEST(ServersFile, AnnouncedAddressesOfOtherCharactersAreRefused) {
    struct Case {
        const char* address;
        bool kept;
    };
    // The cases keep bare pointers into these two strings, so they are declared first and outlive
    // the loop. They mark the bound: 127 characters pass, 128 do not.
    const std::string longest(127, 'a'), tooLong(128, 'a');
    const Case cases[] = {
        {"a.example", true},      {"10.0.0.1:443", true},   {"a b.example", false}, {"a.example/path", false},
        {"a\\b", false},          {"", false},              {"a_b.example", false}, {"xn--e1a.example", true},
        {longest.c_str(), true},  {tooLong.c_str(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        TempDataDir dir;
        serverTold(J::array({J::array({"data", c.address})}));
        EXPECT_EQ(fileText(dir, "servers.txt"), c.kept ? std::string("told data ") + c.address + "\n" : "");
    }
}

TEST(ServersFile, AddressListOrderAndDefaults) {
    TempDataDir dir;
    putFile(dir, "servers.txt", "good data B\ntold data A\ntold upd U\n");
    // Told comes before good whatever the order in the file, and the default comes last: B stands
    // first in the file, yet A heads the list.
    EXPECT_EQ(serverList("data", L"C"), (std::vector<std::wstring>{L"A", L"B", L"C"}));
    putFile(dir, "servers.txt", "good data A\n");
    EXPECT_EQ(serverList("data", L"A"), (std::vector<std::wstring>{L"A"}));
    putFile(dir, "servers.txt", "");
    // With nothing on record the update role still has two addresses, as its own built-in one
    // follows the default passed in.
    EXPECT_EQ(serverList("upd", homeDataDefault()), (std::vector<std::wstring>{homeDataDefault(), homeUpdSecond()}));
    // A line cut short at the end is no record.
    putFile(dir, "servers.txt", "told data A\ngood data");
    EXPECT_EQ(serverList("data", L"C"), (std::vector<std::wstring>{L"A", L"C"}));
}

TEST(ServersFile, GoodAddressIsWrittenOnlyWhenItChanges) {
    TempDataDir dir;
    WriteCount count;
    serverGood("data", L"a.example");
    EXPECT_EQ(fileText(dir, "servers.txt"), "good data a.example\n");
    serverGood("data", L"a.example");
    EXPECT_EQ(count.count(), 1);
    serverGood("upd", L"u.example");
    EXPECT_EQ(count.count(), 2);
    // A new good address replaces the role's line where it stands, so data stays ahead of upd,
    // which was written later.
    serverGood("data", L"b.example:8443");
    EXPECT_EQ(count.count(), 3);
    EXPECT_EQ(fileText(dir, "servers.txt"), "good data b.example:8443\ngood upd u.example\n");
}

TEST(ServerIdentity, InstallIdIsKeptOrMadeOnce) {
    struct Case {
        const char* file;   // null: none
        bool kept;
    };
    // An id is kept when it is exactly 32 hex digits, in either case and with or without the line
    // end. A wrong length, a letter beyond f or no file makes a new one.
    const Case cases[] = {
        {"0123456789ABCDEF0123456789ABCDEF\n", true},
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789abcdef0123456789abcde\n", false},     // 31
        {"0123456789abcdef0123456789abcdefa\n", false},   // 33
        {"0123456789abcdef0123456789abcdeg\n", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        TempDataDir dir;
        // installId remembers its answer for the process; without this the second case would get
        // the first one's id and never look at its own file.
        forgetInstallId();
        if (c.file) putFile(dir, "install.id", c.file);
        const std::string id = installId();
        ASSERT_EQ(id.size(), 32u);
        if (c.kept) {
            EXPECT_EQ(id, std::string(c.file).substr(0, 32));
            continue;
        }
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(fileText(dir, "install.id"), id + "\n");
        EXPECT_EQ(installId(), id) << "made again within the process";
    }
    forgetInstallId();
}

TEST(ServerIdentity, RequestFieldsInOrder) {
    TempDataDir dir;
    forgetInstallId();
    const std::string dev = machineId();
    EXPECT_EQ(dev.rfind("win-", 0), 0u) << dev;
    EXPECT_GT(dev.size(), 4u);
    const J j = srvIdent(J::object({{"v", 1}}));
    // srvIdent puts its fields behind those it is given, in this order; the whole text is
    // compared, so a field moved or added fails here.
    EXPECT_EQ(j.dump(), R"({"v":1,"dev":")" + dev + R"(","inst":")" + installId() + R"(","build":"common"})");
    forgetInstallId();
}

TEST(ServerAddress, PortAfterOneColon) {
    struct Case {
        const wchar_t* address;
        const wchar_t* host;
        int port;
    };
    // 0 and 65536 lie just outside the port numbers. With such a port, an empty or non-numeric
    // one, or more than one colon as in ::1, the whole address stays the host and the default 443
    // is used.
    const Case cases[] = {
        {L"a.example", L"a.example", 443},     {L"a.example:8443", L"a.example", 8443},
        {L"a.example:0", L"a.example:0", 443}, {L"a.example:65536", L"a.example:65536", 443},
        {L"a.example:", L"a.example:", 443},   {L"a.example:x1", L"a.example:x1", 443},
        {L"::1", L"::1", 443},                 {L"10.1.2.3:9", L"10.1.2.3", 9},
    };
    for (const Case& c : cases) {
        const HostPort hp = splitAddress(c.address, 443);
        EXPECT_EQ(hp.host, c.host) << toUtf8(c.address);
        EXPECT_EQ(hp.port, c.port) << toUtf8(c.address);
    }
}

// The data role's open: what each failure says, and that a wrong digest
// leaves the socket closed before anything is sent.
TEST(ServerOpen, FailuresInTheLinksWords) {
    PinsForTest pins;
    struct Case {
        const char* name;
        WsUpgrade upgrade;
        bool ok;
        const char* err;
    };
    WsUpgrade good{true, 101, 0, L"", WsStage::Upgrade, testPin};
    WsUpgrade otherCert = good;
    otherCert.certSha256 = std::string(64, 'b');
    WsUpgrade noCert = good;
    noCert.certSha256.clear();
    const Case cases[] = {
        {"accepted", good, true, ""},
        {"connect", {false, 0, 12029, L"", WsStage::Connect, ""}, false, "нет связи с сервером Вартена"},
        {"no answer", {false, 0, 12002, L"", WsStage::Exchange, ""}, false, "сервер Вартена не отвечает (12002)"},
        {"other certificate", otherCert, false, "сертификат сервера Вартена не наш — соединение не принято"},
        {"no certificate", noCert, false, "сертификат сервера Вартена не наш — соединение не принято"},
        {"refused upgrade", {false, 403, 0, L"", WsStage::Upgrade, testPin}, false,
         "сервер Вартена не принял соединение"},
        // The digest is read before the upgrade completes: a wrong one says so first.
        {"refused upgrade, other certificate", {false, 403, 0, L"", WsStage::Upgrade, std::string(64, 'c')}, false,
         "сертификат сервера Вартена не наш — соединение не принято"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLinks links;
        links.s->upgrade = c.upgrade;
        std::shared_ptr<WebSocket> socket;
        std::string err;
        EXPECT_EQ(srvOpen(socket, L"srv.example:8443", err, 5000), c.ok);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(socket != nullptr, c.ok);
        ASSERT_EQ(links.s->pinned.size(), 1u);
        EXPECT_EQ(links.s->pinned[0].host, L"srv.example");
        EXPECT_EQ(links.s->pinned[0].port, 8443);
        EXPECT_EQ(links.s->pinned[0].options.connectTimeoutMs, 5000);
        EXPECT_EQ(links.s->pinned[0].options.sendTimeoutMs, 30000);
        EXPECT_EQ(links.s->pinned[0].options.receiveTimeoutMs, 120000);
        // Here the upgrade succeeded and only the digest was wrong, so there is a live connection,
        // and refusing it must also shut it.
        if (c.upgrade.ok && !c.ok) {
            EXPECT_TRUE(links.s->isShut) << "a socket of a foreign server stays open";
            EXPECT_EQ(links.s->sentCount(), 0u);
        }
        if (socket) socket->close();
    }
}

// A build without a digest (or with a text that is none) refuses every
// connection without making one.
TEST(ServerOpen, WithoutADigestEveryConnectionIsRefused) {
    for (const std::string pin : {std::string("none"), std::string(64, 'A'), std::string(63, 'a')}) {
        SCOPED_TRACE(pin);
        setHomePinsForTests({pin, pin});
        ScriptedLinks links;
        // The server shows exactly the configured text, so a bare comparison would accept it; the
        // refusal has to come from the form of the pin.
        links.s->upgrade.certSha256 = pin;
        std::shared_ptr<WebSocket> socket;
        std::string err;
        EXPECT_FALSE(srvOpen(socket, L"srv.example", err, 5000));
        EXPECT_EQ(err, srvPinText);
        EXPECT_EQ(links.s->opens, 0) << "connected without a digest";
    }
    setHomePinsForTests({});
    const std::string built = homeDataPinText;
    EXPECT_TRUE(built.empty() || built.size() == 64) << built;
}

TEST(ServerOpen, DefaultPortIs443) {
    PinsForTest pins;
    ScriptedLinks links;
    links.s->upgrade.certSha256 = testPin;
    std::shared_ptr<WebSocket> socket;
    std::string err;
    ASSERT_TRUE(srvOpen(socket, L"srv.example", err, 10000));
    ASSERT_EQ(links.s->pinned.size(), 1u);
    EXPECT_EQ(links.s->pinned[0].port, 443);
    EXPECT_EQ(links.s->pinned[0].options.connectTimeoutMs, 10000);
    socket->close();
}
