#include "marketdata/protobuf_fields.h"

#include <gtest/gtest.h>

namespace {

TEST(Protobuf, FirstValueOfAField) {
    sparse::mexcSpot m{{1, {"12.5", "99"}}, {2, {}}, {3, {"abc"}}};
    EXPECT_EQ(pbText(m, 1), "12.5");
    EXPECT_EQ(pbText(m, 2), "");
    EXPECT_EQ(pbText(m, 4), "");
    EXPECT_DOUBLE_EQ(pbNum(m, 1), 12.5);
    EXPECT_DOUBLE_EQ(pbNum(m, 2), 0);
    EXPECT_DOUBLE_EQ(pbNum(m, 3), 0);
}

}  // namespace
