#include "mp3_decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "audio_fixtures.h"
#include "mp3_silent_frames.h"
#include "tempdir.h"

using namespace velmo;
using namespace velmo::test;

namespace {

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(readLe16(&bytes[2 * i]));
    return s;
}

struct Decoded {
    int result = -99;
    Mp3Info info;
    std::vector<int16_t> samples;
};

Decoded decodeFile(const std::string& path) {
    TempDir dir;
    Decoded d;
    d.result = decodeMp3(path, dir.file("raw.tmp"), d.info);
    d.samples = samplesOf(readFileBytes(dir.file("raw.tmp")));
    return d;
}

Decoded decodeBytes(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    writeFileBytes(dir.file("song.mp3"), bytes);
    return decodeFile(dir.file("song.mp3"));
}

std::pair<int, Mp3Info> probeBytes(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    writeFileBytes(dir.file("song.mp3"), bytes);
    Mp3Info info;
    int r = probeMp3Length(dir.file("song.mp3"), info);
    return {r, info};
}

}  // namespace

// ---------------------------------------------------------------- decoding

TEST(Mp3Decode, FixturesGiveTheirFirstFrameAndWholeFrames) {
    struct Row {
        const char* file;
        uint32_t sampleRate;
        uint16_t layer;
        uint32_t bitRate;
        size_t samplesPerFrame;
    };
    const Row rows[] = {
        {"l3_44100_cbr128_stereo.mp3", 44100, 3, 128000, 1152},
        {"l3_48000_cbr128_mono_nopad.mp3", 48000, 3, 128000, 1152},
        {"l3_22050_cbr64_stereo.mp3", 22050, 3, 64000, 576},
        {"l3_24000_cbr32_mono.mp3", 24000, 3, 32000, 576},
        {"l3_8000_cbr16_mono.mp3", 8000, 3, 16000, 576},
        {"l3_11025_cbr32_stereo.mp3", 11025, 3, 32000, 576},
        {"l2_44100_cbr128_stereo.mp3", 44100, 2, 128000, 1152},
        {"l3_44100_vbr_xing.mp3", 44100, 3, 256000, 1152},  // the first audio frame's: the Xing frame is left out
    };
    const auto durations = fixtureDurations();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        Decoded d = decodeFile(fixture(r.file));
        EXPECT_EQ(kMp3DecodeOk, d.result);
        EXPECT_TRUE(mp3HasAudio(d.info));
        EXPECT_EQ(r.sampleRate, d.info.sampleRate);
        EXPECT_EQ(r.layer, d.info.layer);
        EXPECT_EQ(r.bitRate, d.info.bitRate);
        EXPECT_EQ(0u, d.samples.size() % r.samplesPerFrame);
        // About as long as the song (2 s of tone), give or take the encoder's delay.
        const double seconds = static_cast<double>(d.samples.size()) / r.sampleRate;
        EXPECT_NEAR(durations.at(r.file), seconds, 0.1);
        // Real audio, not silence.
        int peak = 0;
        for (int16_t s : d.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_GT(peak, 4000);
    }
}

TEST(Mp3Decode, LastFrameEndingExactlyAtTheEndOfTheFileIsDecoded) {
    // 384-byte frames without padding and without a tag frame: the file ends
    // exactly behind its last frame.
    const std::string path = fixture("l3_48000_cbr128_mono_nopad.mp3");
    const auto size = std::filesystem::file_size(path);
    ASSERT_EQ(0u, size % 384);
    Decoded d = decodeFile(path);
    EXPECT_EQ(kMp3DecodeOk, d.result);
    EXPECT_EQ(size / 384 * 1152, d.samples.size());
}

