/*
 * Checks the writer by reading its output back, and the encoder side by its arithmetic and by
 * decoding what it wrote. The writer tests collect the file in a string through the two callbacks,
 * then look at it with mp4Boxes and mp4Track. The bitrate and colour tests compare against fixed
 * numbers or a slow formula for each pixel. The openh264 tests write files under relative names
 * and remove them afterwards; the last one runs the whole path from pixels through encoder, file
 * and sample tables to a decoder.
 */
#include "features/replay/mp4_writer.h"

#include <gtest/gtest.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <string>
#include <vector>

#include "features/replay/mp4_box_reader.h"
#include "features/replay/vid_encoder.h"

namespace {

// The callbacks keep a reference to the string, so it has to outlive the writer that holds them.
Mp4Out intoString(std::string& file) {
    Mp4Out out;
    out.write = [&file](const std::uint8_t* d, std::size_t n) {
        file.append(reinterpret_cast<const char*>(d), n);
        return true;
    };
    out.patch = [&file](std::uint64_t at, const std::uint8_t* d, std::size_t n) {
        // Without this check replace would clip the range at the end and lengthen the string, and
        // a wrong patch offset would pass for a good one.
        if (at + n > file.size()) return false;
        file.replace(static_cast<std::size_t>(at), n, reinterpret_cast<const char*>(d), n);
        return true;
    };
    return out;
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

}  // namespace

TEST(Mp4Writer, BoxesOfTwoFramesByteForByte) {
    std::string file;
    Mp4Writer w(intoString(file), 480, 864);
    ASSERT_TRUE(w.begin());
    // SPS and PPS behind 4-byte start codes, an IDR slice behind a 3-byte one;
    // then a P slice, a skipped frame and another P slice.
    const auto idr = bytes({0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xAA, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 1,
                            0x65, 0x88, 0x84, 0x00, 0x21});
    const auto p1 = bytes({0, 0, 0, 1, 0x41, 0x9A, 0x02});
    const auto p2 = bytes({0, 0, 1, 0x41, 0x9A, 0x04, 0x05});
    ASSERT_TRUE(w.addFrame(idr.data(), idr.size()));
    ASSERT_TRUE(w.addFrame(p1.data(), p1.size()));
    // No fourth sample comes of this: the P slice before it goes from 1000 to 2000 ticks, so three
    // samples still last 4000.
    ASSERT_TRUE(w.addFrame(nullptr, 0));
    ASSERT_TRUE(w.addFrame(p2.data(), p2.size()));
    ASSERT_TRUE(w.finish());

    std::vector<Mp4Box> boxes;
    ASSERT_TRUE(mp4Boxes(file, boxes));
    std::vector<std::string> paths;
    for (const Mp4Box& b : boxes) paths.push_back(b.path);
    const std::string s = "moov/trak/mdia/minf/stbl/";
    // Parents come before their children, in file order, so this one comparison checks presence,
    // nesting and sequence. The movie box is last because its tables are known only after the last
    // frame.
    const std::vector<std::string> want = {"ftyp", "mdat", "moov", "moov/mvhd", "moov/trak", "moov/trak/tkhd",
                                           "moov/trak/mdia", "moov/trak/mdia/mdhd", "moov/trak/mdia/hdlr",
                                           "moov/trak/mdia/minf", "moov/trak/mdia/minf/vmhd",
                                           "moov/trak/mdia/minf/dinf", "moov/trak/mdia/minf/dinf/dref",
                                           "moov/trak/mdia/minf/stbl", s + "stsd", s + "stsd/avc1", s + "stsd/avc1/avcC",
                                           s + "stts", s + "stss", s + "stsc", s + "stsz", s + "co64"};
    EXPECT_EQ(paths, want);
    // ftyp isom; mdat with a 64-bit size that covers exactly the samples.
    EXPECT_EQ(file.substr(0, 32), std::string("\0\0\0\x20" "ftypisom\0\0\x02\0" "isomiso2avc1mp41", 32));
    const Mp4Box& mdat = *mp4Find(boxes, "mdat");
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the head
    // 4 + 4 + 8 = 16 bytes.
    EXPECT_EQ(mp4U32(file, mdat.at), 1u);
    EXPECT_EQ(mdat.size, 16u + (4 + 5) + (4 + 3) + (4 + 4));
    // The handler, the track and media time scales, the sample tables.
    EXPECT_EQ(file.substr(static_cast<std::size_t>(mp4Find(boxes, "moov/trak/mdia/hdlr")->body + 8), 4), "vide");
    // In the box body the version with its flags and two 32-bit times, 12 bytes together, stand
    // before the time scale.
    EXPECT_EQ(mp4U32(file, mp4Find(boxes, "moov/mvhd")->body + 12), 30000u);
    Mp4Track t;
    ASSERT_TRUE(mp4Track(file, t));
    EXPECT_EQ(t.timescale, 30000u);
    EXPECT_EQ(t.duration, 4000u);   // the skipped frame lengthened the one before
    EXPECT_EQ(t.width, 480u);
    EXPECT_EQ(t.height, 864u);
    EXPECT_EQ(t.ticks, (std::vector<std::uint32_t>{1000, 2000, 1000}));
    // Each start code, whether 3 or 4 bytes long, becomes a 4-byte length: the slices of 5, 3 and
    // 4 bytes give samples of 9, 7 and 8. The SPS and PPS are not counted in the first.
    EXPECT_EQ(t.sizes, (std::vector<std::uint32_t>{9, 7, 8}));
    EXPECT_EQ(t.keys, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(t.sps, std::string("\x67\x42\xC0\x1F\xAA"));
    EXPECT_EQ(t.pps, std::string("\x68\xCE\x3C\x80"));
    ASSERT_EQ(t.offsets.size(), 3u);
    EXPECT_EQ(t.offsets[0], mdat.at + 16);
    EXPECT_EQ(file.substr(static_cast<std::size_t>(t.offsets[0]), 9), std::string("\0\0\0\x05\x65\x88\x84\x00\x21", 9));
    // The third sample starts 16 + 9 + 7 = 32 bytes after the start of mdat. The explicit length
    // is needed because a string built from the bare literal would end at its first zero byte.
    EXPECT_EQ(file.substr(static_cast<std::size_t>(t.offsets[2]), 8), std::string("\0\0\0\x04\x41\x9A\x04\x05", 8));
    // avcC: version 1, the SPS's profile, compatibility and level, 4-byte lengths.
    const Mp4Box& avcC = *mp4Find(boxes, s + "stsd/avc1/avcC");
    // The last two bytes have their reserved bits set: 0xFF carries 3, the length size minus one,
    // and 0xE1 carries a count of one SPS.
    EXPECT_EQ(file.substr(static_cast<std::size_t>(avcC.body), 6), std::string("\x01\x42\xC0\x1F\xFF\xE1"));
    // No composition offsets without B-frames.
    EXPECT_EQ(mp4Find(boxes, s + "ctts"), nullptr);
}

TEST(Mp4Writer, NothingToFinishWithoutFramesOrParameterSets) {
    std::string file;
    Mp4Writer none(intoString(file), 64, 64);
    ASSERT_TRUE(none.begin());
    EXPECT_FALSE(none.finish());
    std::string other;
    Mp4Writer noSps(intoString(other), 64, 64);
    ASSERT_TRUE(noSps.begin());
    const auto p = bytes({0, 0, 1, 0x41, 0x9A});
    // A slice without parameter sets is accepted here; their absence shows only in finish, which
    // cannot describe the track.
    ASSERT_TRUE(noSps.addFrame(p.data(), p.size()));
    EXPECT_FALSE(noSps.finish());
}

TEST(VidEncoder, BitrateCapsAndTheBoxesChoice) {
    // The uncapped results are 3.6 bits per pixel: 480 x 864 = 414720 pixels give 1492992. A given
    // positive cap below that wins, and 3840 x 2160 would reach 29859840 but stops at 12000000.
    EXPECT_EQ(vidBitrate(480, 864, 0), 1492992);
    EXPECT_EQ(vidBitrate(480, 864, 1000000), 1000000);
    EXPECT_EQ(vidBitrate(1920, 1080, 0), 7464960);
    EXPECT_EQ(vidBitrate(3840, 2160, 0), 12000000);
}

TEST(VidEncoder, Bt601LimitedRange) {
    // White, black, pure red and blue 2x2 blocks: Y 235/16, chroma centred for grey.
    struct Case {
        // The order is that of the bytes in a pixel, so {0, 0, 255} is red: its luma is (66 * 255
        // + 128) >> 8 = 66, plus 16 gives 82.
        std::uint8_t b, g, r;
        int y, u, v;
    } cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {0, 0, 255, 82, 90, 240}, {255, 0, 0, 41, 240, 110}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px;
        // Four equal pixels fill one chroma block, so averaging leaves the colour as it is.
        for (int i = 0; i < 4; ++i) px.insert(px.end(), {c.b, c.g, c.r, 255});
        std::vector<std::uint8_t> y, u, v;
        bgraToI420(px.data(), 2, 2, y, u, v);
        ASSERT_EQ(y.size(), 4u);
        EXPECT_EQ(y[0], c.y);
        EXPECT_EQ(u[0], c.u);
        EXPECT_EQ(v[0], c.v);
    }
}

// Every size, odd edges and the sixteen-pixel runs alike, gives the bytes of
// the formulas pixel by pixel: the luma of each pixel, the chroma of each
// 2 x 2 block's rounded average (an odd edge's block repeats its last
// column or row).
TEST(VidEncoder, I420OfEverySizeMatchesThePerPixelFormulas) {
    // A fixed seed gives the same pixels on each run, so a failing position can be reproduced.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps.
        return static_cast<std::uint8_t>(seed >> 24);
    };
    // The widths lie below, on and just past multiples of sixteen: 33 is two full runs and one
    // pixel left over. Heights of 1, 3, 5 and 7 leave a last row without a partner.
    const int sizes[][2] = {{1, 1}, {2, 2}, {15, 3}, {16, 2}, {17, 5}, {32, 4}, {33, 7}, {48, 1}, {480, 6}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
        for (std::uint8_t& b : px) b = next();
        const auto at = [&](int x, int yy) { return &px[(static_cast<std::size_t>(yy) * w + x) * 4]; };
        std::vector<std::uint8_t> y, u, v;
        bgraToI420(px.data(), w, h, y, u, v);
        // Rounded up, so that an odd last column gets a chroma sample of its own: a width of 17
        // gives 9.
        const int cw = (w + 1) / 2;
        ASSERT_EQ(y.size(), static_cast<std::size_t>(w) * h);
        ASSERT_EQ(u.size(), static_cast<std::size_t>(cw) * ((h + 1) / 2));
        for (int yy = 0; yy < h; ++yy)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = at(x, yy);
                ASSERT_EQ(y[static_cast<std::size_t>(yy) * w + x], ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16)
                    << w << "x" << h << " luma at " << x << "," << yy;
            }
        for (int cy = 0; cy < (h + 1) / 2; ++cy)
            for (int cx = 0; cx < cw; ++cx) {
                int sum[3] = {0, 0, 0};
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        // At width 17 the last block, cx = 8, would read columns 16 and 17; the
                        // clamp makes both 16, so the edge pixel counts twice.
                        const std::uint8_t* p = at(std::min(2 * cx + dx, w - 1), std::min(2 * cy + dy, h - 1));
                        for (int c = 0; c < 3; ++c) sum[c] += p[c];
                    }
                // Adding 2 before the division rounds to nearest: a sum of 6 gives 2, not 1.
                const int b = (sum[0] + 2) / 4, g = (sum[1] + 2) / 4, r = (sum[2] + 2) / 4;
                const std::size_t i = static_cast<std::size_t>(cy) * cw + cx;
                // The shift rounds negative values down, where a division would round towards
                // zero. Pure green gives -18742 >> 8 = -74 and so 54; dividing would give 55.
                ASSERT_EQ(u[i], ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128) << w << "x" << h << " U at " << cx << "," << cy;
                ASSERT_EQ(v[i], ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128) << w << "x" << h << " V at " << cx << "," << cy;
            }
    }
}

