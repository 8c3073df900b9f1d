#include "features/replay/rtr_group_state.h"

#include <zstd.h>

#include <string>

#include "core/day_log.h"

namespace {
void putLe(std::string& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += char((v >> (8 * i)) & 0xFF);
}
}  // namespace

void writeGroupBlock(RtrGroupState& st) {
    if (st.pendingCount == 0) return;
    const std::size_t bound = ZSTD_compressBound(st.pending.size());
    std::string packed(bound, '\0');
    std::size_t n = ZSTD_compress(packed.data(), bound, st.pending.data(), st.pending.size(), st.level);
    if (ZSTD_isError(n)) n = 0;
    if (n == 0) {
        st.allWritten = 0;
        return;
    }
    std::string block;
    block.reserve(26 + n);
    block += 'B';
    putLe(block, st.head1, 8);
    putLe(block, st.head2, 8);
    putLe(block, st.pending.size() & 0xFFFFFFFFu, 4);
    putLe(block, n, 4);
    block += char(st.level >= 128 ? 0xFF : ((st.level & 0xFF) | 0x80));
    block.append(packed.data(), n);

    // A failed write must not count as written: the pending blocks stay, so
    // the compactor can tell the output is incomplete and keep the source.
    const bool ok = st.out && std::fwrite(block.data(), 1, block.size(), st.out) == block.size() &&
                    std::fflush(st.out) == 0;
    if (!ok) {
        if (st.out) std::clearerr(st.out);
        st.allWritten = 0;
        DayLog::write("Сжатие записи: не удалось записать блок (" + std::to_string(block.size()) +
                          " байт), блоки оставлены",
                      true);
        return;
    }
    st.bytesWritten += block.size();
    st.pending.clear();
    st.pendingCount = 0;
}