TEST(Mp3Decode, TagsAroundTheFramesLeaveTheSamplesUnchanged) {
    const Decoded plain = decodeFile(fixture("l3_44100_cbr128_stereo.mp3"));
    ASSERT_FALSE(plain.samples.empty());
    for (const char* tagged : {"l3_44100_id3v2.mp3", "l3_44100_id3v1.mp3", "l3_44100_id3v1v2.mp3"}) {
        SCOPED_TRACE(tagged);
        const Decoded d = decodeFile(fixture(tagged));
        EXPECT_EQ(kMp3DecodeOk, d.result);
        EXPECT_EQ(plain.samples, d.samples);
    }
}

TEST(Mp3Decode, FramesSplitAcrossInputBlocksAreCarriedOver) {
    // 20 copies of a 384-byte-frame song make 652800 bytes: the first 524288-byte
    // block ends inside a frame, whose bytes must be carried into the next block.
    const auto one = readFileBytes(fixture("l3_48000_cbr128_mono_nopad.mp3"));
    std::vector<uint8_t> many;
    for (int i = 0; i < 20; ++i) many = concat(many, one);
    ASSERT_GT(many.size(), 524288u);
    ASSERT_NE(0u, 524288 % 384);

    const Decoded single = decodeBytes(one);
    const Decoded d = decodeBytes(many);
    EXPECT_EQ(kMp3DecodeOk, d.result);
    ASSERT_EQ(20 * single.samples.size(), d.samples.size());
    // From its second frame on, every copy decodes exactly as the song alone
    // (the first frame of a copy overlaps with the end of the one before).
    for (size_t copy = 0; copy < 20; ++copy) {
        const size_t base = copy * single.samples.size();
        for (size_t i = 1152; i < single.samples.size(); ++i) {
            ASSERT_EQ(single.samples[i], d.samples[base + i]) << "copy " << copy << " sample " << i;
        }
    }
}

TEST(Mp3Decode, FileWithoutFramesGivesNoSamplesAndNoSampleRate) {
    const std::vector<uint8_t> text(5000, 'x');
    const Decoded d = decodeBytes(text);
    EXPECT_EQ(kMp3DecodeOk, d.result);
    EXPECT_TRUE(d.samples.empty());
    EXPECT_FALSE(mp3HasAudio(d.info));
    EXPECT_EQ(0u, d.info.sampleRate);
    EXPECT_EQ(0, d.info.layer);
}

TEST(Mp3Decode, ReusedRecordTellsAFramelessSongFromTheSongBefore) {
    TempDir dir;
    writeFileBytes(dir.file("text.mp3"), std::vector<uint8_t>(5000, 'x'));
    Mp3Info info;
    ASSERT_EQ(kMp3DecodeOk, decodeMp3(fixture("l3_44100_cbr128_stereo.mp3"), dir.file("raw.tmp"), info));
    ASSERT_TRUE(mp3HasAudio(info));
    EXPECT_EQ(kMp3DecodeOk, decodeMp3(dir.file("text.mp3"), dir.file("raw.tmp"), info));
    EXPECT_FALSE(mp3HasAudio(info));
    EXPECT_EQ(0u, info.sampleRate);
    // The probe, too, starts afresh.
    info.sampleRate = 44100;
    info.layer = 3;
    EXPECT_EQ(kMp3ProbeOk, probeMp3Length(dir.file("text.mp3"), info));
    EXPECT_FALSE(mp3HasAudio(info));
}

TEST(Mp3Decode, FilesThatDoNotOpenFailWithoutWriting) {
    TempDir dir;
    Mp3Info info;
    EXPECT_EQ(kMp3DecodeReadFailed, decodeMp3(dir.file("missing.mp3"), dir.file("raw.tmp"), info));
    EXPECT_FALSE(std::filesystem::exists(dir.file("raw.tmp")));
    EXPECT_EQ(kMp3DecodeReadFailed, decodeMp3(dir.path(), dir.file("raw.tmp"), info));  // a folder
    EXPECT_EQ(kMp3DecodeReadFailed,
              decodeMp3(fixture("l3_44100_cbr128_stereo.mp3"), dir.file("no/such/folder/raw.tmp"), info));
    EXPECT_FALSE(mp3HasAudio(info));
}

