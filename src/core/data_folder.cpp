#include "core/data_folder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/data_folder_os.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"

std::function<void(const std::wstring&)> shellOpenHook;

namespace {

std::mutex& overrideMu() {
    static std::mutex* mu = new std::mutex;
    return *mu;
}
std::wstring& overrideDir() {
    static std::wstring* s = new std::wstring(dfos::envDataDir());
    return *s;
}

bool overridden() {
    std::lock_guard<std::mutex> lk(overrideMu());
    return !overrideDir().empty();
}

std::wstring withCreated(std::wstring path) {
    makeDir(path);
    return path;
}

}  // namespace

void setDataDirOverride(std::wstring dir) {
    std::lock_guard<std::mutex> lk(overrideMu());
    overrideDir() = std::move(dir);
}

std::wstring dataDirOverride() {
    std::lock_guard<std::mutex> lk(overrideMu());
    return overrideDir();
}

std::wstring dataDir() {
    std::wstring dir;
    {
        std::lock_guard<std::mutex> lk(overrideMu());
        dir = overrideDir();
    }
    if (dir.empty()) {
        // Asked every time: the folder may be redirected while the program runs.
        const std::wstring base = dfos::roamingAppData();
        if (base.empty()) return L".";
        dir = base + L"\\VantrelDovarin";
    }
    makeDir(dir);
    return dir;
}

std::wstring themesDir() { return withCreated(dataDir() + L"\\themes"); }
std::wstring clustersDir() { return withCreated(dataDir() + L"\\clusters"); }
std::wstring retroDir() { return withCreated(dataDir() + L"\\retro"); }
std::wstring versionsDir() { return withCreated(dataDir() + L"\\versions"); }
std::wstring importPendingDir() { return dataDir() + L"\\import-pending"; }
std::wstring scanHistPath() { return dataDir() + L"\\scanhist.txt"; }
std::wstring algoHistPath() { return dataDir() + L"\\algohist.txt"; }

std::wstring videosDir() {
    std::wstring base = overridden() ? std::wstring() : dfos::videosFolder();
    if (base.empty()) base = dataDir();
    return withCreated(base + L"\\Vantrel");
}

std::wstring exePath() { return dfos::exePath(); }

std::filesystem::path fsPath(const std::wstring& path) {
#ifdef _WIN32
    return std::filesystem::path(path);
#else
    std::string u = toUtf8(path);
    for (char& c : u)
        if (c == '\\') c = '/';
    return std::filesystem::path(u);
#endif
}

std::FILE* openFile(const std::wstring& path, const char* mode) { return dfos::open(path, mode); }

bool replaceFile(const std::wstring& from, const std::wstring& to) { return dfos::replace(from, to); }

bool makeDir(const std::wstring& path) { return dfos::createDir(path); }

std::function<void(const char* step)> atomicWriteStepHook;

