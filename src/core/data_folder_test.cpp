#include "core/data_folder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "temp_data_dir.h"

namespace {

namespace fs = std::filesystem;

std::string rawDeflate(const std::string& in) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, in.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void putLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

struct GzOpts {
    uint8_t flags = 0;
    std::string extra, name, comment;
    bool nameTerminated = true;
    int64_t crcDelta = 0;
    int64_t sizeDelta = 0;
};

std::string gzipOf(const std::string& plain, const GzOpts& o = {}) {
    std::string g = {char(0x1F), char(0x8B), char(0x08), char(o.flags), 0, 0, 0, 0, 0, char(0x03)};
    if (o.flags & 4) {
        g += char(o.extra.size() & 0xFF);
        g += char(o.extra.size() >> 8);
        g += o.extra;
    }
    if (o.flags & 8) {
        g += o.name;
        if (o.nameTerminated) g += '\0';
    }
    if (o.flags & 16) g += o.comment + '\0';
    if (o.flags & 2) g += "\x12\x34";
    g += rawDeflate(plain);
    const uLong crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(plain.data()),
                            static_cast<uInt>(plain.size()));
    putLe32(g, static_cast<uint32_t>(crc + o.crcDelta));
    putLe32(g, static_cast<uint32_t>(plain.size() + o.sizeDelta));
    return g;
}

const std::string body = R"({"code":0,"data":[{"symbol":"BTC-USDT","price":"101.5"}]})";

TEST(Gunzip, DecodesWellFormedStreams) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "строка " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string plain;
        GzOpts opts;
    };
    const Case cases[] = {
        {"plain", body, {}},
        {"all header fields", body, {uint8_t(2 | 4 | 8 | 16), "AB\x02\x00xy", "body.json", "комментарий"}},
        {"empty extra field", body, {4, "", "", ""}},
        {"larger than one read", big, {8, "", "big.txt", ""}},
        {"empty input", "", {}},
        // Runs of zeros compress near deflate's 1032:1 limit.
        {"4 MiB of zeros", std::string(std::size_t(4) << 20, '\0'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string g = gzipOf(c.plain, c.opts);
        EXPECT_EQ(gunzip(g), c.plain);
    }
}

TEST(Gunzip, RefusesDamagedOrLyingStreams) {
    std::string huge(1 << 20, 'z');
    GzOpts unterminated;
    unterminated.flags = 8;
    unterminated.name = "no-zero";
    unterminated.nameTerminated = false;
    std::string shortData = gzipOf(body);
    shortData.erase(12, 5);   // deflate data cut in the middle
    std::string badMagic = gzipOf(body);
    badMagic[1] = char(0x8C);
    std::string badMethod = gzipOf(body);
    badMethod[2] = char(0x07);
    struct Case {
        const char* name;
        std::string gz;
    };
    const Case cases[] = {
        // The trailer's CRC-32 and length are checked: a damaged body is not
        // passed on as if it were the exchange's reply.
        {"CRC off by one", gzipOf(body, {0, "", "", "", true, 1, 0})},
        {"ISIZE one smaller", gzipOf(body, {0, "", "", "", true, 0, -1})},
        {"ISIZE one larger", gzipOf(body, {0, "", "", "", true, 0, 1})},
        {"ISIZE 0 for a real body", gzipOf(body, {0, "", "", "", true, 0, -int64_t(body.size())})},
        // A small ISIZE must not let a large stream through (a gzip bomb).
        {"1 MiB behind ISIZE 100", gzipOf(huge, {0, "", "", "", true, 0, 100 - int64_t(huge.size())})},
        {"ISIZE over 64 MiB", gzipOf(body, {0, "", "", "", true, 0, (int64_t(64) << 20) + 1 - int64_t(body.size())})},
        {"ISIZE 64 MiB behind a short body", gzipOf(body, {0, "", "", "", true, 0, (int64_t(64) << 20) - int64_t(body.size())})},
        {"name without zero", gzipOf(body, unterminated)},
        {"cut deflate data", shortData},
        {"bad magic", badMagic},
        {"not deflate", badMethod},
        {"18 bytes, no deflate data", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10) + std::string(8, '\0')},
        {"17 bytes", std::string("\x1F\x8B\x08", 3) + std::string(14, '\0')},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gunzip(c.gz), "");
    }
    EXPECT_EQ(gunzip(nullptr, 0), "");
}