TEST(Mp3Decode, ShortWriteGivesResult2) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Mp3Info info;
    EXPECT_EQ(kMp3DecodeWriteFailed, decodeMp3(fixture("l3_44100_cbr128_stereo.mp3"), "/dev/full", info));
    // A song shorter than one output block fails at the final write.
    const auto frames = silentFrames(kL3Stereo44100, 417, 10);
    TempDir dir;
    writeFileBytes(dir.file("short.mp3"), frames);
    EXPECT_EQ(kMp3DecodeWriteFailed, decodeMp3(dir.file("short.mp3"), "/dev/full", info));
}

TEST(Mp3Decode, SampleRateIsTheFirstGoodFramesWhateverLaterFramesDeclare) {
    // Frames at 44100 Hz followed by frames at 32000 Hz: every frame is
    // decoded, the rate is the first one's, and the later frames are brought
    // to it, so that they last what they lasted.
    const auto frames = concat(silentFrames(kL3Stereo44100, 417, 5), silentFrames(kL3Stereo32000, 576, 5));
    const Decoded d = decodeBytes(frames);
    EXPECT_EQ(kMp3DecodeOk, d.result);
    EXPECT_EQ(44100u, d.info.sampleRate);
    EXPECT_NEAR(5.0 * 1152 + 5.0 * 1152 * 44100 / 32000, static_cast<double>(d.samples.size()), 16.0);
}

// A stream that changes its rate half way keeps its pitch and its length: 3 s
// of 440 Hz at 22050 Hz, then 3 s of it at 44100 Hz, decode to 6 s at
// 22050 Hz with the tone at 440 Hz throughout, and the probe says as much.
TEST(Mp3Decode, ARateChangeHalfWayKeepsPitchAndLength) {
    const std::string path = std::string(VELMO_PROBE_FIXTURES) + "/two_rates.mp3";
    const Decoded d = decodeFile(path);
    ASSERT_EQ(kMp3DecodeOk, d.result);
    ASSERT_EQ(22050u, d.info.sampleRate);
    const double seconds = static_cast<double>(d.samples.size()) / 22050.0;
    // Each half carries its encoder's delay and padding, a few hundredths of a second.
    EXPECT_NEAR(6.0, seconds, 0.15);
    Mp3Info probed;
    ASSERT_EQ(kMp3ProbeOk, probeMp3Length(path, probed));
    EXPECT_NEAR(seconds, probed.duration, seconds * 0.02);
    // The tone's pitch in each half, from its upward zero crossings over one second.
    for (const double from : {1.0, 4.5}) {
        SCOPED_TRACE(from);
        const size_t a = static_cast<size_t>(from * 22050), b = a + 22050;
        ASSERT_LT(b, d.samples.size());
        int crossings = 0;
        for (size_t i = a + 1; i < b; ++i)
            if (d.samples[i - 1] < 0 && d.samples[i] >= 0) ++crossings;
        EXPECT_NEAR(440, crossings, 5);
    }
}

// ------------------------------------------------------ conformance streams

namespace {

// Our truncating decoder against a reference that rounds to nearest, both
// mixed to one channel: a unit or two apart on every sample.
constexpr int kConformanceTolerance = 2;

// Streams whose reference this comparison cannot use: l3-he_mode switches
// between one and two channels from frame to frame, so its reference has no
// fixed layout; l3-si_huff drives the synthesis past full scale, where libmad's
// fixed-point headroom ends; in l3-test45 and l3-test46 (MPEG-2 intensity
// stereo) mpg123 also differs from the reference by thousands of units.
const char* const kUncomparable[] = {"l3-he_mode.bit", "l3-si_huff.bit", "l3-test45.bit", "l3-test46.bit"};

int16_t mixToMonoForTest(int16_t l, int16_t r) { return static_cast<int16_t>((l + r) / 2); }

// Channels of a stream from its first frame header's mode bits.
int channelsOf(const std::vector<uint8_t>& stream) {
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0xFF && (stream[i + 1] & 0xE0) == 0xE0) return (stream[i + 3] >> 6) == 3 ? 1 : 2;
    }
    return 0;
}

}  // namespace

