#include "ui/text_table.h"

const std::vector<TrRow>& trTable() {
    static const std::vector<TrRow> rows;
    return rows;
}

std::wstring tr(std::wstring_view text) { return std::wstring(text); }
