#include "features/algos/algo_restore.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(RestoreReply, FillsTheBoxAndSetsDoneLast) {
    RestoreBox box;
    int target = 0;
    restoreReply(&box, -7, &target);
    EXPECT_EQ(box.done.load(), 1);
    EXPECT_EQ(box.result.load(), -7);
    EXPECT_EQ(box.pointer.load(), reinterpret_cast<uint64_t>(&target));
}

}  // namespace
