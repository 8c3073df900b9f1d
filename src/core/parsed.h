// The result of a reader of outside input (a file line, a wire field) that
// can fail: ok, or the reason in the system's own words for the log line.
#pragma once
#include <string>

struct Parsed {
    bool ok = false;
    std::string why;   // empty when ok
};