TEST(Mp3Decode, LayerIIIConformanceStreamsMatchTheirReferencesMixedToOneChannel) {
    const std::string dir = std::string(VELMO_VECTORS_DIR) + "/mp3";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no vectors at " << dir;
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const bool conformance =
            (name.rfind("l3-", 0) == 0 && name.find("nonstandard") == std::string::npos) || name.rfind("M2L3_", 0) == 0;
        if (!conformance || entry.path().extension() != ".bit") continue;
        if (std::find(std::begin(kUncomparable), std::end(kUncomparable), name) != std::end(kUncomparable)) continue;
        std::filesystem::path refPath = entry.path();
        refPath.replace_extension(".pcm");
        if (!std::filesystem::exists(refPath)) continue;
        SCOPED_TRACE(name);

        const int channels = channelsOf(readFileBytes(entry.path().string()));
        ASSERT_NE(0, channels);
        const auto raw = samplesOf(readFileBytes(refPath.string()));
        std::vector<int16_t> ref(raw.size() / channels);
        for (size_t i = 0; i < ref.size(); ++i) {
            ref[i] = channels == 1 ? raw[i] : mixToMonoForTest(raw[2 * i], raw[2 * i + 1]);
        }
        const Decoded d = decodeFile(entry.path().string());
        EXPECT_EQ(kMp3DecodeOk, d.result);
        ASSERT_FALSE(d.samples.empty());

        // The reference may lack the decoder's first one or two frames.
        int best = INT32_MAX;
        size_t bestLag = 0;
        for (size_t lag : {size_t{0}, size_t{576}, size_t{1152}, size_t{2304}}) {
            if (lag >= d.samples.size()) continue;
            const size_t n = std::min(ref.size(), d.samples.size() - lag);
            int worst = 0;
            for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(d.samples[lag + i] - ref[i]));
            if (worst < best) {
                best = worst;
                bestLag = lag;
            }
        }
        EXPECT_LE(best, kConformanceTolerance) << "aligned at " << bestLag;
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

TEST(Mp3Decode, MalformedStreamsGiveADefinedResult) {
    const std::string dir = std::string(VELMO_VECTORS_DIR) + "/mp3";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no vectors at " << dir;
    int seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const bool malformed = name.find("nonstandard") != std::string::npos || name.rfind("ILL", 0) == 0 ||
                               entry.path().parent_path().filename() == "fuzz";
        if (!malformed || !entry.is_regular_file() || entry.path().extension() == ".pcm") continue;
        SCOPED_TRACE(name);
        const Decoded d = decodeFile(entry.path().string());
        EXPECT_TRUE(d.result == kMp3DecodeOk || d.result == kMp3DecodeReadFailed);
        if (!mp3HasAudio(d.info)) {
            EXPECT_TRUE(d.samples.empty());
        }
        Mp3Info info;
        const int probed = probeMp3Length(entry.path().string(), info);
        EXPECT_TRUE(probed == kMp3ProbeOk || probed == kMp3ProbeFailed);
        EXPECT_TRUE(std::isfinite(info.duration));
        EXPECT_GE(info.duration, 0.0);
        if (info.layer == 0) {
            EXPECT_EQ(0.0, info.duration);
        }
        ++seen;
    }
    EXPECT_GE(seen, 20);
}

// ------------------------------------------------------------------ tag size

