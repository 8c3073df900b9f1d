#include "marketdata/protobuf_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "pb_writer.h"

namespace {

using pbw::bytesField;
using pbw::varint;
using pbw::varintField;

TEST(Protobuf, FirstValueOfAField) {
    PbMsg m;
    m.bytes = {{1, {"12.5", "99"}}, {2, {}}, {3, {"abc"}}};
    m.varints = {{7, {100, 5}}, {8, {}}};
    EXPECT_EQ(m.text(1), "12.5");
    EXPECT_EQ(m.text(2), "");
    EXPECT_EQ(m.text(4), "");
    EXPECT_DOUBLE_EQ(m.num(1), 12.5);
    EXPECT_DOUBLE_EQ(m.num(2), 0);
    EXPECT_DOUBLE_EQ(m.num(3), 0);
    EXPECT_EQ(m.varint(7), 100u);
    EXPECT_EQ(m.varint(8), 0u);
    EXPECT_EQ(m.varint(1), 0u);
    EXPECT_TRUE(m.has(7));
    EXPECT_TRUE(m.has(3));
    EXPECT_FALSE(m.has(4));
}

// The fields of a message as one line: "f=v" for varints, "f:'text'" for bytes.
std::string fieldsOf(const PbMsg& m) {
    std::string out;
    for (const auto& [f, list] : m.varints)
        for (uint64_t v : list) out += std::to_string(f) + "=" + std::to_string(v) + " ";
    for (const auto& [f, list] : m.bytes)
        for (const std::string& b : list) out += std::to_string(f) + ":'" + b + "' ";
    return out;
}

TEST(Protobuf, DecodeKeepsWhatCameBeforeAFault) {
    const std::string order = bytesField(1, "C02") + bytesField(3, "100.5") + varintField(7, 1);
    const std::string nine(8, '\xff');   // with the last byte below: 63 bits
    struct Case {
        const char* name;
        std::string data;
        const char* fields;
    } cases[] = {
        {"empty", "", ""},
        {"both kinds in arrival order, repeated fields kept", order + varintField(7, 2) + bytesField(3, "7"),
         "7=1 7=2 1:'C02' 3:'100.5' 3:'7' "},
        {"64-bit and 32-bit values are skipped",
         varintField(1, 5) + varint(2 << 3 | 1) + std::string(8, 'x') + varint(3 << 3 | 5) + "abcd" +
             varintField(4, 6),
         "1=5 4=6 "},
        {"a nested message stays bytes", bytesField(304, order), "304:'\n\x03" "C02\x1a\x05" "100.5" "8\x01' "},
        {"a length past the end stops", varintField(1, 5) + varint(2 << 3 | 2) + varint(10) + "abc", "1=5 "},
        {"a 64-bit value cut off stops", varintField(1, 5) + varint(2 << 3 | 1) + "1234567", "1=5 "},
        {"a 32-bit value cut off stops", varintField(1, 5) + varint(2 << 3 | 5) + "123", "1=5 "},
        {"a varint cut off by the end stops", varintField(1, 5) + varint(2 << 3) + "\x80\x80", "1=5 "},
        {"a varint of 63 bits is read", varint(1 << 3) + nine + "\x7f", "1=9223372036854775807 "},
        {"a varint over 63 bits stops", varintField(2, 1) + varint(1 << 3) + nine + "\xff\x01" + varintField(3, 1),
         "2=1 "},
        {"wire type 3 stops", varintField(1, 5) + varint(2 << 3 | 3) + varintField(3, 1), "1=5 "},
        {"a tag cut off stops", varintField(1, 5) + "\x80", "1=5 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fieldsOf(pbDecode(c.data)), c.fields);
    }
}

TEST(Protobuf, NestedMessagesDecodeFromTheirBytes) {
    const std::string inner = bytesField(1, "BTC") + bytesField(3, "1.5") + bytesField(5, "0.25");
    const PbMsg outer = pbDecode(bytesField(3, "BTCUSDT") + bytesField(307, inner));
    EXPECT_EQ(outer.text(3), "BTCUSDT");
    const PbMsg acc = pbDecode(outer.text(307));
    EXPECT_EQ(acc.text(1), "BTC");
    EXPECT_DOUBLE_EQ(acc.num(3) + acc.num(5), 1.75);
}

}  // namespace
