// Host-build stand-ins of the Windows side of the data folder. The host build
// runs the portable code under the sanitizers; it opens no shell.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/data_folder.h"
#include "core/data_folder_os.h"
#include "core/format.h"

namespace {
std::wstring fromNarrow(const char* s) { return s ? toWide(s) : std::wstring(); }
}  // namespace

namespace dfos {

std::wstring roamingAppData() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return fromNarrow(x);
    if (const char* h = std::getenv("HOME"); h && *h) return fromNarrow(h) + L"/.config";
    return {};
}

std::wstring videosFolder() { return {}; }

bool createDir(const std::wstring& path) { return ::mkdir(fsPath(path).c_str(), 0777) == 0; }

std::FILE* open(const std::wstring& path, const char* mode) { return std::fopen(fsPath(path).c_str(), mode); }

bool flushToDisk(std::FILE* f) { return std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0; }

bool replace(const std::wstring& from, const std::wstring& to) {
    const auto target = fsPath(to);
    if (std::rename(fsPath(from).c_str(), target.c_str()) != 0) return false;
    // The rename lives in the folder: sync it too, or a power loss may bring
    // the old entry back (the data itself was synced before the rename).
    auto dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return true;   // renamed; only the folder's sync is not possible
    ::fsync(fd);
    ::close(fd);
    return true;
}

void shellOpen(const std::wstring&) {}

std::wstring exePath() {
    char buf[520];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return fromNarrow(buf);
}

std::wstring envDataDir() { return fromNarrow(std::getenv("VD_DATA_DIR")); }

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace dfos