// The caller's cap (the update's offered size): a stream that unpacks to
// more is refused, one of exactly the cap passes.
TEST(Gunzip, CappedAtTheCallersSize) {
    const std::string g = gzipOf(body);
    EXPECT_EQ(gunzip(g.data(), g.size(), body.size()), body);
    EXPECT_EQ(gunzip(g.data(), g.size(), body.size() - 1), "");
    EXPECT_EQ(gunzip(g.data(), g.size(), 0), "");
}

TEST(Gunzip, EveryTruncationFailsCleanly) {
    const std::string g = gzipOf(body, {uint8_t(4 | 8 | 16 | 2), "xx", "n", "c"});
    ASSERT_EQ(gunzip(g), body);
    for (std::size_t cut = 0; cut < g.size(); ++cut) {
        const std::string part = g.substr(0, cut);   // own allocation: ASan sees overreads
        EXPECT_EQ(gunzip(part.data(), part.size()), "") << "cut at " << cut;
    }
}

TEST(DataFolder, SubFoldersAndFixedNames) {
    TempDataDir tmp;
    const std::wstring d = tmp.path();
    EXPECT_EQ(dataDir(), d);
    struct Case {
        const char* name;
        std::wstring path, want;
        bool created;
    };
    const Case cases[] = {
        {"themes", themesDir(), d + L"\\themes", true},
        {"clusters", clustersDir(), d + L"\\clusters", true},
        {"retro", retroDir(), d + L"\\retro", true},
        {"versions", versionsDir(), d + L"\\versions", true},
        {"videos without a Videos folder", videosDir(), d + L"\\Vantrel", true},
        {"import-pending", importPendingDir(), d + L"\\import-pending", false},
        {"scanhist", scanHistPath(), d + L"\\scanhist.txt", false},
        {"algohist", algoHistPath(), d + L"\\algohist.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.path, c.want);
        EXPECT_EQ(fs::is_directory(fsPath(c.want)), c.created);
    }
}

TEST(DataFolder, DataFolderIsRecreatedWhenRemoved) {
    TempDataDir tmp;
    fs::remove_all(tmp.fs());
    EXPECT_EQ(dataDir(), tmp.path());
    EXPECT_TRUE(fs::is_directory(tmp.fs()));
}

TEST(DataFolder, ExePathNamesTheRunningProgram) {
    const std::wstring p = exePath();
    ASSERT_FALSE(p.empty());
    EXPECT_NE(p.find(L"core_tests"), std::wstring::npos);
    EXPECT_TRUE(fs::exists(fsPath(p)));
}

TEST(ReadFile, WholeFileEvenWhileAnotherHandleWrites) {
    TempDataDir tmp;
    const std::wstring p = tmp.path() + L"\\state.txt";
    std::string data;
    for (int i = 0; i < 70000; ++i) data += char('a' + i % 26);   // more than one chunk
    data += std::string("\0\r\n\xff", 4);
    std::FILE* w = openFile(p, "wb");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), w), data.size());
    std::fflush(w);
    EXPECT_EQ(readFile(p), data);   // w still open for writing
    std::fclose(w);
    EXPECT_EQ(readFile(tmp.path() + L"\\missing.txt"), "");
}

TEST(WriteFileAtomic, ReplacesTheOldFileAndLeavesNoTemp) {
    TempDataDir tmp;
    const std::wstring p = tmp.path() + L"\\settings.txt";
    ASSERT_TRUE(writeFileAtomic(p, "old\r\n"));
    ASSERT_TRUE(writeFileAtomic(p, "new\r\nline\r\n"));
    EXPECT_EQ(readFile(p), "new\r\nline\r\n");
    for (const auto& e : fs::directory_iterator(tmp.fs())) EXPECT_EQ(e.path().filename(), "settings.txt");
    // A folder that does not exist: false, nothing else changes.
    EXPECT_FALSE(writeFileAtomic(tmp.path() + L"\\nope\\x.txt", "x"));
    EXPECT_EQ(readFile(p), "new\r\nline\r\n");
}

