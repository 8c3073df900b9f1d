/*
 * Declares nowMs with external linkage, so a program calling it must link exactly one definition.
 */
#pragma once
#include <cstdint>
std::int64_t nowMs();
