#include "ui/edit_state.h"

#include <gtest/gtest.h>

#include "core/step_timer.h"

namespace {

constexpr std::uint64_t now = 100000;

float tenPerChar(const TextFormat*, const std::wstring& s) { return 10.0f * static_cast<float>(s.size()); }

// The field being typed in, the measure hook and the diagnostic tick are
// process-wide: a fixed tick and a fresh field while a test runs, everything
// back to its start after it whatever the assertions do.
class EditFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        editState = EditState{};
        diagHooks().tickMs = [] { return now; };
    }
    void TearDown() override {
        editState = EditState{};
        textMeasureHook = nullptr;
        diagHooks() = DiagHooks{};
    }
};
using FieldSetText = EditFieldTest;
using FieldCaretAt = EditFieldTest;

TEST_F(FieldSetText, CaretFollowsOnlyRecentTyping) {
    std::wstring field = L"12";
    editState.focused = true;
    editState.text = &field;
    editState.caret = editState.anchor = 1;
    editState.lastKeyMs = now - 2000;
    fieldSetText(field, L"12345");
    EXPECT_EQ(field, L"12345");
    EXPECT_EQ(editState.caret, 1);
    editState.lastKeyMs = now - 1499;
    fieldSetText(field, L"123456");
    EXPECT_EQ(editState.caret, 6);
    EXPECT_EQ(editState.anchor, 6);
    std::wstring other;
    editState.caret = 0;
    fieldSetText(other, L"xyz");  // not the focused field
    EXPECT_EQ(editState.caret, 0);
}

TEST_F(FieldCaretAt, PlacesCaretOnlyWhileASelectionIsDraggedInAFreshFocusedField) {
    textMeasureHook = tenPerChar;
    std::wstring text = L"abcdef";
    int owner = 0, other = 0;
    EXPECT_FALSE(fieldCaretAt(nullptr, 30));  // nothing focused
    editState.focused = true;
    editState.text = &text;
    editState.owner = &owner;
    editState.left = 100;
    editState.scroll = 20;
    editState.drawnMs = now - 1499;
    EXPECT_FALSE(fieldCaretAt(&owner, 114));  // a move with no press in the field
    EXPECT_EQ(editState.caret, 0);
    editState.dragSelect = true;
    EXPECT_TRUE(fieldCaretAt(&owner, 114));   // 20 + 14 = 34 -> boundary 3
    EXPECT_EQ(editState.caret, 3);
    EXPECT_FALSE(fieldCaretAt(&other, 150));
    EXPECT_EQ(editState.caret, 3);
    EXPECT_TRUE(fieldCaretAt(nullptr, 200));  // past the end
    EXPECT_EQ(editState.caret, 6);
    editState.drawnMs = now - 1500;
    EXPECT_FALSE(fieldCaretAt(nullptr, 100));
    EXPECT_EQ(editState.caret, 6);
}

}  // namespace
