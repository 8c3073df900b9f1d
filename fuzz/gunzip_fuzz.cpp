// gzip bodies arrive from exchanges and downloads: any bytes must give either
// the decoded text (whose trailer then matched) or an empty result.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/data_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = gunzip(data, size);
    if (out.size() > maxGunzipBytes) std::abort();
    if (!out.empty()) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
        const uint8_t* t = data + size - 8;
        const uint32_t want = uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
        if (crc != want) std::abort();
    }
    return 0;
}
