// Numbers as the PnL statement's files write them: doubles with 15
// significant digits in general notation (what printf's "%.15g" writes in the
// "C" locale), NaN as "nan"; integers in decimal. Any thread.
#pragma once
#include <cstdint>
#include <string>

void appendNum(std::string& out, double v);
void appendInt(std::string& out, std::int64_t v);