// The rename used to follow a plain stream flush: the data could still be in
// the system's cache when the new name reached the disk.
TEST(WriteFileAtomic, DataIsOnTheDiskBeforeTheRename) {
    TempDataDir tmp;
    const std::wstring p = tmp.path() + L"\\keys.dat";
    ASSERT_TRUE(writeFileAtomic(p, "old"));
    std::vector<std::string> steps;
    atomicWriteStepHook = [&](const char* step) {
        // At the flush the old file is still whole under its name.
        std::string temps;
        for (const auto& e : fs::directory_iterator(tmp.fs()))
            if (e.path().extension() == ".tmp") temps += readFile(tmp.path() + L"\\" + toWide(e.path().filename().string()));
        steps.push_back(std::string(step) + ":" + readFile(p) + "/" + temps);
    };
    const bool ok = writeFileAtomic(p, "new");
    atomicWriteStepHook = nullptr;
    EXPECT_TRUE(ok);
    EXPECT_EQ(steps, (std::vector<std::string>{"flushed:old/new", "replaced:new/"}));
}

// Another writer's temporary, or a stale one left by a crash, under the old
// fixed name "<file>.tmp" used to make every save of that file fail; two
// writers of one file wrote into one temporary.
TEST(WriteFileAtomic, TemporaryNamesAreUnique) {
    TempDataDir tmp;
    const std::wstring p = tmp.path() + L"\\layout.txt";
    fs::create_directories(tmp.fs() / "layout.txt.tmp");
    EXPECT_TRUE(writeFileAtomic(p, "a"));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) EXPECT_TRUE(writeFileAtomic(p, std::string(1000, char('a' + t))));
        });
    for (auto& w : writers) w.join();
    const std::string now = readFile(p);
    ASSERT_EQ(now.size(), 1000u);
    EXPECT_EQ(now.find_first_not_of(now[0]), std::string::npos);   // one writer's bytes, whole
}

// A file that is there but cannot be read used to read as an empty file, and
// the next save replaced it for good.
TEST(ReadFileHead, TellsMissingFromUnreadableAndCut) {
    TempDataDir tmp;
    const FileHead missing = readFileHead(tmp.path() + L"\\none.txt", 100);
    EXPECT_TRUE(missing.missing());
    EXPECT_FALSE(missing.failed);
    // A folder under the file's name opens on the host and fails to read, and
    // does not open on Windows: unreadable either way.
    fs::create_directories(tmp.fs() / "conns.txt");
    const FileHead bad = readFileHead(tmp.path() + L"\\conns.txt", 100);
    EXPECT_TRUE(bad.failed);
    EXPECT_FALSE(bad.missing());
    EXPECT_FALSE(bad.whole());
    EXPECT_EQ(readFile(tmp.path() + L"\\conns.txt"), "");
    std::ofstream(tmp.fs() / "big.txt", std::ios::binary) << "line 1\nline 2\nline 3\n";
    const FileHead cut = readFileHead(tmp.path() + L"\\big.txt", 16);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.text, "line 1\nline 2\n");
}

// The buffer grows with the file: sizes around its steps read whole or cut
// exactly as with one buffer of the limit.
TEST(ReadFileHead, FilesAcrossTheBufferStepsReadWholeOrCut) {
    TempDataDir tmp;
    const std::wstring path = tmp.path() + L"\\long.txt";
    struct Case {
        std::size_t lines, limit;
        bool cut;
    } cases[] = {{6553, 1 << 20, false}, {6554, 1 << 20, false}, {30000, 1 << 20, false},
                 {30000, 100000, true},  {10000, 100000, false}, {10000, 99999, true}};
    for (const Case& c : cases) {
        std::string text;
        for (std::size_t i = 0; i < c.lines; ++i) text += "line " + std::to_string(i % 10000 + 10000).substr(1) + "\n";
        std::ofstream(tmp.fs() / "long.txt", std::ios::binary | std::ios::trunc) << text;
        const FileHead h = readFileHead(path, c.limit);
        EXPECT_EQ(h.cut, c.cut) << c.lines << " " << c.limit;
        if (c.cut) {
            ASSERT_LE(h.text.size(), c.limit);
            EXPECT_EQ(h.text, text.substr(0, h.text.size()));
            EXPECT_GT(h.text.size() + 10, c.limit);   // up to the last whole line
            EXPECT_EQ(h.text.back(), '\n');
        } else {
            EXPECT_EQ(h.text, text) << c.lines;
        }
    }
}

