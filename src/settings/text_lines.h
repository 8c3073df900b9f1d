// Reading and writing the plain-text state files of the data folder: lines,
// blank-separated words, and numbers in the "C"-locale forms the files use.
// Pure functions and a cursor over one line; any thread.
//
// The files are read one line at a time: a value that does not parse costs
// its own line only, never the lines after it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_folder.h"

// The lines of a text, split at LF; one CR before the LF is dropped (the files
// are written with CR LF). A last line without LF counts; an empty text has none.
std::vector<std::string_view> textLines(std::string_view text);

// Words of one line, separated by blanks, tabs or stray CRs.
class LineWords {
public:
    explicit LineWords(std::string_view line) : line_(line) {}
    // The next word; false at the end of the line.
    bool next(std::string_view& word);
    // The rest of the line after the cursor, leading blanks dropped and
    // trailing blanks kept; the cursor moves to the end.
    std::string_view rest();
    bool atEnd();
    // Whether the character right after the cursor is a blank (the old
    // "a blank follows" test of optional values).
    bool blankFollows() const;

private:
    std::string_view line_;
    std::size_t pos_ = 0;
};

// Whole-word numbers. A leading "+" is taken, as a text stream takes it;
// anything after the digits, an overflow, NaN or infinity is refused.
bool parseInt(std::string_view word, int32_t& out);
bool parseInt64(std::string_view word, int64_t& out);
bool parseDouble(std::string_view word, double& out);
bool parseFloat(std::string_view word, float& out);

// The next word of the line as a number; false when the line has no more
// words or the word is no such number.
bool nextInt(LineWords& w, int32_t& out);
bool nextInt64(LineWords& w, int64_t& out);
bool nextDouble(LineWords& w, double& out);
bool nextFloat(LineWords& w, float& out);
bool nextFlag(LineWords& w, bool& out);   // any integer; not 0 is on

// A text stream's default form: shortest general form, at most six
// significant digits ("%g": 11.5, 11, 0.75, 1.23457e+06).
std::string numG(double v);
// The shortest form that reads back as the same double (1234567, 0.01,
// 1e+20). Readers of numG texts read these unchanged.
std::string numExact(double v);

// readFileHead and FileHead, which the readers of these files use, live in
// core/data_folder.h.
