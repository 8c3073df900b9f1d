#include "core/crash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "temp_data_dir.h"

TEST(CrashText, FramesOfExeOtherModulesAndUnknown) {
    const std::uint64_t base = 0x140000000ull;
    std::vector<CrashFrame> frames = {
        {base + 0x1234, true, L"", 0},
        {0x7ffa00012345ull, false, L"ntdll.dll", 0x7ffa00000000ull},
        {0xdead0000ull, false, L"", 0},
    };
    EXPECT_EQ(crashReportText(0xC0000005, base + 0x99, base, frames),
              "Vantrel Dovarin crash\r\ncode 0xc0000005 at 0x140000099 (exe offset 0x99)\r\nstack (exe offsets):\r\n"
              "  0x1234\r\n  ntdll.dll +0x12345\r\n  ? +0xdead0000\r\n");
}

TEST(CrashText, NamesAndLines) {
    EXPECT_EQ(crashStamp("crash", 2025, 3, 7, 4, 5, 6, ".txt"), "crash-2025-03-07-040506.txt");
    EXPECT_EQ(crashStamp("heap", 2025, 12, 31, 23, 59, 58, ".dmp"), "heap-2025-12-31-235958.dmp");
    EXPECT_EQ(heapCorruptionLine(0xC0000374), "ПАДЕНИЕ программы: память повреждена (0xc0000374) — снимок в logs\\dumps");
    EXPECT_STREQ(crashLogLine, "ПАДЕНИЕ программы — подробности в logs\\crash-*.txt, снимок в logs\\dumps");
    EXPECT_EQ(werKeyFor(L"VantrelDovarin.exe"),
              L"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\VantrelDovarin.exe");
    EXPECT_EQ(exeFileNameOf(L"C:\\Program Files\\V\\VantrelDovarin.exe"), L"VantrelDovarin.exe");
    EXPECT_EQ(exeFileNameOf(L"plain.exe"), L"plain.exe");
}

TEST(DumpTrim, SevenDumpsKeepTheFiveNewest) {
    std::vector<DumpFile> files = {{L"a.dmp", 3}, {L"b.dmp", 7}, {L"c.dmp", 1}, {L"d.dmp", 5},
                                   {L"e.dmp", 6}, {L"new.dmp", 9}, {L"f.dmp", 2}};
    auto gone = dumpsToTrim(files);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::wstring>{L"c.dmp", L"f.dmp"}));
    EXPECT_TRUE(dumpsToTrim({{L"x.dmp", 1}, {L"y.dmp", 2}}).empty());
}

// The handlers build their texts in fixed buffers; the pieces must give the
// same texts as before, and a full buffer must cut, never overrun.
TEST(CrashText, FixedBufferPiecesMatchTheTexts) {
    const std::uint64_t base = 0x140000000ull;
    char buf[512];
    FixedText t{buf, sizeof buf};
    crashReportHeadTo(t, 0xC0000005, base + 0x99, base);
    crashFrameTo(t, base + 0x1234, true, nullptr, 0, 0, base);
    const wchar_t mod[] = L"k\u00e9rnel.dll";
    crashFrameTo(t, 0x7ffa00012345ull, false, mod, 10, 0x7ffa00000000ull, base);
    crashFrameTo(t, 0xdead0000ull, false, nullptr, 0, 0, base);
    EXPECT_EQ(std::string(t.view()),
              crashReportText(0xC0000005, base + 0x99, base,
                              {{base + 0x1234, true, L"", 0},
                               {0x7ffa00012345ull, false, mod, 0x7ffa00000000ull},
                               {0xdead0000ull, false, L"", 0}}));
    EXPECT_NE(std::string(t.view()).find("  k\xC3\xA9rnel.dll +0x12345\r\n"), std::string::npos);

    FixedText h{buf, sizeof buf};
    heapCorruptionLineTo(h, 0xC0000409);
    EXPECT_EQ(std::string(h.view()), "ПАДЕНИЕ программы: память повреждена (0xc0000409) — снимок в logs\\dumps");

    char small[8];
    FixedText cut{small, sizeof small};
    cut.put("0123456789");
    cut.putUtf16(L"\u00e9", 1);
    cut.putHex(0xabc);
    cut.putDec(12);
    EXPECT_EQ(std::string(cut.view()), "01234567");
    FixedText cut2{small, sizeof small};
    cut2.put("012345");
    cut2.putUtf16(L"\u00e9\u00e9", 2);   // one two-byte character fits, the second does not
    EXPECT_EQ(std::string(cut2.view()), "012345\xC3\xA9");
}

// The handlers append their line to the daily log without its mutex: the
// line and the file name must be the ones the log itself writes.
TEST(CrashText, LogLineAsTheDailyLogWritesIt) {
    TempDataDir tmp;
    const LocalStamp at{2025, 3, 7, 4, 5, 6, 7};
    {
        DayLog log([&] { return tmp.path(); }, [&] { return at; });
        log.append(crashLogLine, true);
    }
    char name[32];
    FixedText n{name, sizeof name};
    dayLogNameTo(n, at.year, at.month, at.day);
    EXPECT_EQ(std::string(n.view()), "2025-03-07.log");
    char buf[256];
    FixedText line{buf, sizeof buf};
    importantLogLineTo(line, at.hour, at.minute, at.second, at.ms, crashLogLine);
    const std::string file = std::string(n.view());
    EXPECT_EQ(readFile(tmp.path() + L"\\" + std::wstring(file.begin(), file.end())), std::string(line.view()));
}
