// Algorithm marks: which algorithm placed an order when, on which instrument
// and side, at which price (algomarks.txt), and the deal legs they explain.
// The map is filled once at start-up on the UI thread and only read after.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "features/deals/deal.h"

struct AlgoMark {
    std::int64_t time = 0;
    bool buy = false;
    double price = 0;
    int kind = 0;     // 0, 1 or 2
};

// Symbol key -> its marks in file order.
extern std::map<std::string, std::vector<AlgoMark>> algoMarks;

// Reads algomarks.txt of the data folder, drops marks older than 30 days
// and queues the file again with the rest. A line that does not read is
// skipped (the file as it was is kept aside before the rewrite).
void algoMarksLoad();
// The text of algomarks.txt for the marks.
std::string algoMarksText(const std::map<std::string, std::vector<AlgoMark>>& marks);
// Parses algomarks.txt into `marks`, dropping those older than 30 days
// before nowMs; returns the numbers (from 1) of the lines that did not read.
std::vector<std::size_t> algoMarksParse(const std::string& text, std::int64_t nowMs,
                                        std::map<std::string, std::vector<AlgoMark>>& marks);

// The algorithm kinds of the marks that explain leg i of the deal.
std::set<int> dealAlgos(const Deal& d, std::size_t i);
// Over every leg of the deal.
std::set<int> dealsAlgoSet(const Deal& d);
// "Перекидка · Выход" for the deal's kinds; entered (when given): some entry
// leg has a mark.
std::string dealAlgoText(const Deal& d, bool* entered = nullptr);