namespace {

// Files a reader could not take whole. Copy: the file as it lies goes aside
// before the first write replaces it; Hold: it is not written over in this run.
enum class Guard { Copy, Hold };
struct Protected {
    Guard guard = Guard::Copy;
    bool refusalLogged = false;
};
struct Protections {
    std::mutex mu;   // guards both maps; no file work under it
    std::map<std::wstring, Protected> byPath;
    std::map<std::wstring, std::wstring> keptAs;   // path -> the copy made in this run
};
Protections& protections() {
    static Protections* p = new Protections;
    return *p;
}

std::string fileNameUtf8(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return toUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

void protect(const std::wstring& path, Guard guard) {
    Protections& p = protections();
    std::lock_guard<std::mutex> lk(p.mu);
    if (guard == Guard::Copy && p.keptAs.count(path)) return;   // kept aside once already
    Protected& e = p.byPath[path];
    if (guard == Guard::Hold) e.guard = Guard::Hold;
}

std::wstring asideName(const std::wstring& path) {
    const LocalStamp t = localNow();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, ".bad-%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    const std::wstring base = path + toWide(stamp);
    std::wstring name = base;
    for (int n = 2; n < 100; ++n) {
        std::error_code ec;
        if (!std::filesystem::exists(fsPath(name), ec) && !ec) break;
        name = base + L"-" + std::to_wstring(n);
    }
    return name;
}

// Before a write replaces `path`: false when it must not be written now.
bool clearForWrite(const std::wstring& path) {
    Protections& p = protections();
    Protected e;
    {
        std::lock_guard<std::mutex> lk(p.mu);
        const auto it = p.byPath.find(path);
        if (it == p.byPath.end()) return true;
        if (it->second.guard == Guard::Hold) {
            const bool first = !it->second.refusalLogged;
            it->second.refusalLogged = true;
            if (first)
                DayLog::write(fileNameUtf8(path) +
                                  ": файл в кодировке UTF-16 не перезаписан — изменения этого запуска в него не "
                                  "сохраняются; сохраните его в UTF-8",
                              true);
            return false;
        }
        e = it->second;
        p.byPath.erase(it);
    }
    std::error_code ec;
    if (!std::filesystem::exists(fsPath(path), ec) && !ec) return true;   // gone meanwhile: nothing to keep
    const std::wstring aside = asideName(path);
    bool kept = std::filesystem::copy_file(fsPath(path), fsPath(aside), ec) && !ec;
    if (!kept) {
        // Unreadable: the file itself moves aside, whole, under the new name.
        std::error_code rec;
        std::filesystem::remove(fsPath(aside), rec);
        std::filesystem::rename(fsPath(path), fsPath(aside), rec);
        kept = !rec;
    }
    std::lock_guard<std::mutex> lk(p.mu);
    if (!kept) {
        p.byPath.emplace(path, e);   // tried again at the next write
        return false;
    }
    p.keptAs[path] = aside;
    return true;
}

std::wstring tempNameFor(const std::wstring& path) {
    static std::atomic<unsigned> counter{0};
    return path + L"." + std::to_wstring(dfos::processId()) + L"." + std::to_wstring(++counter) + L".tmp";
}

}  // namespace

bool writeFileAtomic(const std::wstring& path, std::string_view bytes) {
    if (!clearForWrite(path)) return false;
    // A name of its own: another writer of the same file (a second program,
    // the background writer) never writes into this temporary.
    const std::wstring tmp = tempNameFor(path);
    std::FILE* f = openFile(tmp, "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The data must be on the disk before the rename: file systems may write
    // the rename first, and a power loss in between leaves an empty file
    // under the old name.
    if (ok) {
        ok = dfos::flushToDisk(f);
        if (ok && atomicWriteStepHook) atomicWriteStepHook("flushed");
    }
    ok = (std::fclose(f) == 0) && ok;
    if (ok) {
        ok = dfos::replace(tmp, path);
        if (ok && atomicWriteStepHook) atomicWriteStepHook("replaced");
    }
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(fsPath(tmp), ec);
    }
    return ok;
}

bool copyFileAtomic(const std::wstring& from, const std::wstring& to) {
    const FileHead h = readFileHead(from, maxReadFileBytes);
    return h.whole() && writeFileAtomic(to, h.text);
}

FileHead readFileHead(const std::wstring& path, std::size_t maxBytes) {
    FileHead h;
    std::FILE* f = openFile(path, "rb");
    if (!f) {
        // Missing, or there and refused (locked, no access): the two must not
        // look alike, or a save would replace a file that was only unreadable.
        std::error_code ec;
        const bool there = std::filesystem::exists(fsPath(path), ec);
        h.failed = there || (ec && ec != std::errc::no_such_file_or_directory);
        return h;
    }
    h.opened = true;
    // One byte more than allowed tells a file of exactly maxBytes from a longer
    // one. The buffer grows as the file goes on, so a small file costs a small
    // buffer whatever the limit.
    const std::size_t limit = maxBytes + 1;
    std::size_t got = 0;
    h.text.resize(std::min<std::size_t>(limit, 64 << 10));
    for (;;) {
        const std::size_t n = std::fread(h.text.data() + got, 1, h.text.size() - got, f);
        got += n;
        if (got < h.text.size()) break;   // the end, or an error (ferror below)
        if (h.text.size() == limit) break;
        h.text.resize(std::min(limit, h.text.size() * 2));
    }
    h.failed = std::ferror(f) != 0;
    std::fclose(f);
    h.text.resize(h.failed ? 0 : got);
    if (got > maxBytes && !h.failed) {
        h.cut = true;
        const std::size_t lf = maxBytes == 0 ? std::string::npos : h.text.rfind('\n', maxBytes - 1);
        h.text.resize(lf == std::string::npos ? 0 : lf + 1);
    }
    return h;
}

std::string readFile(const std::wstring& path) {
    FileHead h = readFileHead(path, maxReadFileBytes);
    return h.whole() ? std::move(h.text) : std::string();
}

FileHead loadStateFile(const std::wstring& path, std::size_t maxBytes) {
    FileHead h;
    // Saved a moment ago and still on its way to the disk: those are the bytes.
    if (pendingFileWrite(path, h.text) && h.text.size() <= maxBytes) {
        h.opened = true;
        return h;
    }
    h = readFileHead(path, maxBytes);
    const std::string name = fileNameUtf8(path);
    if (h.opened && !h.failed) {
        const std::string_view t = h.text;
        if (t.substr(0, 3) == "\xEF\xBB\xBF") {
            h.text.erase(0, 3);   // an editor's UTF-8 mark, not part of the first line
        } else if (t.substr(0, 2) == "\xFF\xFE" || t.substr(0, 2) == "\xFE\xFF") {
            h.utf16 = true;
            h.text.clear();
        }
    }
    if (h.failed) {
        DayLog::write(name + ": файл есть, но не читается — не загружен; перед записью он будет отложен как " +
                          name + ".bad-…",
                      true);
        protect(path, Guard::Copy);
    } else if (h.utf16) {
        DayLog::write(name + ": файл в кодировке UTF-16 — не прочитан и не будет перезаписан; сохраните его в UTF-8",
                      true);
        protect(path, Guard::Hold);
    } else if (h.cut) {
        DayLog::write(name + ": файл больше " + std::to_string(maxBytes) +
                          " байт — прочитано начало; перед записью он будет отложен как " + name + ".bad-…",
                      true);
        protect(path, Guard::Copy);
    }
    return h;
}

void keepAsideBeforeWrite(const std::wstring& path, std::string_view why) {
    const std::string name = fileNameUtf8(path);
    DayLog::write(name + ": " + std::string(why) + " — перед записью файл будет отложен как " + name + ".bad-…",
                  true);
    protect(path, Guard::Copy);
}

std::wstring keptAsideAs(const std::wstring& path) {
    Protections& p = protections();
    std::lock_guard<std::mutex> lk(p.mu);
    const auto it = p.keptAs.find(path);
    return it == p.keptAs.end() ? std::wstring() : it->second;
}

std::wstring fileNameOf(const std::filesystem::path& p) {
#ifdef _WIN32
    return p.filename().wstring();
#else
    return toWide(p.filename().string());
#endif
}

std::string gunzip(const void* data, std::size_t len, std::size_t maxBytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (!p || len <= 17 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 0x08) return {};
    const unsigned flags = p[3];
    std::size_t pos = 10;
    if (flags & 4) pos = 12 + (std::size_t(p[10]) | (std::size_t(p[11]) << 8));
    for (unsigned field : {8u, 16u}) {          // FNAME, then FCOMMENT
        if (!(flags & field)) continue;
        while (pos < len && p[pos] != 0) ++pos;
        pos = pos < len ? pos + 1 : len;
    }
    if (flags & 2) pos += 2;                     // FHCRC
    if (pos >= len || len - pos <= 7) return {};

    const unsigned char* trailer = p + len - 8;
    const uint32_t wantCrc = uint32_t(trailer[0]) | uint32_t(trailer[1]) << 8 |
                             uint32_t(trailer[2]) << 16 | uint32_t(trailer[3]) << 24;
    const uint32_t isize = uint32_t(trailer[4]) | uint32_t(trailer[5]) << 8 |
                           uint32_t(trailer[6]) << 16 | uint32_t(trailer[7]) << 24;
    // ISIZE is the length modulo 2^32; with the output capped at 64 MiB a
    // larger value can never match, so a lying trailer allocates nothing.
    if (isize > maxGunzipBytes || isize > maxBytes) return {};
    // Deflate expands at most 1032 to 1: a trailer claiming more than that
    // cannot be true, and believing it would allocate up to 64 MiB for a
    // body of a few bytes.
    const std::size_t packedLen = len - 8 - pos;
    if (isize > packedLen * 1032 + 1024) return {};

    std::string out(isize, '\0');
    unsigned char spare = 0;   // one byte past the end: more output than ISIZE shows there
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return {};
    zs.next_in = const_cast<unsigned char*>(p + pos);
    zs.avail_in = static_cast<uInt>(packedLen);
    zs.next_out = isize ? reinterpret_cast<unsigned char*>(out.data()) : &spare;
    zs.avail_out = isize ? static_cast<uInt>(isize) : 1;
    int rc = inflate(&zs, Z_FINISH);
    if (rc != Z_STREAM_END && zs.avail_out == 0 && isize) {
        // The buffer is full: the stream may still have to say it ends.
        zs.next_out = &spare;
        zs.avail_out = 1;
        rc = inflate(&zs, Z_FINISH);
    }
    const uLong produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != isize) return {};
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()),
                            static_cast<uInt>(out.size()));
    if (static_cast<uint32_t>(crc) != wantCrc) return {};
    return out;
}

void shellOpen(const std::wstring& target) {
    if (shellOpenHook) {
        shellOpenHook(target);
        return;
    }
    dfos::shellOpen(target);
}

void openThemesFolder() { shellOpen(themesDir()); }
void openClustersFolder() { shellOpen(clustersDir()); }
void openRetroFolder() { shellOpen(retroDir()); }

void openLink(std::string_view utf8) {
    if (utf8.empty()) return;
    shellOpen(toWide(utf8));
}