TEST(LoadStateFile, ByteOrderMarks) {
    TempDataDir tmp;
    std::ofstream(tmp.fs() / "watch.txt", std::ios::binary) << "\xEF\xBB\xBFrowh 14\r\nfont 12 0\r\n";
    EXPECT_EQ(loadStateFile(tmp.path() + L"\\watch.txt").text, "rowh 14\r\nfont 12 0\r\n");
    // UTF-16 (little or big end): no text, a log line, and no write over it.
    for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
        const std::string bytes = std::string(mark) + std::string("r\0o\0w\0h\0", 8);
        const std::wstring p = tmp.path() + L"\\s" + toWide(std::to_string(int(mark[0] & 0xFF))) + L".txt";
        { std::ofstream(fsPath(p), std::ios::binary) << bytes; }
        const FileHead h = loadStateFile(p);
        EXPECT_TRUE(h.utf16);
        EXPECT_EQ(h.text, "");
        EXPECT_FALSE(writeFileAtomic(p, "rowh 11\r\n"));
        EXPECT_EQ(readFile(p), bytes);
    }
    EXPECT_NE(tmp.logText().find("в кодировке UTF-16 — не прочитан и не будет перезаписан"), std::string::npos);
}

TEST(LoadStateFile, AFileNotTakenWholeIsKeptAsideOnceBeforeItIsReplaced) {
    TempDataDir tmp;
    // Unreadable: the first save moves it aside whole instead of replacing it.
    const std::wstring conns = tmp.path() + L"\\conns.txt";
    fs::create_directories(tmp.fs() / "conns.txt");
    EXPECT_TRUE(loadStateFile(conns).failed);
    ASSERT_TRUE(writeFileAtomic(conns, "new"));
    EXPECT_EQ(readFile(conns), "new");
    const std::wstring aside = keptAsideAs(conns);
    ASSERT_FALSE(aside.empty());
    EXPECT_TRUE(fs::is_directory(fsPath(aside)));

    // Skipped lines: the file as it was is copied aside before the first
    // write, and only once.
    const std::wstring fill = tmp.path() + L"\\fill.txt";
    ASSERT_TRUE(writeFileAtomic(fill, "A:X 2\r\nbroken\r\n"));
    keepAsideBeforeWrite(fill, "строка 2 не прочитана");
    ASSERT_TRUE(writeFileAtomic(fill, "A:X 2\r\n"));
    const std::wstring copy = keptAsideAs(fill);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(readFile(copy), "A:X 2\r\nbroken\r\n");
    keepAsideBeforeWrite(fill, "again");
    ASSERT_TRUE(writeFileAtomic(fill, "A:X 3\r\n"));
    EXPECT_EQ(keptAsideAs(fill), copy);
    EXPECT_EQ(readFile(copy), "A:X 2\r\nbroken\r\n");
    int copies = 0;
    for (const auto& e : fs::directory_iterator(tmp.fs()))
        copies += e.path().filename().string().rfind("fill.txt.bad-", 0) == 0;
    EXPECT_EQ(copies, 1);

    // Cut at the limit: kept aside too.
    const std::wstring big = tmp.path() + L"\\markets.txt";
    ASSERT_TRUE(writeFileAtomic(big, "a 1\nb 2\nc 3\n"));
    EXPECT_TRUE(loadStateFile(big, 8).cut);
    ASSERT_TRUE(writeFileAtomic(big, "a 1\n"));
    EXPECT_EQ(readFile(keptAsideAs(big)), "a 1\nb 2\nc 3\n");
}

TEST(OpenActions, OpenTheirFoldersAndNonEmptyLinks) {
    TempDataDir tmp;
    std::vector<std::wstring> opened;
    shellOpenHook = [&](const std::wstring& t) { opened.push_back(t); };
    openThemesFolder();
    openClustersFolder();
    openRetroFolder();
    openLink("");
    openLink("https://www.example.com/support/announcement/листинг-BTC");
    shellOpenHook = nullptr;
    const std::vector<std::wstring> want = {tmp.path() + L"\\themes", tmp.path() + L"\\clusters",
                                            tmp.path() + L"\\retro",
                                            L"https://www.example.com/support/announcement/\u043b\u0438\u0441\u0442\u0438\u043d\u0433-BTC"};
    EXPECT_EQ(opened, want);
    EXPECT_TRUE(fs::is_directory(tmp.fs() / "themes"));
}

}  // namespace
