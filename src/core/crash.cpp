#include "core/crash.h"

#include <algorithm>
#include <cstdio>

#include "core/format.h"

const char* const crashLogLine = "ПАДЕНИЕ программы — подробности в logs\\crash-*.txt, снимок в logs\\dumps";

std::string crashStamp(const char* prefix, int year, int month, int day, int hour, int minute, int second,
                       const char* ext) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s-%04d-%02d-%02d-%02d%02d%02d%s", prefix, year, month, day, hour, minute, second,
                  ext);
    return buf;
}

std::string crashReportText(std::uint32_t code, std::uint64_t address, std::uint64_t exeBase,
                            const std::vector<CrashFrame>& frames) {
    char buf[640];
    std::snprintf(buf, sizeof buf,
                  "Vantrel Dovarin crash\r\ncode 0x%08lx at 0x%llx (exe offset 0x%llx)\r\nstack (exe offsets):\r\n",
                  static_cast<unsigned long>(code), static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(address - exeBase));
    std::string out = buf;
    for (const CrashFrame& f : frames) {
        if (f.inExe) {
            std::snprintf(buf, sizeof buf, "  0x%llx\r\n", static_cast<unsigned long long>(f.address - exeBase));
        } else {
            // The module's name goes out as the system's single-byte text would;
            // names are ASCII in practice, others become UTF-8.
            const std::string name = f.moduleName.empty() ? std::string("?") : toUtf8(f.moduleName);
            const std::uint64_t off = f.moduleName.empty() ? f.address : f.address - f.moduleBase;
            std::snprintf(buf, sizeof buf, "  %s +0x%llx\r\n", name.c_str(), static_cast<unsigned long long>(off));
        }
        out += buf;
    }
    return out;
}

std::string heapCorruptionLine(std::uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(code));
    return std::string("ПАДЕНИЕ программы: память повреждена (0x") + hex + ") — снимок в logs\\dumps";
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
