#include "resampled_source.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "bytes.h"

namespace velmo {

namespace {
constexpr size_t kBlockBytes = 8192;
// The highest rate of real recordings; a damaged header may claim more.
constexpr uint32_t kMaxRate = 768000;
}  // namespace

MonoResampler::MonoResampler(uint32_t inRate, uint32_t outRate) : inRate_(inRate) {
    if (inRate == 0 || outRate == 0 || inRate > kMaxRate || outRate > kMaxRate) return;
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    const int r = swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_S16, static_cast<int>(outRate), &mono,
                                      AV_SAMPLE_FMT_S16, static_cast<int>(inRate), 0, nullptr);
    av_channel_layout_uninit(&mono);
    if (r < 0 || swr_ == nullptr || swr_init(swr_) < 0) swr_free(&swr_);
}

MonoResampler::~MonoResampler() { swr_free(&swr_); }

bool MonoResampler::run(const int16_t* in, size_t count, std::vector<int16_t>& out) {
    if (swr_ == nullptr || count > static_cast<size_t>(INT32_MAX)) return false;
    const int inSamples = static_cast<int>(count);
    const int room = swr_get_out_samples(swr_, inSamples);
    if (room < 0) return false;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(room) + 1);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data() + at)};
    const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in)};
    // Without input, the resampler gives what it still holds.
    const int made = swr_convert(swr_, outPlanes, room + 1, count != 0 ? inPlanes : nullptr, inSamples);
    out.resize(at + static_cast<size_t>(made < 0 ? 0 : made));
    return made >= 0;
}

bool MonoResampler::drain(std::vector<int16_t>& out) {
    for (;;) {
        const size_t before = out.size();
        if (!run(nullptr, 0, out)) return false;
        if (out.size() == before) return true;
    }
}

ResampledPcmSource::ResampledPcmSource(PcmSource& in, uint32_t inRate, uint32_t outRate)
    : in_(in), resampler_(inRate, outRate), block_(kBlockBytes) {}

bool ResampledPcmSource::refill() {
    if (!resampler_.ok() || failed_ || drained_) return false;
    resampled_.clear();
    if (!inEnded_) {
        const size_t got = in_.read(block_.data(), block_.size());
        if (got < block_.size()) inEnded_ = true;
        // Samples are whole: an odd trailing byte of the input is no sample.
        samples_.resize(got / 2);
        for (size_t i = 0; i < samples_.size(); ++i) samples_[i] = static_cast<int16_t>(readLe16(&block_[2 * i]));
        if (!samples_.empty() && !resampler_.run(samples_.data(), samples_.size(), resampled_)) failed_ = true;
    } else {
        if (!resampler_.drain(resampled_)) failed_ = true;
        drained_ = true;
    }
    if (failed_) return false;
    // What was read already goes before the buffer grows.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
    const size_t at = out_.size();
    out_.resize(at + 2 * resampled_.size());
    for (size_t i = 0; i < resampled_.size(); ++i) writeLe16(&out_[at + 2 * i], static_cast<uint16_t>(resampled_[i]));
    return true;
}

size_t ResampledPcmSource::read(uint8_t* into, size_t count) {
    while (out_.size() - head_ < count && refill()) {}
    const size_t n = std::min(count, out_.size() - head_);
    if (n != 0) std::memcpy(into, out_.data() + head_, n);
    head_ += n;
    return n;
}

}  // namespace velmo
