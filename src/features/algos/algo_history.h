// The in-memory screener signal history and algorithm history with the scroll
// position of their windows, and their clear actions. UI thread only.
#pragma once
#include <string>
#include <vector>

struct HistoryList {
    std::vector<std::string> rows;   // one stored line each, oldest first
    float scroll = 0.0f;             // list scroll of the history window
};

HistoryList& scanHistory();
HistoryList& algoHistory();

// Empties the in-memory history, truncates its file and scrolls its window
// back to the top.
void clearScanHistory();
void clearAlgoHistory();
