// The in-memory screener signal history with the scroll position of its
// window, and its clear action. UI thread only.
#pragma once
#include <string>
#include <vector>

struct HistoryList {
    std::vector<std::string> rows;   // one stored line each, oldest first
    float scroll = 0.0f;             // list scroll of the history window
};

HistoryList& scanHistory();

// Empties the in-memory history, truncates its file and scrolls its window
// back to the top.
void clearScanHistory();
