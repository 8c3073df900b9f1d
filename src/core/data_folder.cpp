#include "core/data_folder.h"

#include <zlib.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/data_folder_os.h"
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

bool makeDir(const std::wstring& path) { return dfos::createDir(path); }

std::function<void(const char* step)> atomicWriteStepHook;

bool writeFileAtomic(const std::wstring& path, std::string_view bytes) {
    const std::wstring tmp = path + L".tmp";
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

namespace {
// Appends the rest of the stream; false on a read error.
bool readAll(std::FILE* f, std::string& out) {
    std::vector<char> chunk(65536);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0) return !std::ferror(f);
        out.append(chunk.data(), n);
    }
}
}  // namespace

bool copyFileAtomic(const std::wstring& from, const std::wstring& to) {
    std::FILE* f = openFile(from, "rb");
    if (!f) return false;
    std::string bytes;
    const bool ok = readAll(f, bytes);
    std::fclose(f);
    return ok && writeFileAtomic(to, bytes);
}

std::string readFile(const std::wstring& path) {
    std::string out;
    std::FILE* f = openFile(path, "rb");
    if (!f) return out;
    readAll(f, out);
    std::fclose(f);
    return out;
}

std::string gunzip(const void* data, std::size_t len) {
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
    if (isize > maxGunzipBytes) return {};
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
