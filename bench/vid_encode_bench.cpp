// The replay video's encoder on 480 x 864 frames of a ladder-like picture
// (rows of book bars and a moving tape on a plain body), against a baseline
// measured in the same run: openh264's EncodeFrame alone on the same frames,
// already in I420, with the video's settings. Prints, never fails on speed:
//   - the whole encoder (BGRA to I420, EncodeFrame, the MP4 writer into a
//     file; it makes frame n's I420 on the calling thread while its own
//     second thread encodes and writes frame n - 1) in frames per second (at
//     least 30) and its ratio to EncodeFrame alone (at most 1.15);
//   - the MP4 writer's share of the whole (under 5 %), timed alone on the
//     same encoded frames into memory.
#include <wels/codec_api.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/format.h"
#include "features/replay/mp4_writer.h"
#include "features/replay/vid_encoder.h"
#include "features/replay/vid_openh264.h"

namespace {

constexpr int width = 480, height = 864, frames = 120;

double nowNs() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Frame n: a grey body, bid and ask rows whose bars change with n, a price
// column of light marks and a tape of dots that moves left.
std::vector<std::uint8_t> ladderFrame(int n) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(width) * height * 4);
    const auto put = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        std::uint8_t* p = &f[(static_cast<std::size_t>(y) * width + x) * 4];
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) put(x, y, 200, 200, 200);
    for (int row = 0; row < height / 11; ++row) {
        const int y0 = row * 11;
        const bool ask = row < height / 22;
        const int bar = 20 + (row * 37 + n * (row % 3 + 1)) % 90;
        for (int y = y0 + 1; y < y0 + 10 && y < height; ++y) {
            for (int x = 360; x < 360 + bar && x < 450; ++x)
                ask ? put(x, y, 120, 120, 230) : put(x, y, 120, 210, 120);
            for (int x = 452; x < 478; x += 3)
                if ((x + y + row) % 4 == 0) put(x, y, 40, 40, 40);
        }
        if ((row * 7 + n) % 13 == 0)
            for (int y = y0 + 2; y < y0 + 9 && y < height; ++y)
                for (int x = 300 - (n * 4 + row) % 280; x < 310 - (n * 4 + row) % 280; ++x)
                    put(x, y, ask ? 60 : 60, ask ? 60 : 160, ask ? 200 : 60);
    }
    return f;
}

// openh264 with the video's own settings.
ISVCEncoder* bareEncoder(int bitrate) {
    ISVCEncoder* e = nullptr;
    if (WelsCreateSVCEncoder(&e) != 0 || !e) return nullptr;
    if (vidOpenh264Init(e, width, height, bitrate) != cmResultSuccess) {
        WelsDestroySVCEncoder(e);
        return nullptr;
    }
    return e;
}

}  // namespace

int main() {
    std::vector<std::vector<std::uint8_t>> bgra;
    for (int n = 0; n < frames; ++n) bgra.push_back(ladderFrame(n));
    std::vector<std::vector<std::uint8_t>> ys(frames), us(frames), vs(frames);
    for (int n = 0; n < frames; ++n) bgraToI420(bgra[n].data(), width, height, ys[n], us[n], vs[n]);
    const int bitrate = vidBitrate(width, height, 0);
    const auto dir = std::filesystem::temp_directory_path() / ("vd-vid-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::wstring path = toWide((dir / "bench.mp4").string());

    double bestWhole = 1e300, bestBare = 1e300, bestWriter = 1e300;
    std::vector<std::vector<std::uint8_t>> bits(frames);
    for (int round = 0; round < 5; ++round) {
        // The bare encoder on the ready I420 frames, its start and end
        // counted as the video's are.
        const double t0 = nowNs();
        ISVCEncoder* e = bareEncoder(bitrate);
        if (!e) {
            std::printf("video bench: openh264 did not start\n");
            return 0;
        }
        for (int n = 0; n < frames; ++n) {
            SSourcePicture pic{};
            pic.iColorFormat = videoFormatI420;
            pic.iPicWidth = width;
            pic.iPicHeight = height;
            pic.iStride[0] = width;
            pic.iStride[1] = pic.iStride[2] = width / 2;
            pic.pData[0] = ys[n].data();
            pic.pData[1] = us[n].data();
            pic.pData[2] = vs[n].data();
            pic.uiTimeStamp = n * 1000 / 30;
            SFrameBSInfo info{};
            e->EncodeFrame(&pic, &info);
            bits[n].clear();
            for (int i = 0; i < info.iLayerNum; ++i) {
                const SLayerBSInfo& layer = info.sLayerInfo[i];
                int size = 0;
                for (int k = 0; k < layer.iNalCount; ++k) size += layer.pNalLengthInByte[k];
                bits[n].insert(bits[n].end(), layer.pBsBuf, layer.pBsBuf + size);
            }
        }
        e->Uninitialize();
        WelsDestroySVCEncoder(e);
        bestBare = std::min(bestBare, nowNs() - t0);

        // The video's own encoder, BGRA in, the MP4 file out.
        const double t1 = nowNs();
        std::unique_ptr<VidEncoder> enc = vidOpenh264();
        long code = 0;
        bool ok = enc->open({path, width, height, bitrate}, code);
        for (int n = 0; ok && n < frames; ++n) ok = enc->frame(bgra[n].data(), n, code);
        ok = ok && enc->finish();
        bestWhole = std::min(bestWhole, nowNs() - t1);
        if (!ok) {
            std::printf("video bench: the encoder failed (%ld)\n", code);
            return 0;
        }

        // The writer alone on the same encoded frames, into memory.
        std::vector<std::uint8_t> file;
        file.reserve(8 << 20);
        Mp4Out out;
        out.write = [&file](const std::uint8_t* d, std::size_t n) {
            file.insert(file.end(), d, d + n);
            return true;
        };
        out.patch = [&file](std::uint64_t at, const std::uint8_t* d, std::size_t n) {
            if (at + n > file.size()) return false;
            std::copy(d, d + n, file.begin() + static_cast<std::ptrdiff_t>(at));
            return true;
        };
        const double t2 = nowNs();
        Mp4Writer w(std::move(out), width, height);
        bool written = w.begin();
        for (int n = 0; written && n < frames; ++n) written = w.addFrame(bits[n].data(), bits[n].size());
        written = written && w.finish();
        bestWriter = std::min(bestWriter, nowNs() - t2);
        if (!written) {
            std::printf("video bench: the writer failed\n");
            return 0;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    const double perFrame = bestWhole / frames;
    std::printf("video encoder, %d frames of %dx%d: %.2f ms a frame, %.0f frames/s (at least 30); EncodeFrame alone "
                "%.2f ms a frame, ratio %.2f (at most 1.15); the MP4 writer %.1f %% of it (under 5)\n",
                frames, width, height, perFrame / 1e6, 1e9 / perFrame, bestBare / frames / 1e6, bestWhole / bestBare,
                100 * bestWriter / bestWhole);
    return 0;
}
