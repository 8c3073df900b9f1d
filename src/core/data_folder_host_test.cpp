// Host paths: the wide path (UTF-16 code units, or whole 32-bit characters
// from wide literals) becomes the UTF-8 name the host's file system takes.
#include <gtest/gtest.h>

#include <string>

#include "core/data_folder.h"

namespace {

struct Case {
    const char* name;
    std::wstring path;
    std::string want;
};

TEST(FsPath, HostNameIsUtf8OfEachWholeCharacter) {
    const Case cases[] = {
        {"backslashes", L"a\\b\\c.txt", "a/b/c.txt"},
        {"cyrillic", L"\u041f\u0430\u043f\u043a\u0430", "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0"},
        {"surrogate pair", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        // was cut to its low 16 bits (U+F600)
        {"one unit past the BMP", std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
        {"lone surrogate", std::wstring{L'x', wchar_t(0xD800)}, "x\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fsPath(c.path).string(), c.want);
    }
}

}  // namespace