TEST(Mp3TagSize, CountsId3v2HeaderSizeAndId3v1Tag) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t expected;
    };
    std::vector<uint8_t> v2 = {'I', 'D', '3', 3, 0, 0, 0x00, 0x00, 0x02, 0x01};
    std::vector<uint8_t> body(600, 0x55);
    std::vector<uint8_t> v1(128, 0);
    std::memcpy(v1.data(), "TAG", 3);
    // Size bytes are taken whole, high bits included.
    std::vector<uint8_t> v2High = {'I', 'D', '3', 4, 0, 0, 0x00, 0x00, 0x81, 0xFF};
    const Row rows[] = {
        {"both tags: 257 + 10 + 128", concat(concat(v2, body), v1), 395},
        {"ID3v2 only", concat(v2, body), 267},
        {"ID3v1 only", concat(body, v1), 128},
        {"neither", body, 0},
        {"ID3v2 larger than the file",
         concat(std::vector<uint8_t>{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, body), 0x0FFFFFFF + 10},
        {"high bits", concat(v2High, body), 129 * 128 + 255 + 10},
        {"exactly an ID3v1 tag", v1, 128},
        {"ID3 header alone", v2, 267},
        {"shorter than a header", {'I', 'D', '3'}, 0},
        {"empty", {}, 0},
    };
    TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        writeFileBytes(dir.file("t.mp3"), r.bytes);
        EXPECT_EQ(r.expected, mp3TagSize(dir.file("t.mp3")));
    }
    EXPECT_EQ(0u, mp3TagSize(dir.file("missing.mp3")));
    EXPECT_EQ(0u, mp3TagSize(dir.path()));
    EXPECT_EQ(168u, mp3TagSize(fixture("l3_44100_id3v2.mp3")));
    EXPECT_EQ(2088u + 128, mp3TagSize(fixture("l3_44100_id3v1v2.mp3")));
    EXPECT_EQ(128u, mp3TagSize(fixture("l3_44100_id3v1.mp3")));
}

// --------------------------------------------------------------------- probe

