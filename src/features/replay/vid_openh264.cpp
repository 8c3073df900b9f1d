#include <wels/codec_api.h>

#include <algorithm>
#include <cstdio>

#include "core/data_folder.h"
#include "features/replay/mp4_writer.h"
#include "features/replay/vid_encoder.h"

namespace {

class Openh264Encoder final : public VidEncoder {
public:
    ~Openh264Encoder() override {
        release();
        if (file_) std::fclose(file_);
    }

    bool open(const VidEncodeParams& params, long& code) override {
        width_ = params.width;
        height_ = params.height;
        if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) {
            code = -1;
            return false;
        }
        SEncParamExt p;
        enc_->GetDefaultParams(&p);
        p.iUsageType = SCREEN_CONTENT_REAL_TIME;
        p.iPicWidth = width_;
        p.iPicHeight = height_;
        p.iTargetBitrate = params.bitrate;
        p.iMaxBitrate = params.bitrate;
        p.iRCMode = RC_BITRATE_MODE;
        p.fMaxFrameRate = 30;
        p.iSpatialLayerNum = 1;
        p.iTemporalLayerNum = 1;
        p.uiIntraPeriod = 60;
        p.eSpsPpsIdStrategy = CONSTANT_ID;
        p.bEnableFrameSkip = false;
        p.iMultipleThreadIdc = 1;
        SSpatialLayerConfig& layer = p.sSpatialLayers[0];
        layer.iVideoWidth = width_;
        layer.iVideoHeight = height_;
        layer.fFrameRate = 30;
        layer.iSpatialBitrate = params.bitrate;
        layer.iMaxSpatialBitrate = params.bitrate;
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        int quiet = WELS_LOG_ERROR;
        enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        const int r = enc_->InitializeExt(&p);
        if (r != cmResultSuccess) {
            code = r;
            return false;
        }
        int format = videoFormatI420;
        enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        file_ = openFile(params.path, "wb");
        if (!file_) {
            code = -2;
            return false;
        }
        std::FILE* f = file_;
        Mp4Out out;
        out.write = [f](const std::uint8_t* d, std::size_t n) { return std::fwrite(d, 1, n, f) == n; };
        out.patch = [f](std::uint64_t at, const std::uint8_t* d, std::size_t n) {
            return std::fflush(f) == 0 && at < 0x7FFFFFFF && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
                   std::fwrite(d, 1, n, f) == n && std::fseek(f, 0, SEEK_END) == 0;
        };
        mp4_ = std::make_unique<Mp4Writer>(std::move(out), width_, height_);
        if (!mp4_->begin()) {
            code = -3;
            return false;
        }
        return true;
    }

    bool frame(const std::uint8_t* bgra, std::int64_t n, long& code) override {
        bgraToI420(bgra, width_, height_, y_, u_, v_);
        SSourcePicture pic{};
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = width_;
        pic.iPicHeight = height_;
        pic.iStride[0] = width_;
        pic.iStride[1] = pic.iStride[2] = (width_ + 1) / 2;
        pic.pData[0] = y_.data();
        pic.pData[1] = u_.data();
        pic.pData[2] = v_.data();
        pic.uiTimeStamp = static_cast<long long>(n * 1000 / 30);
        SFrameBSInfo info{};
        const int r = enc_->EncodeFrame(&pic, &info);
        if (r != cmResultSuccess) {
            code = r;
            return false;
        }
        bits_.clear();
        if (info.eFrameType != videoFrameTypeSkip && info.eFrameType != videoFrameTypeInvalid)
            for (int i = 0; i < info.iLayerNum; ++i) {
                const SLayerBSInfo& layer = info.sLayerInfo[i];
                std::size_t size = 0;
                for (int k = 0; k < layer.iNalCount; ++k) size += static_cast<std::size_t>(layer.pNalLengthInByte[k]);
                bits_.insert(bits_.end(), layer.pBsBuf, layer.pBsBuf + size);
            }
        if (!mp4_->addFrame(bits_.data(), bits_.size())) {
            code = -4;
            return false;
        }
        return true;
    }

    bool finish() override {
        const bool written = mp4_ && mp4_->finish();
        release();
        const bool closed = file_ && std::fclose(file_) == 0;
        file_ = nullptr;
        return written && closed;
    }

private:
    ISVCEncoder* enc_ = nullptr;
    std::FILE* file_ = nullptr;
    std::unique_ptr<Mp4Writer> mp4_;
    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> y_, u_, v_, bits_;

    void release() {
        if (!enc_) return;
        enc_->Uninitialize();
        WelsDestroySVCEncoder(enc_);
        enc_ = nullptr;
    }
};

}  // namespace

std::unique_ptr<VidEncoder> vidOpenh264() { return std::make_unique<Openh264Encoder>(); }

void bgraToI420(const std::uint8_t* bgra, int width, int height, std::vector<std::uint8_t>& y,
                std::vector<std::uint8_t>& u, std::vector<std::uint8_t>& v) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    y.resize(static_cast<std::size_t>(width) * height);
    u.resize(static_cast<std::size_t>(cw) * ch);
    v.resize(u.size());
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* px = bgra + static_cast<std::size_t>(row) * width * 4;
        std::uint8_t* out = y.data() + static_cast<std::size_t>(row) * width;
        for (int x = 0; x < width; ++x, px += 4)
            out[x] = static_cast<std::uint8_t>(((66 * px[2] + 129 * px[1] + 25 * px[0] + 128) >> 8) + 16);
    }
    for (int cy = 0; cy < ch; ++cy) {
        const int r0 = 2 * cy, r1 = std::min(r0 + 1, height - 1);
        for (int cx = 0; cx < cw; ++cx) {
            const int c0 = 2 * cx, c1 = std::min(c0 + 1, width - 1);
            int b = 0, g = 0, r = 0;
            for (int rr : {r0, r1})
                for (int cc : {c0, c1}) {
                    const std::uint8_t* px = bgra + (static_cast<std::size_t>(rr) * width + cc) * 4;
                    b += px[0];
                    g += px[1];
                    r += px[2];
                }
            b = (b + 2) / 4;
            g = (g + 2) / 4;
            r = (r + 2) / 4;
            const std::size_t at = static_cast<std::size_t>(cy) * cw + cx;
            u[at] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            v[at] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

int vidBitrate(int width, int height, int cap) {
    const double wanted = static_cast<double>(width) * height * 30 * 0.12;
    const double most = cap > 0 ? cap : 12000000;
    return static_cast<int>(std::min(wanted, most));
}