// An encoder let go in the middle of a video (a cancel) ends its second
// stage with it, the frame it was handed included.
TEST(VidEncoder, Openh264LetGoMidVideoEndsItsThread) {
    const int width = 64, height = 48;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4, 0x80);
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<VidEncoder> enc = vidOpenh264();
        long code = 0;
        ASSERT_TRUE(enc->open({L"vid_encoder_cancel.mp4", width, height, vidBitrate(width, height, 0)}, code)) << code;
        // The rounds hand over 4, 5 and 6 frames, so the encoder is dropped after a different
        // count each time, without a call to finish.
        for (int n = 0; n < 4 + round; ++n) ASSERT_TRUE(enc->frame(frame.data(), n, code)) << code;
        enc.reset();
    }
    // The result is not looked at: a cancelled encoder may or may not leave a file behind.
    std::remove("vid_encoder_cancel.mp4");
}

// openh264 through the writer: every sample decodes with the parameter sets
// of the track description alone (one SPS and PPS for all key frames).
TEST(VidEncoder, Openh264FramesDecodeFromTheFile) {
    // With 75 frames the video runs past the intra period and gets a second key frame.
    const int width = 96, height = 64, frames = 75;
    const std::wstring path = L"vid_encoder_test.mp4";
    std::unique_ptr<VidEncoder> enc = vidOpenh264();
    long code = 0;
    ASSERT_TRUE(enc->open({path, width, height, vidBitrate(width, height, 0)}, code)) << code;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
    for (int n = 0; n < frames; ++n) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
                // Bars eight pixels wide move left by two pixels a frame, so neighbouring frames
                // differ. The other channels stay within a byte: y * 3 reaches 189 and n * 3
                // reaches 222.
                const bool bar = ((x + 2 * n) / 8) % 2 == 0;
                p[0] = bar ? 40 : 220;
                p[1] = static_cast<std::uint8_t>(y * 3);
                p[2] = static_cast<std::uint8_t>(n * 3);
                p[3] = 255;
            }
        ASSERT_TRUE(enc->frame(frame.data(), n, code)) << code;
    }
    ASSERT_TRUE(enc->finish());
    // The encoder is gone before its file is opened for reading and removed.
    enc.reset();
    std::string file;
    {
        std::FILE* f = std::fopen("vid_encoder_test.mp4", "rb");
        ASSERT_NE(f, nullptr);
        char b[65536];
        for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) file.append(b, n);
        std::fclose(f);
        std::remove("vid_encoder_test.mp4");
    }
    Mp4Track t;
    ASSERT_TRUE(mp4Track(file, t));
    EXPECT_EQ(t.sizes.size(), static_cast<std::size_t>(frames));
    EXPECT_EQ(t.duration, frames * 1000u);
    // Sample numbers start at 1, so the key frame at index 60 is sample 61.
    EXPECT_EQ(t.keys, (std::vector<std::uint32_t>{1, 61}));   // intra period 60
    EXPECT_EQ(static_cast<std::uint8_t>(t.sps[1]), 66);      // baseline

    ISVCDecoder* dec = nullptr;
    ASSERT_EQ(WelsCreateDecoder(&dec), 0);
    SDecodingParam param{};
    // With concealment off, a damaged or missing reference is reported instead of being painted
    // over.
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    ASSERT_EQ(dec->Initialize(&param), 0);
    auto annexB = [](const std::string& nal) { return std::string("\0\0\0\1", 4) + nal; };
    std::string head = annexB(t.sps) + annexB(t.pps);
    int decoded = 0;
    for (std::size_t i = 0; i < t.sizes.size(); ++i) {
        // Only the first sample gets the parameter sets, so the key frame at sample 61 must decode
        // with the same ones.
        std::string au = i == 0 ? head : std::string();
        std::uint64_t at = t.offsets[i], end = at + t.sizes[i];
        // A sample can hold several NAL units. Each 4-byte length is turned back into a start
        // code, and the step of 4 + len leads to the next length.
        while (at + 4 <= end) {
            const std::uint32_t len = mp4U32(file, at);
            au += annexB(file.substr(static_cast<std::size_t>(at + 4), len));
            at += 4 + len;
        }
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        const DECODING_STATE s = dec->DecodeFrameNoDelay(reinterpret_cast<const unsigned char*>(au.data()),
                                                         static_cast<int>(au.size()), planes, &info);
        // EXPECT rather than ASSERT lets the loop go on, so the decoder is still released below.
        EXPECT_EQ(s, dsErrorFree) << "frame " << i;
        if (info.iBufferStatus == 1) {
            ++decoded;
            EXPECT_EQ(info.UsrData.sSystemBuffer.iWidth, width);
            EXPECT_EQ(info.UsrData.sSystemBuffer.iHeight, height);
        }
    }
    dec->Uninitialize();
    WelsDestroyDecoder(dec);
    EXPECT_EQ(decoded, frames);
}
