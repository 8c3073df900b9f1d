// Crash reports: the unhandled-exception filter and the heap-corruption
// handler leave a text report, a minidump in logs\dumps and an important log
// line; enableWerDumps asks Windows Error Reporting for its own dumps there.
// The handlers run on the failing thread, where the heap or a lock may be
// broken or held: they write from paths and buffers that prepareCrashReports
// made at start-up and take no lock that thread could hold. The rest runs at
// start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// Text written into a buffer the caller owns, for the crash handlers, which
// must not allocate. What does not fit is dropped.
struct FixedText {
    char* data;
    std::size_t cap;
    std::size_t len = 0;
    void put(std::string_view s);
    void putHex(std::uint64_t v, int minDigits = 1);   // lower case, no prefix
    void putDec(std::uint64_t v, int minDigits = 1);
    void putUtf16(const wchar_t* s, std::size_t n);     // UTF-16 units as UTF-8
    std::string_view view() const { return {data, len}; }
};
// The same texts as crashStamp, crashReportText and heapCorruptionLine, put
// together part by part in a fixed buffer.
void crashStampTo(FixedText& out, const char* prefix, int year, int month, int day, int hour, int minute,
                  int second, const char* ext);
void crashReportHeadTo(FixedText& out, std::uint32_t code, std::uint64_t address, std::uint64_t exeBase);
// One frame; moduleName (n units) empty when no module holds the address.
void crashFrameTo(FixedText& out, std::uint64_t address, bool inExe, const wchar_t* moduleName, std::size_t n,
                  std::uint64_t moduleBase, std::uint64_t exeBase);
void heapCorruptionLineTo(FixedText& out, std::uint32_t code);
// An important line of the daily log as the log writes it, CR LF included,
// and the log's file name ("YYYY-MM-DD.log") for a local day.
void importantLogLineTo(FixedText& out, int hour, int minute, int second, int ms, std::string_view text);
void dayLogNameTo(FixedText& out, int year, int month, int day);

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
// Start-up, once the data folder is known: the logs and dumps folders (made
// here), their paths, the dump function and the text buffers of the handlers.
// A handler that runs before this prepares on the failing thread.
void prepareCrashReports();
long __stdcall crashFilter(_EXCEPTION_POINTERS* info);
long __stdcall heapCorruptionHandler(_EXCEPTION_POINTERS* info);
// A dump of the whole process into logs\dumps under the current data folder
// (no exception record), then the folder trimmed to dumpsKept.
void writeMiniDump(const std::wstring& fileName);
void enableWerDumps();
// enableWerDumps under another root key (tests use a private key).
bool enableWerDumpsUnder(void* rootKey, const std::wstring& exeFileName);
#endif
