// Windows side of the recordings' file and thread calls.
#include <windows.h>

#include <io.h>
#include <share.h>
#include <stdio.h>

#include "core/data_folder.h"
#include "features/replay/rtr_os.h"

namespace rtros {

// The share flag does the refusing here, where the host build takes a lock after opening.
std::FILE* openAppendShared(const std::wstring& path) { return _wfsopen(path.c_str(), L"ab", _SH_DENYWR); }

bool seekTo(std::FILE* f, std::uint64_t offset) { return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0; }

bool seekEnd(std::FILE* f, std::uint64_t& size) {
    if (_fseeki64(f, 0, SEEK_END) != 0) return false;
    const __int64 at = _ftelli64(f);
    // A negative offset means the call failed, and size then keeps its old value.
    if (at < 0) return false;
    size = static_cast<std::uint64_t>(at);
    return true;
}

bool cutTo(std::FILE* f, std::uint64_t size) {
    // The flush comes before the cut, as bytes still buffered would otherwise be written after it.
    std::fflush(f);
    std::clearerr(f);
    return _chsize_s(_fileno(f), static_cast<__int64>(size)) == 0;
}

void lowerPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace rtros
