// Crash reports: the unhandled-exception filter and the heap-corruption
// handler leave a text report, a minidump in logs\dumps and an important log
// line; enableWerDumps asks Windows Error Reporting for its own dumps there.
// The handlers run on the failing thread; the rest at start-up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t dumpsKept = 5;
constexpr std::uint32_t heapCorruptionCode = 0xC0000374;
constexpr std::uint32_t stackOverrunCode = 0xC0000409;

// "crash-YYYY-MM-DD-HHMMSS" + ext (ext ".txt" or ".dmp"); prefix "crash" or "heap".
std::string crashStamp(const char* prefix, int year, int month, int day, int hour, int minute,
                       int second, const char* ext);

// One return address of the crashing thread as it is written.
struct CrashFrame {
    std::uint64_t address;
    bool inExe;               // inside the program's own module
    std::wstring moduleName;  // file name of another module; empty when none holds it
    std::uint64_t moduleBase;
};
std::string crashReportText(std::uint32_t code, std::uint64_t address, std::uint64_t exeBase,
                            const std::vector<CrashFrame>& frames);

std::string heapCorruptionLine(std::uint32_t code);
extern const char* const crashLogLine;

// The dumps folder listing as trimming sees it: names to delete so that the
// newest dumpsKept stay (newest by last-write time).
struct DumpFile {
    std::wstring name;
    std::uint64_t writeTime;
};
std::vector<std::wstring> dumpsToTrim(std::vector<DumpFile> files);

// The LocalDumps key of Windows Error Reporting for an executable name.
std::wstring werKeyFor(const std::wstring& exeFileName);
// The executable's file name: the part of its path after the last backslash.
std::wstring exeFileNameOf(const std::wstring& path);

#ifdef _WIN32
struct _EXCEPTION_POINTERS;
long __stdcall crashFilter(_EXCEPTION_POINTERS* info);
long __stdcall heapCorruptionHandler(_EXCEPTION_POINTERS* info);
void writeMiniDump(const std::wstring& fileName);
void enableWerDumps();
// enableWerDumps under another root key (tests use a private key).
bool enableWerDumpsUnder(void* rootKey, const std::wstring& exeFileName);
#endif