TEST(Mp3Probe, VbrHeaderCountIsTakenOnlyWhenTheFileHoldsItsFrames) {
    // 40 frames: a header frame and 39 of silence. A count the file can hold
    // (41 here, within a frame of the truth) is taken; one it cannot hold,
    // either way, gives the 39 frames the walk over the headers finds.
    struct Row {
        const char* name;
        const uint8_t* header;
        size_t frameBytes;
        const char* tag;
        size_t tagAt;
        uint32_t claim;
        uint32_t expected;
        double samplesPerFrame;
        double rate;
    };
    const Row rows[] = {
        {"Xing at 36", kL3Stereo44100, 417, "Xing", 36, 41, 41, 1152, 44100},
        {"Info at 36", kL3Stereo44100, 417, "Info", 36, 38, 38, 1152, 44100},
        {"VBRI at 36", kL3Stereo44100, 417, "VBRI", 36, 39, 39, 1152, 44100},
        {"Xing at 21, mono", kL3Mono44100, 417, "Xing", 21, 41, 41, 1152, 44100},
        {"Xing at 13, MPEG-2 mono", kL3Mpeg2Mono22050, 208, "Xing", 13, 40, 40, 576, 22050},
        {"claims 100000", kL3Stereo44100, 417, "Xing", 36, 100000, 39, 1152, 44100},
        {"claims 0xFFFFFFFF", kL3Stereo44100, 417, "Xing", 36, 0xFFFFFFFF, 39, 1152, 44100},
        {"claims 0", kL3Stereo44100, 417, "Xing", 36, 0, 39, 1152, 44100},
        {"claims far fewer", kL3Stereo44100, 417, "Xing", 36, 3, 39, 1152, 44100},
        {"VBRI claims 100000", kL3Stereo44100, 417, "VBRI", 36, 100000, 39, 1152, 44100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> frames(r.frameBytes * 40, 0);
        for (size_t i = 0; i < 40; ++i) std::memcpy(&frames[i * r.frameBytes], r.header, 4);
        if (std::strcmp(r.tag, "VBRI") == 0) {
            std::memcpy(&frames[36], "VBRI", 4);
            writeBe32(&frames[46], static_cast<uint32_t>(frames.size()));
            writeBe32(&frames[50], r.claim);
        } else {
            std::memcpy(&frames[r.tagAt], r.tag, 4);
            writeBe32(&frames[r.tagAt + 4], 1);  // the frame count is there
            writeBe32(&frames[r.tagAt + 8], r.claim);
        }
        auto [result, info] = probeBytes(frames);
        EXPECT_EQ(kMp3ProbeOk, result);
        EXPECT_EQ(r.expected, info.frameCount);
        EXPECT_DOUBLE_EQ(r.expected * (r.samplesPerFrame / r.rate), info.duration);
        // Bytes after the audio that no count explains: the frames are walked.
        auto [result2, padded] = probeBytes(concat(frames, std::vector<uint8_t>(100000, 0)));
        EXPECT_EQ(39u, padded.frameCount);
    }
    // A byte count in the Xing frame that disagrees with the file: walked.
    std::vector<uint8_t> frames = silentFrames(kL3Stereo44100, 417, 40);
    std::memcpy(&frames[36], "Xing", 4);
    writeBe32(&frames[40], 3);  // frames and bytes
    writeBe32(&frames[44], 41);
    writeBe32(&frames[48], static_cast<uint32_t>(frames.size()));
    EXPECT_EQ(41u, probeBytes(frames).second.frameCount);
    writeBe32(&frames[48], static_cast<uint32_t>(frames.size() * 2));
    EXPECT_EQ(39u, probeBytes(frames).second.frameCount);
}

TEST(Mp3Probe, FramesAreCountedByWalkingTheirHeaders) {
    TempDir dir;
    // 10,000 frames of 417 bytes: 261.22 s.
    const std::string path = dir.file("cbr.mp3");
    writeFileBytes(path, silentFrames(kL3Stereo44100, 417, 10000));
    Mp3Info info;
    EXPECT_EQ(kMp3ProbeOk, probeMp3Length(path, info));
    EXPECT_EQ(10000u, info.frameCount);
    EXPECT_NEAR(261.22, info.duration, 0.005);

    // Bytes that are no frames count for nothing, wherever they lie.
    writeFileBytes(path, silentFrames(kL3Stereo44100, 417, 2));
    std::filesystem::resize_file(path, 4170000);
    EXPECT_EQ(kMp3ProbeOk, probeMp3Length(path, info));
    EXPECT_EQ(2u, info.frameCount);

    // Frames of both lengths, as padding comes and goes, each counted once.
    auto padded = silentFrames(kL3Stereo44100Padded, 418, 5);
    auto [r3, p] = probeBytes(concat(concat(padded, silentFrames(kL3Stereo44100, 417, 9)), padded));
    EXPECT_EQ(19u, p.frameCount);

    // Damaged bytes in the middle are passed over as a decoder resynchronises.
    auto damaged = concat(concat(silentFrames(kL3Stereo44100, 417, 10), std::vector<uint8_t>(333, 0x55)),
                          silentFrames(kL3Stereo44100, 417, 10));
    EXPECT_EQ(20u, probeBytes(damaged).second.frameCount);
    // A last frame cut short decodes to nothing and is not counted.
    auto cut = silentFrames(kL3Stereo44100, 417, 10);
    cut.resize(cut.size() - 100);
    EXPECT_EQ(9u, probeBytes(cut).second.frameCount);
}

TEST(Mp3Probe, TagsAreSkippedByTheirSizesAtBothEnds) {
    const std::vector<uint8_t> audio = silentFrames(kL3Stereo44100, 417, 10);
    // An ID3v2 tag whose body is nothing but frames of another rate that
    // follow one another: skipped by its size, never searched.
    std::vector<uint8_t> body = silentFrames(kL3Stereo32000, 576, 8);
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    const uint32_t n = static_cast<uint32_t>(body.size());
    tag[6] = (n >> 21) & 0x7F;
    tag[7] = (n >> 14) & 0x7F;
    tag[8] = (n >> 7) & 0x7F;
    tag[9] = n & 0x7F;
    tag = concat(tag, body);
    std::vector<uint8_t> v1(128, 0);
    std::memcpy(v1.data(), "TAG", 3);
    std::vector<uint8_t> ape(32, 0);
    std::memcpy(ape.data(), "APETAGEX", 8);
    writeLe32(&ape[12], 32);
    // Lyrics3 v2 whose lyrics field holds two whole frames a decoder would take.
    const std::vector<uint8_t> lyricsFrames = silentFrames(kL3Stereo44100, 417, 2);
    const std::string lyricsText =
        "LYRICSBEGINLYR00834" + std::string(lyricsFrames.begin(), lyricsFrames.end());
    std::string lyricsSize = std::to_string(lyricsText.size());
    lyricsSize.insert(0, 6 - lyricsSize.size(), '0');
    const std::string lyricsTail = lyricsText + lyricsSize + "LYRICS200";
    const std::vector<uint8_t> lyrics(lyricsTail.begin(), lyricsTail.end());
    const std::vector<uint8_t> junk(700, 'j');
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"one tag", concat(tag, audio)},
        {"two tags in a row", concat(concat(tag, tag), audio)},
        {"junk, then a tag", concat(concat(concat(tag, junk), tag), audio)},
        {"ID3v1 and APE at the end", concat(concat(concat(tag, audio), ape), v1)},
        {"Lyrics3 with a frame header in it, then ID3v1", concat(concat(concat(tag, audio), lyrics), v1)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto [result, info] = probeBytes(r.bytes);
        EXPECT_EQ(kMp3ProbeOk, result);
        EXPECT_EQ(44100u, info.sampleRate);
        EXPECT_EQ(10u, info.frameCount);
        const Decoded d = decodeBytes(r.bytes);
        EXPECT_EQ(44100u, d.info.sampleRate);
        EXPECT_EQ(10u * 1152, d.samples.size());
    }
    // A tag that declares more than the file holds is no tag: the frames after its header count.
    const std::vector<uint8_t> bigId3 = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    EXPECT_EQ(10u, probeBytes(concat(bigId3, audio)).second.frameCount);
}

