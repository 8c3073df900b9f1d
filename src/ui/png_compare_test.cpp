// The picture comparison the Windows drawing tests rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "png_file.h"
#include "temp_data_dir.h"

namespace {

TEST(PngFile, WrittenPicturesReadBackAndCompare) {
    TempDataDir dir;
    PngImage a{3, 2, {0xFF102030, 0xFFFFFFFF, 0xFF000000, 0xFF7F8081, 0xFF010203, 0xFFFEFDFC}};
    const std::filesystem::path file = dir.fs() / "a.png";
    ASSERT_TRUE(writePng(file, a));
    PngImage b;
    std::string why;
    ASSERT_TRUE(readPng(file, b, why)) << why;
    EXPECT_EQ(b.width, 3u);
    EXPECT_EQ(b.height, 2u);
    EXPECT_EQ(b.px, a.px);
    EXPECT_EQ(comparePng(a, b, 0).worst, 0);
    b.px[4] = 0xFF01020F;   // blue off by 12
    EXPECT_EQ(comparePng(a, b, 12).over, 0u);
    EXPECT_EQ(comparePng(a, b, 11).over, 1u);
    EXPECT_EQ(comparePng(a, b, 11).worst, 12);
    EXPECT_EQ(comparePng(a, PngImage{2, 3, a.px}, 255).worst, -1);   // another size never matches

    // A cut file and a file of another kind are refused, not read past their end.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t keep : {std::size_t{0}, std::size_t{8}, std::size_t{20}, bytes.size() - 20}) {
        std::ofstream(dir.fs() / "cut.png", std::ios::binary) << bytes.substr(0, keep);
        EXPECT_FALSE(readPng(dir.fs() / "cut.png", b, why)) << keep;
    }
}

TEST(PngFile, TheWidgetReferencePictureReads) {
    const char* root = std::getenv("VD_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    PngImage ref;
    std::string why;
    ASSERT_TRUE(readPng(std::filesystem::path(root) / "tests/fixtures/widgets_reference.png", ref, why)) << why;
    EXPECT_EQ(ref.width, 360u);
    EXPECT_EQ(ref.height, 150u);
}

}  // namespace
