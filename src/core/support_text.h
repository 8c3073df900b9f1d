// Texts of a support report: the tail of a long log, secrets masked out, and
// a digest of what a day log shows. Pure functions on UTF-8 byte strings.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t dayLogTailBytes = 0x600000;    // 6 MiB per day log
constexpr std::size_t reportTailBytes = 0x100000;    // 1 MiB per crash or hang report
constexpr int digestKinds = 40;

std::string logTail(std::string_view text, std::size_t limitBytes);
std::string maskSecrets(std::string_view text);
std::string logDigest(std::string_view text, int maxKinds);