TEST(Mp3Probe, LayerIPaddingMakesTheFrameFourBytesLonger) {
    auto [r1, plain] = probeBytes(silentFrames(kL1Mono32000, 48, 52));         // 2496 bytes
    auto [r2, padded] = probeBytes(silentFrames(kL1Mono32000Padded, 52, 48));  // 2496 bytes
    EXPECT_EQ(kMp3ProbeOk, r1);
    EXPECT_EQ(kMp3ProbeOk, r2);
    EXPECT_EQ(1, plain.layer);
    EXPECT_EQ(52u, plain.frameCount);
    EXPECT_EQ(48u, padded.frameCount);
    EXPECT_DOUBLE_EQ(52 * (384.0 / 32000), plain.duration);
}

TEST(Mp3Probe, FixtureDurationsAgreeWithFfprobe) {
    const auto durations = fixtureDurations();
    int checked = 0;
    for (const auto& [name, expected] : durations) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mp3") != 0) continue;
        SCOPED_TRACE(name);
        Mp3Info info;
        EXPECT_EQ(kMp3ProbeOk, probeMp3Length(fixture(name), info));
        EXPECT_NEAR(expected, info.duration, std::max(0.1, expected * 0.01));
        ++checked;
    }
    EXPECT_GE(checked, 12);
}

