/*
 * Keeps the one history list of the process, built on first use, and empties it together with its
 * file, which stays in place at zero length.
 */
#include "features/algos/algo_history.h"

#include <cstdio>

#include "core/data_folder.h"

HistoryList& scanHistory() {
    static HistoryList h;
    return h;
}

namespace {
void clearHistory(HistoryList& list, const std::wstring& path) {
    list.rows.clear();
    list.scroll = 0.0f;
    if (std::FILE* f = openFile(path, "wb")) std::fclose(f);
}
}  // namespace

void clearScanHistory() { clearHistory(scanHistory(), scanHistPath()); }
