// Request texts built from the templates of the exchange descriptions
// (net/exchanges.h) and the key paths of their replies. No state; any thread.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

// One named value of a template: <name> becomes `value`.
using RestValues = std::vector<std::pair<std::string_view, std::string>>;

// The template with every <name> of `values` replaced; a name it does not
// know stays as written.
std::string fillRest(std::string_view tpl, const RestValues& values);

// The value at a dotted key path ("result.list"); the whole value for an
// empty path; the shared null when a key is missing.
const J& atKeyPath(const J& v, std::string_view path);

// The symbol as the <s> <pt> <ps> values: <pt> the text before the first
// colon and <ps> the text after it, or the whole symbol and nothing.
void addSymbolValues(RestValues& values, const std::string& symbol);

// The symbol inside a JSON string of a template: quotes and backslashes escaped.
std::string jsonInner(std::string_view s);