TEST(Mp3Probe, FixturesLastWhatDecodes) {
    // Every frame the probe counts is one libmad decodes, and no other: the
    // length is the decoded samples' to the sample.
    std::vector<std::string> files;
    for (const auto& [name, seconds] : fixtureDurations())
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0) files.push_back(fixture(name));
    for (const char* name : {"cbr32_22050_info.mp3", "vbr_no_xing.mp3", "junk_two_id3.mp3", "cover_false_sync.mp3",
                             "chapter_false_sync.mp3", "xing_100000.mp3", "cbr128_plain.mp3", "vbr_xing.mp3"})
        files.push_back(std::string(VELMO_PROBE_FIXTURES) + "/" + name);
    EXPECT_GE(files.size(), 20u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Mp3Info info;
        EXPECT_EQ(kMp3ProbeOk, probeMp3Length(file, info));
        const Decoded d = decodeFile(file);
        EXPECT_EQ(info.sampleRate, d.info.sampleRate);
        ASSERT_NE(0u, d.info.sampleRate);
        const double decoded = static_cast<double>(d.samples.size()) / d.info.sampleRate;
        // A Xing count may be a frame off the truth; a walk is exact.
        EXPECT_NEAR(decoded, info.duration, 1152.0 / d.info.sampleRate + 1e-9);
    }
}

TEST(Mp3Probe, FalseSyncInsideATagNeverReachesTheDecoder) {
    // The audio is at 22050 Hz; the tags hold whole frames at 44100 Hz.
    for (const char* name : {"junk_two_id3.mp3", "cover_false_sync.mp3", "chapter_false_sync.mp3"}) {
        SCOPED_TRACE(name);
        const Decoded d = decodeFile(std::string(VELMO_PROBE_FIXTURES) + "/" + name);
        EXPECT_EQ(kMp3DecodeOk, d.result);
        EXPECT_EQ(22050u, d.info.sampleRate);
        EXPECT_NEAR(8.0, static_cast<double>(d.samples.size()) / 22050, 0.1);
    }
}

TEST(Mp3Probe, LameInfoTaggedStreamLastsItsFrames) {
    const std::string path = vectorFile("l3-nonstandard-sin1k0db_lame_vbrtag.bit");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no vectors";
    Mp3Info info;
    EXPECT_EQ(kMp3ProbeOk, probeMp3Length(path, info));
    // The tag frame holds no audio: the song is the 316 frames it announces.
    EXPECT_EQ(3, info.layer);
    EXPECT_EQ(44100u, info.sampleRate);
    EXPECT_EQ(316u, info.frameCount);
    EXPECT_DOUBLE_EQ(316 * 1152.0 / 44100, info.duration);
}

TEST(Mp3Probe, BadInputGivesADefinedResult) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
    };
    std::vector<Row> rows = {
        {"empty", {}, kMp3ProbeOk},
        {"text", std::vector<uint8_t>(3000, 'a'), kMp3ProbeOk},
        // Sample rate index 3 is reserved: no frame is good.
        {"reserved sample rate", silentFrames({0xFF, 0xFB, 0x9C, 0x44}, 417, 10), kMp3ProbeOk},
        {"sync bytes only", std::vector<uint8_t>(4096, 0xFF), kMp3ProbeOk},
    };
    for (size_t n = 1; n <= 10; ++n) {
        rows.push_back({"short header", std::vector<uint8_t>(kL3Stereo44100, kL3Stereo44100 + std::min<size_t>(n, 4)),
                        kMp3ProbeOk});
        rows.back().bytes.resize(n, 0);
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name + std::string(" ") + std::to_string(r.bytes.size()));
        auto [result, info] = probeBytes(r.bytes);
        EXPECT_EQ(r.result, result);
        EXPECT_EQ(0.0, info.duration);
        EXPECT_EQ(0u, info.frameCount);
        const Decoded d = decodeBytes(r.bytes);
        EXPECT_EQ(kMp3DecodeOk, d.result);
        EXPECT_TRUE(d.samples.empty());
        EXPECT_FALSE(mp3HasAudio(d.info));
    }
    TempDir dir;
    Mp3Info info;
    info.duration = 5;
    EXPECT_EQ(kMp3ProbeNoFile, probeMp3Length(dir.file("missing.mp3"), info));
    EXPECT_EQ(0.0, info.duration);
    EXPECT_EQ(kMp3ProbeNoFile, probeMp3Length(dir.path(), info));
}
