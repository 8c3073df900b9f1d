// The data folder and its fixed sub-folders and files, whole-file reading,
// gzip decoding and the shell "open" actions. Free functions without state;
// any thread.
//
// Paths are wide texts with backslashes, as on Windows, in both builds; open
// them through fsPath / openFile, which map them for the host build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Roaming application data + "\VantrelDovarin" (created on every call), or
// "." when the shell gives no folder. VD_DATA_DIR (read once) or
// setDataDirOverride replaces the whole data folder: tests use their own.
std::wstring dataDir();
void setDataDirOverride(std::wstring dir);   // empty: back to the default
std::wstring dataDirOverride();   // the folder set above (or by VD_DATA_DIR), empty when none

std::wstring themesDir();         // created
std::wstring clustersDir();       // created
std::wstring retroDir();          // created
std::wstring versionsDir();       // created
std::wstring importPendingDir();  // not created
std::wstring scanHistPath();
std::wstring algoHistPath();
// Videos known folder + "\Vantrel" (created); with no Videos folder, or when
// the data folder is overridden, the data folder + "\Vantrel".
std::wstring videosDir();
// Full path of the running program (at most 520 characters).
std::wstring exePath();

// --- paths and files ------------------------------------------------------
// A path of this program as the file system takes it (backslashes become the
// host separator in the host build).
std::filesystem::path fsPath(const std::wstring& path);
// The last component of a listed path as a wide name (the reverse of fsPath
// for a name).
std::wstring fileNameOf(const std::filesystem::path& p);
// fopen with a wide path; mode as for fopen ("rb", "wb", "ab").
std::FILE* openFile(const std::wstring& path, const char* mode);
// One CreateDirectory of the last component; false when it failed (including
// when it exists already).
bool makeDir(const std::wstring& path);
// Writes the bytes to a temporary file beside path (a name no other writer
// uses: path + "." + process id + "." + a counter + ".tmp") and then replaces
// path with it, so a reader sees the old or the new file, never half of one.
// False on failure (the old file is then kept). The data reaches the disk
// before the rename. A path protected by a reader (below) is kept aside
// first, or not written over at all.
bool writeFileAtomic(const std::wstring& path, std::string_view bytes);
// Moves `from` over `to`, replacing it (the move reaches the disk before it
// returns); false when the system refuses, `from` then stays.
bool replaceFile(const std::wstring& from, const std::wstring& to);
// Copies a file's bytes over `to` through writeFileAtomic; false when `from`
// cannot be opened or `to` not written (the old `to` is then kept).
bool copyFileAtomic(const std::wstring& from, const std::wstring& to);
// Tests watch the steps of writeFileAtomic through this ("flushed" once the
// data is on the disk, "replaced" after the rename); empty: none.
extern std::function<void(const char* step)> atomicWriteStepHook;

// The whole file, read shared (others may hold it open for writing); empty
// when it cannot be opened or read, or is longer than maxReadFileBytes. Raw
// bytes: for state files the program loads, use loadStateFile.
constexpr std::size_t maxReadFileBytes = std::size_t(64) << 20;
std::string readFile(const std::wstring& path);

// A file read whole or up to maxBytes, so a damaged or foreign file of any
// size cannot take the memory; a cut text ends after its last whole line.
// A file that is there but cannot be opened, or fails while it is read, is
// `failed` (with no text), never a short file.
struct FileHead {
    bool opened = false;     // the file could be opened
    bool failed = false;     // the file is there but could not be opened or read
    bool cut = false;        // the file is longer than maxBytes
    bool utf16 = false;      // loadStateFile: a UTF-16 byte-order mark (no text)
    std::string text;
    bool missing() const { return !opened && !failed; }
    // Read as it lies: nothing of it is left out of the text.
    bool whole() const { return opened && !failed && !cut && !utf16; }
};
FileHead readFileHead(const std::wstring& path, std::size_t maxBytes);

// A state file of the data folder read for loading, as readFileHead plus:
// bytes queued for it and not yet written (core/file_writer.h) are what it
// reads; a UTF-8 byte-order mark is dropped; a file that is there but not read whole
// (unreadable, cut, UTF-16) gets a log line and is protected, so the save
// that follows cannot make the loss permanent: it is copied aside before the
// first write replaces it, and a UTF-16 file is not written over at all.
constexpr std::size_t maxStateFileBytes = std::size_t(16) << 20;
FileHead loadStateFile(const std::wstring& path, std::size_t maxBytes = maxStateFileBytes);
// For a reader that skipped lines of a file: the file as it lies now is
// copied aside (once) before the first write replaces it. `why` goes into
// the log line.
void keepAsideBeforeWrite(const std::wstring& path, std::string_view why);
// The name a protected file was kept under ("<name>.bad-<date>-<time>"),
// empty when none was kept in this run. For tests and log lines.
std::wstring keptAsideAs(const std::wstring& path);

// Decodes one gzip stream (RFC 1952). Empty on any failure: a bad header, a
// damaged deflate stream, a CRC-32 or length trailer that does not match, or
// more than maxGunzipBytes of output, or more than the caller's maxBytes.
constexpr std::size_t maxGunzipBytes = std::size_t(64) << 20;
std::string gunzip(const void* data, std::size_t len, std::size_t maxBytes = maxGunzipBytes);
inline std::string gunzip(std::string_view s) { return gunzip(s.data(), s.size()); }

// --- actions of settings windows ---------------------------------------------
void openThemesFolder();
void openClustersFolder();
void openRetroFolder();
void openLink(std::string_view utf8);   // nothing for an empty text
// The shell "open" verb on a wide path or link (normal window). Tests replace
// it through shellOpenHook; empty = the real shell.
void shellOpen(const std::wstring& target);
extern std::function<void(const std::wstring&)> shellOpenHook;
