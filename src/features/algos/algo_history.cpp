#include "features/algos/algo_history.h"

HistoryList& scanHistory() {
    static HistoryList h;
    return h;
}

HistoryList& algoHistory() {
    static HistoryList h;
    return h;
}
