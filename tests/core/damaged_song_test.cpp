// A song whose audio ends long before the length its file announced is named
// at the Download's end with the length it really has; an intact song, and
// the slack of an estimate, never are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "operations/converting_operation.h"
#include "core_fixture.h"
#include "mp3_silent_frames.h"

using namespace velmo;
using namespace velmo::test;
namespace fs = std::filesystem;

// Short by more than a second and by more than 3 %: both, or it is slack.
TEST(AudioEndedEarly, OnlyAShortfallPastBothBoundsIsDamage) {
    struct Row {
        double seconds, announced;
        bool damaged;
    };
    for (const Row& r : {Row{60, 240, true},          // the song: a quarter of it
                         Row{2, 8, true},             // a short song that lost most of itself
                         Row{236, 240, false},        // 4 s short of 4:00 is under 3 %
                         Row{232, 240, true},         // 8 s short is over 3 %
                         Row{9.1, 10, false},         // 9 % short, but under a second
                         Row{240.3, 240, false},      // longer than announced
                         Row{0.5, 1.4, false}}) {     // the whole of a short song's shortfall under a second
        SCOPED_TRACE(std::to_string(r.seconds) + " of " + std::to_string(r.announced));
        EXPECT_EQ(r.damaged, audioEndedEarly(r.seconds, r.announced));
    }
}

namespace {

class DamagedSongTest : public CoreTest {};

}  // namespace

// A list of a damaged MP3 (2 s of audio in a file that announces 8 s), an
// intact MP3 and an intact WAV: the end names the damaged one alone, with
// both lengths; it is on the clock with what its audio holds, and the list
// tells its true length from then on.
TEST_F(DamagedSongTest, TheEndNamesADamagedSongWithItsTrueLength) {
    const size_t held = framesFor44100(2.0), announced = framesFor44100(8.0);
    fs::create_directories(dir.file("m"));
    const std::string damaged = dir.file("m") + "/Damaged.mp3";
    writeFileBytes(damaged, paddedOutMp3(held, announced));
    startCore();
    core->addSongs({damaged, songFile("m", "Whole.mp3", "l3_44100_cbr128_stereo.mp3"),
                    songFile("m", "Whole.wav", "wav_pcm16_stereo.wav")});
    ASSERT_EQ(3, core->songCount());
    ASSERT_NEAR(announced * 1152.0 / 44100.0, core->songFacts(0).duration, 0.01)
        << "the probe believes the count: the file is as large as it says";
    view.messages.clear();
    view.answer(*core, core->download());
    ASSERT_TRUE(pumpToEnd());

    const Outcome& o = core->lastOutcome();
    EXPECT_EQ(OutcomeKind::Incomplete, o.kind);
    ASSERT_EQ(1u, o.leftOff.damaged.size());
    const DamagedSong& d = o.leftOff.damaged[0];
    EXPECT_EQ("Damaged.mp3", d.name);
    // Its length on the clock is its audio's, within the encoder's frame.
    EXPECT_NEAR(held * 1152.0 / 44100.0, d.seconds, 0.1);
    EXPECT_NEAR(announced * 1152.0 / 44100.0, d.announcedSeconds, 0.1);
    EXPECT_TRUE(o.leftOff.unconverted.empty() && o.leftOff.didNotFit.empty() && o.leftOff.cut.empty());
    EXPECT_TRUE(shownStarting("Downloading songs finished ! Damaged.mp3 holds only 0:02 of the 0:08 its file "
                              "announced: the file is damaged.\n"))
        << (view.messages.empty() ? std::string() : view.messages.back().text);

    // Every song is on the clock, the damaged one with what its audio holds.
    for (int i = 0; i < 3; ++i) EXPECT_NE(0u, core->song(i).dataSize) << i;
    EXPECT_NEAR(d.seconds, core->songFacts(0).duration, 1e-9) << "the list's length is the audio's now";
    core->close();
}
