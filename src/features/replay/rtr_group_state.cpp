/*
 * Compresses the gathered plain blocks into one zstd frame and appends it, behind its block head,
 * to the output in a single write. Success empties the pending state and adds to bytesWritten;
 * failure keeps both and clears allWritten. Nothing here sets that flag again, so one failed group
 * marks the whole run.
 */
#include "features/replay/rtr_group_state.h"

#include <zstd.h>

#include <string>

#include "core/day_log.h"
#include "features/replay/rtr_format.h"

void writeGroupBlock(RtrGroupState& st) {
    if (st.pendingCount == 0) return;
    const std::size_t bound = ZSTD_compressBound(st.pending.size());
    std::string packed(bound, '\0');
    std::size_t n = ZSTD_compress(packed.data(), bound, st.pending.data(), st.pending.size(), st.level);
    // zstd returns its error codes through the same size_t as the length, so an error must be
    // turned into 0 before n is used as a size.
    if (ZSTD_isError(n)) n = 0;
    if (n == 0) {
        st.allWritten = 0;
        return;
    }
    std::string block = rtrBlockHead(static_cast<std::int64_t>(st.head1), static_cast<std::int64_t>(st.head2),
                                     static_cast<std::uint32_t>(st.pending.size()), static_cast<std::uint32_t>(n),
                                     rtrGroupLevel(st.level));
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
