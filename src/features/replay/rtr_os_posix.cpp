// Host-build side of the recordings' file and thread calls: an advisory
// lock stands for Windows' sharing mode, so that a second writer of the same
// file (another handle, as another process would hold it) is refused.
#include <sys/file.h>
#include <unistd.h>

#include "core/data_folder.h"
#include "features/replay/rtr_os.h"

namespace rtros {

std::FILE* openAppendShared(const std::wstring& path) {
    std::FILE* f = openFile(path, "ab");
    if (!f) return nullptr;
    if (::flock(::fileno(f), LOCK_EX | LOCK_NB) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

bool seekTo(std::FILE* f, std::uint64_t offset) { return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0; }

bool seekEnd(std::FILE* f, std::uint64_t& size) {
    if (::fseeko(f, 0, SEEK_END) != 0) return false;
    const off_t at = ::ftello(f);
    if (at < 0) return false;
    size = static_cast<std::uint64_t>(at);
    return true;
}

bool cutTo(std::FILE* f, std::uint64_t size) {
    std::fflush(f);
    std::clearerr(f);
    return ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0;
}

void lowerPriority() {}

}  // namespace rtros
