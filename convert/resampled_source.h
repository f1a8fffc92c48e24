// Mono 16-bit PCM brought from one sample rate to another, so that a song
// keeps its pitch and length: for an encoder that cannot take the song's own
// rate (LAME cannot raise a 1000 Hz source to the rate it encodes 64 kbit/s
// at), and for the frames of an MP3 that change rate part of the way through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pcm_stream.h"

struct SwrContext;

namespace velmo {

class MonoResampler {
  public:
    // Check ok() before use: no resampler is made for a rate of 0 or one
    // past any real recording's.
    MonoResampler(uint32_t inRate, uint32_t outRate);
    ~MonoResampler();
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;

    bool ok() const { return swr_ != nullptr; }
    uint32_t inRate() const { return inRate_; }
    // Appends to `out` what `count` samples at the input rate give; with a
    // count of 0, what the resampler still holds (the end of the run). False
    // when the resampler fails.
    bool run(const int16_t* in, size_t count, std::vector<int16_t>& out);
    // run(nullptr, 0) until nothing more comes.
    bool drain(std::vector<int16_t>& out);

  private:
    SwrContext* swr_ = nullptr;
    uint32_t inRate_ = 0;
};

class ResampledPcmSource : public PcmSource {
  public:
    // The samples of `in` at `inRate`, given at `outRate`. Check ok() before reading.
    ResampledPcmSource(PcmSource& in, uint32_t inRate, uint32_t outRate);

    bool ok() const { return resampler_.ok(); }
    size_t read(uint8_t* into, size_t count) override;
    bool failed() const override { return failed_ || in_.failed(); }

  private:
    // Resamples the next block of input, or at its end what the resampler
    // still holds; false once nothing more comes.
    bool refill();

    PcmSource& in_;
    MonoResampler resampler_;
    std::vector<uint8_t> block_;
    std::vector<int16_t> samples_;
    std::vector<int16_t> resampled_;
    std::vector<uint8_t> out_;  // resampled bytes not yet read, from `head_` on
    size_t head_ = 0;
    bool inEnded_ = false;
    bool drained_ = false;
    bool failed_ = false;
};

}  // namespace velmo
