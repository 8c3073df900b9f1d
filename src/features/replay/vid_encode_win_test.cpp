// The encoder thread as the Windows build runs it: the system's encoder when
// Media Foundation lists one, else openh264, into an MP4 whose boxes and
// frames are read back.
#include "features/replay/vid_encode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/data_folder.h"
#include "features/replay/mp4_box_reader.h"
#include "temp_data_dir.h"

TEST(VidEncodeWin, FramesThroughTheEncoderThreadIntoAnMp4) {
    TempDataDir tmp;
    const int width = 160, height = 96, frames = 45;
    auto st = std::make_shared<VidEncodeState>();
    // The cap of 0 selects the 12 000 000 limit; this size wants only about 160 x 96 x 30 x 0.12 =
    // 55 296 bits per second.
    st->params = {tmp.path() + L"\\vid_encode_win_test.mp4", width, height, vidBitrate(width, height, 0)};
    std::thread t = vidEncodeThread(st);
    for (int n = 0; n < frames; ++n) {
        std::vector<std::uint8_t> f(static_cast<std::size_t>(width) * height * 4);
        for (std::size_t i = 0; i < f.size(); i += 4) {
            const int x = static_cast<int>(i / 4 % width);
            // A blue ramp that moves three levels per frame and wraps: x = 159 in frame 44 gives
            // 291 % 256 = 35. Successive frames therefore differ.
            f[i] = static_cast<std::uint8_t>((x + 3 * n) % 256);
            f[i + 1] = 128;
            // The last frame gives 44 x 5 = 220, so red never wraps.
            f[i + 2] = static_cast<std::uint8_t>(n * 5);
            f[i + 3] = 255;
        }
        while (st->queued() > 29) std::this_thread::yield();
        st->push(std::move(f));
    }
    // Without abort the frames still queued are encoded, which the exact count below relies on.
    // The join comes before the file is read, since finish() completes it on that thread.
    st->stop(false);
    t.join();
    ASSERT_TRUE(st->done);
    ASSERT_TRUE(st->success) << st->encodeError;
    EXPECT_EQ(st->framesWritten.load(), frames);
    // Fails too when the system lists an encoder that then does not open and openh264 takes over.
    EXPECT_STREQ(vidEncoderName(), st->encoderUsed.c_str());
    std::string file;
    {
        std::FILE* f = openFile(st->params.path, "rb");
        ASSERT_NE(f, nullptr);
        char b[65536];
        for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) file.append(b, n);
        std::fclose(f);
    }
    std::vector<Mp4Box> boxes;
    ASSERT_TRUE(mp4Boxes(file, boxes));
    ASSERT_NE(mp4Find(boxes, "moov/trak/mdia/minf/stbl/stsz"), nullptr);
    // An stsz body holds four bytes of version and flags, four of common sample size, then the
    // sample count, hence offset 8.
    EXPECT_EQ(mp4U32(file, mp4Find(boxes, "moov/trak/mdia/minf/stbl/stsz")->body + 8), static_cast<std::uint32_t>(frames));
    // Only openh264 writes through the project's own MP4 writer, so its exact values are checked
    // just here: 45 frames of 1000 units make 45 000, and sample 1 is a key frame.
    if (st->encoderUsed == "openh264") {
        Mp4Track track;
        ASSERT_TRUE(mp4Track(file, track));
        EXPECT_EQ(track.width, static_cast<std::uint32_t>(width));
        EXPECT_EQ(track.height, static_cast<std::uint32_t>(height));
        EXPECT_EQ(track.duration, frames * 1000u);
        EXPECT_EQ(track.keys.front(), 1u);
    }
}

// An encoder that cannot start: the Windows text with its code, no file.
TEST(VidEncodeWin, NoEncoderStartsIsTheCodecsError) {
    TempDataDir tmp;
    auto st = std::make_shared<VidEncodeState>();
    // The folders in this path are not made, so the encoders have nowhere to create the file.
    st->params = {tmp.path() + L"\\no\\such\\folder\\x.mp4", 64, 64, 100000};
    std::thread t = vidEncodeThread(st);
    // No frame is pushed; should an encoder open after all, this still ends the loop and lets the
    // join return.
    st->stop(false);
    t.join();
    EXPECT_FALSE(st->success);
    // rfind from position 0 tests only the start of the text, as the code after it depends on
    // which encoder failed first.
    EXPECT_EQ(st->encodeError.rfind("видео-кодек H.264 Windows не запустился (0x", 0), 0u) << st->encodeError;
}
