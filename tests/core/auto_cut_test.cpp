// The auto cut of a list larger than the clock: what it will do is in its
// question (for the front ends to show beside the defined text), what it did
// is in the Download's end and outcome, and it goes by the songs' real sizes
// once a conversion has measured them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "presenter.h"
#include "song_fixtures.h"
#include "songtable.h"

using namespace velmo;
using namespace velmo::test;
namespace fs = std::filesystem;

namespace {

class AutoCutTest : public CoreTest {
  public:
    // Tone songs of `seconds` each at Best on a 128 KiB clock (capacity 65536 bytes).
    void makeList(const std::vector<std::string>& names, int seconds) {
        ASSERT_EQ(0, zentroSimSetStorageCode(4));
        startCore();
        core->setQuality(kQualityBest);
        fs::create_directories(dir.file("p"));
        std::vector<std::string> files;
        for (const std::string& n : names) {
            writeToneWav(dir.file("p") + "/" + n, seconds);
            files.push_back(dir.file("p") + "/" + n);
        }
        core->addSongs(files);
        view.messages.clear();
    }

    // The question the Download asks, answered OK, and its end.
    Question download() {
        std::optional<Question> q = core->download();
        EXPECT_TRUE(q.has_value());
        Question asked = q ? *q : Question{};
        view.answer(*core, q);
        EXPECT_TRUE(pumpToEnd());
        return asked;
    }
};

}  // namespace

// Six songs of 3 s at Best (24,000 bytes each and the encoder's share) on a
// clock of 65,536: the third is shortened and the three after it leave the
// list; the question says so before, the end and the outcome after.
TEST_F(AutoCutTest, TheQuestionAndTheEndNameWhatTheCutDoes) {
    makeList({"A.wav", "B.wav", "C.wav", "D.wav", "E.wav", "F.wav"}, 3);
    ASSERT_EQ(3, core->songCount()) << "Add keeps the songs up to the one that reaches the capacity";
    // A quality change after the Add makes the list larger than the clock.
    core->setQuality(kQualityNormal);
    core->addSongs({dir.file("p") + "/D.wav", dir.file("p") + "/E.wav", dir.file("p") + "/F.wav"});
    ASSERT_EQ(6, core->songCount());
    core->setQuality(kQualityBest);
    view.messages.clear();

    const Question q = download();
    EXPECT_EQ(QuestionKind::AutoCut, q.kind);
    EXPECT_EQ((std::vector<std::string>{"D.wav", "E.wav", "F.wav"}), q.cut.dropped);
    EXPECT_EQ("C.wav", q.cut.shortened);
    EXPECT_GT(q.cut.shortenedSeconds, 0.5);
    EXPECT_LT(q.cut.shortenedSeconds, 3.0);
    EXPECT_EQ("Auto cut songs to fit storage size ?", present::box(q).text) << "the defined text stays";

    ASSERT_FALSE(view.outcomes.empty());
    const Outcome& o = view.outcomes.back();
    EXPECT_EQ(OutcomeKind::Incomplete, o.kind);
    EXPECT_EQ(q.cut.dropped, o.leftOff.cut.dropped);
    EXPECT_EQ("C.wav", o.leftOff.cut.shortened);
    // What the clock holds of it, at Best's 8000 bytes a second.
    EXPECT_DOUBLE_EQ(core->song(2).dataSize / 8000.0, o.leftOff.cut.shortenedSeconds);
    EXPECT_LE(core->song(0).dataSize + core->song(1).dataSize + core->song(2).dataSize, 65536u);
    EXPECT_EQ(3, core->songCount());
    const std::string end = view.texts().back();
    EXPECT_NE(std::string::npos, end.find("3 songs were taken off the list to fit the clock: D.wav, E.wav, F.wav"))
        << end;
    EXPECT_NE(std::string::npos, end.find("C.wav was shortened to 0:0")) << end;
}

// Estimates that say the list is larger than the clock, for songs whose real
// sizes (kept by the last conversion) fit: the question is asked, as the
// estimates reach the capacity, but the cut takes nothing and shortens
// nothing, and the Download ends as a plain finish.
TEST_F(AutoCutTest, TheCutGoesByTheRealSizesOnceTheyAreKnown) {
    makeList({"A.wav", "B.wav", "C.wav"}, 2);
    ASSERT_EQ(3, core->songCount());
    view.answer(*core, core->download());
    ASSERT_TRUE(pumpToEnd());
    ASSERT_EQ(OutcomeKind::Finished, view.outcomes.back().kind);
    uint32_t real = 0;
    for (int i = 0; i < 3; ++i) real += core->song(i).dataSize;
    ASSERT_LT(real, 65536u);

    // The estimates grow past the capacity (a header that claimed too much).
    core->close();
    SongTableHeader header;
    std::vector<Song> songs(kMaxSongs);
    ASSERT_EQ(0, loadSongTable(start, header, songs.data()));
    for (int i = 0; i < 3; ++i) songs[i].sizeEstimate = 30000;
    ASSERT_EQ(0, saveSongTable(start, header.quality, header.songCount, songs.data(), 90000));
    startCore();
    ASSERT_EQ(90000u, core->totalEstimate());
    view.messages.clear();
    view.outcomes.clear();
    const Question q = download();
    EXPECT_TRUE(q.cut.empty()) << "no song that fits is taken off";
    EXPECT_TRUE(present::autoCutDetail(q.cut).empty());
    ASSERT_FALSE(view.outcomes.empty());
    EXPECT_EQ(OutcomeKind::Finished, view.outcomes.back().kind);
    EXPECT_EQ(3, core->songCount());
}

// The words, as both front ends get them.
TEST(AutoCutWords, TheCutsSongsAreNamedBeforeAndAfter) {
    CutSongs both;
    both.dropped = {"D.wav", "E.wav"};
    both.shortened = "C.wav";
    both.shortenedSeconds = 65.4;
    CutSongs one;
    one.dropped = {"D.wav"};
    struct Row {
        const CutSongs& cut;
        std::string before, after;
    };
    const Row rows[] = {
        {both, "The cut takes 2 songs off the list: D.wav, E.wav\nC.wav will be shortened to 1:05.",
         "Downloading songs finished ! 2 songs were taken off the list to fit the clock: D.wav, E.wav. C.wav was "
         "shortened to 1:05 to fit the clock."},
        {one, "The cut takes 1 song off the list: D.wav",
         "Downloading songs finished ! 1 song was taken off the list to fit the clock: D.wav."},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.before, present::autoCutDetail(r.cut));
        LeftOff off;
        off.cut = r.cut;
        EXPECT_EQ(r.after, present::withLeftOff("Downloading songs finished !", off));
    }
}
