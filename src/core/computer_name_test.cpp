#include "core/computer_name.h"

#include <gtest/gtest.h>

namespace {

TEST(ComputerName, ShortAndNotEmpty) {
    const std::string n = computerName();
    EXPECT_FALSE(n.empty());
    EXPECT_LE(n.size(), 15u * 3);
}

}  // namespace
