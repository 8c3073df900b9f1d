// Decoded protobuf messages of the binary market-data streams, and readers of
// their fields. Stateless; any thread.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace sparse {
// Field number -> that field's length-delimited values.
using mexcSpot = std::map<int, std::vector<std::string>>;
}
// The first value of a field; empty when the field is missing or has none.
std::string pbText(const sparse::mexcSpot& msg, int field);
// The first value of a field as a decimal number; 0 when there is none.
double pbNum(const sparse::mexcSpot& msg, int field);
