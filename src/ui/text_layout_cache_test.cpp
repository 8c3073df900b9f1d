#include "ui/text_layout_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Layouts are plain numbers here; released ones are noted in order.
std::vector<std::intptr_t> released;
void noteRelease(void* layout) { released.push_back(reinterpret_cast<std::intptr_t>(layout)); }
void* layout(std::intptr_t n) { return reinterpret_cast<void*>(n); }
std::intptr_t num(void* l) { return reinterpret_cast<std::intptr_t>(l); }

int formatA, formatB;

class LayoutCache : public ::testing::Test {
protected:
    void SetUp() override { released.clear(); }
};

TEST_F(LayoutCache, ARepeatedTextFindsItsLayoutOnlyUnderTheSameFormatAlignmentAndBox) {
    TextLayoutCache c(16, noteRelease);
    c.add(L"50000.1", &formatA, 0, 80, 11, layout(1));
    EXPECT_EQ(num(c.find(L"50000.1", &formatA, 0, 80, 11)), 1);
    struct Case {
        const char* name;
        const wchar_t* text;
        const void* format;
        int align;
        float width, height;
    };
    const Case misses[] = {
        {"other text", L"50000.2", &formatA, 0, 80, 11},
        {"text is a prefix", L"50000.", &formatA, 0, 80, 11},
        {"other format", L"50000.1", &formatB, 0, 80, 11},
        {"other alignment", L"50000.1", &formatA, 2, 80, 11},
        {"wider box", L"50000.1", &formatA, 0, 81, 11},
        {"taller box", L"50000.1", &formatA, 0, 80, 12},
    };
    for (const Case& m : misses) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(c.find(m.text, m.format, m.align, m.width, m.height), nullptr);
    }
    EXPECT_EQ(c.size(), 1u);
    EXPECT_TRUE(released.empty());
}

TEST_F(LayoutCache, PastItsBoundTheLeastRecentlyDrawnGoesFirst) {
    TextLayoutCache c(3, noteRelease);
    c.add(L"a", &formatA, 0, 10, 10, layout(1));
    c.add(L"b", &formatA, 0, 10, 10, layout(2));
    c.add(L"c", &formatA, 0, 10, 10, layout(3));
    ASSERT_NE(c.find(L"a", &formatA, 0, 10, 10), nullptr);   // "b" is now the oldest
    c.add(L"d", &formatA, 0, 10, 10, layout(4));
    EXPECT_EQ(released, std::vector<std::intptr_t>{2});
    EXPECT_EQ(c.size(), 3u);
    EXPECT_EQ(c.find(L"b", &formatA, 0, 10, 10), nullptr);
    c.add(L"e", &formatA, 0, 10, 10, layout(5));
    c.add(L"f", &formatA, 0, 10, 10, layout(6));
    EXPECT_EQ(released, (std::vector<std::intptr_t>{2, 3, 1}));
    EXPECT_EQ(num(c.find(L"d", &formatA, 0, 10, 10)), 4);
    EXPECT_EQ(num(c.find(L"f", &formatA, 0, 10, 10)), 6);
    EXPECT_EQ(c.made(), 6u);
}

TEST_F(LayoutCache, ALayoutAddedAgainUnderItsKeyReplacesTheOldOne) {
    TextLayoutCache c(2, noteRelease);
    c.add(L"a", &formatA, 0, 10, 10, layout(1));
    c.add(L"b", &formatA, 0, 10, 10, layout(2));
    c.add(L"a", &formatA, 0, 10, 10, layout(3));
    EXPECT_EQ(released, std::vector<std::intptr_t>{1});
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(num(c.find(L"a", &formatA, 0, 10, 10)), 3);
    c.add(L"c", &formatA, 0, 10, 10, layout(4));   // "b" is the oldest now
    EXPECT_EQ(released, (std::vector<std::intptr_t>{1, 2}));
}

TEST_F(LayoutCache, AFormatThatGoesTakesItsLayoutsWithIt) {
    TextLayoutCache c(8, noteRelease);
    c.add(L"a", &formatA, 0, 10, 10, layout(1));
    c.add(L"a", &formatB, 0, 10, 10, layout(2));
    c.add(L"b", &formatA, 1, 10, 10, layout(3));
    c.dropFormat(&formatA);
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::intptr_t>{1, 3}));
    EXPECT_EQ(c.find(L"a", &formatA, 0, 10, 10), nullptr);
    EXPECT_EQ(num(c.find(L"a", &formatB, 0, 10, 10)), 2);
    // The recency list lost the dropped entries too: filling up evicts only
    // what is still kept.
    for (int i = 0; i < 8; ++i) c.add(std::to_wstring(i), &formatB, 0, 10, 10, layout(10 + i));
    EXPECT_EQ(c.size(), 8u);
    EXPECT_EQ(released.back(), 2);
}

TEST_F(LayoutCache, EveryLayoutIsReleasedWithTheCache) {
    {
        TextLayoutCache c(8, noteRelease);
        c.add(L"a", &formatA, 0, 10, 10, layout(1));
        c.add(L"b", &formatA, 0, 10, 10, layout(2));
        c.add(L"c", &formatA, 0, 10, 10, nullptr);   // a layout that could not be made is not kept
        EXPECT_EQ(c.size(), 2u);
    }
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::intptr_t>{1, 2}));
}

}  // namespace
