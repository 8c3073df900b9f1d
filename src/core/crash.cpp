#include "core/crash.h"

#include <algorithm>

const char* const crashLogLine = "ПАДЕНИЕ программы — подробности в logs\\crash-*.txt, снимок в logs\\dumps";

void FixedText::put(std::string_view s) {
    const std::size_t n = s.size() < cap - len ? s.size() : cap - len;
    for (std::size_t i = 0; i < n; ++i) data[len + i] = s[i];
    len += n;
}

void FixedText::putHex(std::uint64_t v, int minDigits) {
    char buf[16];
    int n = 0;
    do {
        buf[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v != 0 || n < minDigits);
    while (n > 0) {
        const char c = buf[--n];
        put(std::string_view(&c, 1));
    }
}

void FixedText::putDec(std::uint64_t v, int minDigits) {
    char buf[20];
    int n = 0;
    do {
        buf[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0 || n < minDigits);
    while (n > 0) {
        const char c = buf[--n];
        put(std::string_view(&c, 1));
    }
}

void FixedText::putUtf16(const wchar_t* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t cp = static_cast<std::uint32_t>(s[i]) & 0xFFFFu;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
            const std::uint32_t lo = static_cast<std::uint32_t>(s[i + 1]) & 0xFFFFu;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        char b[4];
        std::size_t k = 0;
        if (cp < 0x80) {
            b[k++] = char(cp);
        } else if (cp < 0x800) {
            b[k++] = char(0xC0 | (cp >> 6));
            b[k++] = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            b[k++] = char(0xE0 | (cp >> 12));
            b[k++] = char(0x80 | ((cp >> 6) & 0x3F));
            b[k++] = char(0x80 | (cp & 0x3F));
        } else {
            b[k++] = char(0xF0 | (cp >> 18));
            b[k++] = char(0x80 | ((cp >> 12) & 0x3F));
            b[k++] = char(0x80 | ((cp >> 6) & 0x3F));
            b[k++] = char(0x80 | (cp & 0x3F));
        }
        if (k > cap - len) return;   // no half characters
        put(std::string_view(b, k));
    }
}

namespace {
std::uint64_t nonNegative(int v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }
}  // namespace

void crashStampTo(FixedText& out, const char* prefix, int year, int month, int day, int hour, int minute,
                  int second, const char* ext) {
    out.put(prefix);
    out.put("-");
    out.putDec(nonNegative(year), 4);
    out.put("-");
    out.putDec(nonNegative(month), 2);
    out.put("-");
    out.putDec(nonNegative(day), 2);
    out.put("-");
    out.putDec(nonNegative(hour), 2);
    out.putDec(nonNegative(minute), 2);
    out.putDec(nonNegative(second), 2);
    out.put(ext);
}

std::string crashStamp(const char* prefix, int year, int month, int day, int hour, int minute, int second,
                       const char* ext) {
    char buf[96];
    FixedText t{buf, sizeof buf};
    crashStampTo(t, prefix, year, month, day, hour, minute, second, ext);
    return std::string(t.view());
}

void crashReportHeadTo(FixedText& out, std::uint32_t code, std::uint64_t address, std::uint64_t exeBase) {
    out.put("Vantrel Dovarin crash\r\ncode 0x");
    out.putHex(code, 8);
    out.put(" at 0x");
    out.putHex(address);
    out.put(" (exe offset 0x");
    out.putHex(address - exeBase);
    out.put(")\r\nstack (exe offsets):\r\n");
}

void crashFrameTo(FixedText& out, std::uint64_t address, bool inExe, const wchar_t* moduleName, std::size_t n,
                  std::uint64_t moduleBase, std::uint64_t exeBase) {
    if (inExe) {
        out.put("  0x");
        out.putHex(address - exeBase);
    } else {
        // The module's name goes out as the system's single-byte text would;
        // names are ASCII in practice, others become UTF-8.
        out.put("  ");
        if (n == 0)
            out.put("?");
        else
            out.putUtf16(moduleName, n);
        out.put(" +0x");
        out.putHex(n == 0 ? address : address - moduleBase);
    }
    out.put("\r\n");
}

std::string crashReportText(std::uint32_t code, std::uint64_t address, std::uint64_t exeBase,
                            const std::vector<CrashFrame>& frames) {
    std::size_t size = 200;
    for (const CrashFrame& f : frames) size += 48 + 3 * f.moduleName.size();
    std::string out(size, '\0');
    FixedText t{out.data(), out.size()};
    crashReportHeadTo(t, code, address, exeBase);
    for (const CrashFrame& f : frames)
        crashFrameTo(t, f.address, f.inExe, f.moduleName.data(), f.moduleName.size(), f.moduleBase, exeBase);
    out.resize(t.len);
    return out;
}

void heapCorruptionLineTo(FixedText& out, std::uint32_t code) {
    out.put("ПАДЕНИЕ программы: память повреждена (0x");
    out.putHex(code, 8);
    out.put(") — снимок в logs\\dumps");
}

std::string heapCorruptionLine(std::uint32_t code) {
    char buf[160];
    FixedText t{buf, sizeof buf};
    heapCorruptionLineTo(t, code);
    return std::string(t.view());
}

void importantLogLineTo(FixedText& out, int hour, int minute, int second, int ms, std::string_view text) {
    out.putDec(nonNegative(hour), 2);
    out.put(":");
    out.putDec(nonNegative(minute), 2);
    out.put(":");
    out.putDec(nonNegative(second), 2);
    out.put(".");
    out.putDec(nonNegative(ms), 3);
    out.put(" ! ");
    out.put(text);
    out.put("\r\n");
}

void dayLogNameTo(FixedText& out, int year, int month, int day) {
    out.putDec(nonNegative(year), 4);
    out.put("-");
    out.putDec(nonNegative(month), 2);
    out.put("-");
    out.putDec(nonNegative(day), 2);
    out.put(".log");
}

std::vector<std::wstring> dumpsToTrim(std::vector<DumpFile> files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const DumpFile& a, const DumpFile& b) { return a.writeTime > b.writeTime; });
    std::vector<std::wstring> out;
    for (std::size_t i = dumpsKept; i < files.size(); ++i) out.push_back(files[i].name);
    return out;
}

std::wstring werKeyFor(const std::wstring& exeFileName) {
    return L"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\" + exeFileName;
}

std::wstring exeFileNameOf(const std::wstring& path) {
    const auto slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}
