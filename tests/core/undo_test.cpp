// Undo of the list's edits: each edit taken back gives the list back record
// for record, with its lines, its selection and its working copies; several
// steps back, newest first; a Download or a Reload ends the history; a song
// brought back reaches the clock at the next Download, its copy made again
// when it was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "admission.h"
#include "core_fixture.h"
#include "storage_layout.h"

using namespace velmo;
using namespace velmo::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSong = "l3_44100_cbr128_stereo.mp3";  // about 2 s

// The list as the song table would save it.
struct ListState {
    std::vector<std::vector<uint8_t>> records;
    uint32_t total = 0;
    std::vector<std::string> lines;

    bool operator==(const ListState& o) const { return records == o.records && total == o.total && lines == o.lines; }
    bool operator!=(const ListState& o) const { return !(*this == o); }
};

void PrintTo(const ListState& s, std::ostream* os) {
    *os << s.records.size() << " songs, total " << s.total << ", lines:";
    for (const std::string& line : s.lines) *os << " [" << line << "]";
}

class UndoTest : public CoreTest {
  public:
    ListState state() const {
        ListState s;
        for (uint16_t i = 0; i < core->songCount(); ++i) {
            std::vector<uint8_t> bytes(kSongRecordBytes);
            encodeSongRecord(core->song(i), bytes.data());
            s.records.push_back(std::move(bytes));
        }
        s.total = core->totalEstimate();
        s.lines = view.lines;
        return s;
    }

    std::string onDisk(const Song& song) const { return start + "/" + std::string(song.workPath).substr(2); }

    void download() {
        view.messages.clear();
        view.answer(*core, core->download());
        ASSERT_TRUE(pumpToEnd());
        ASSERT_TRUE(finishedVerified());
        view.messages.clear();
    }

    // The Download's one message is its verified end (after the first, it
    // also says what it wrote of the image).
    bool finishedVerified() const {
        const std::vector<std::string> texts = view.texts();
        return texts.size() == 1 && texts[0].rfind("Downloading songs finished !\n", 0) == 0 &&
               texts[0].find("\nVerified: ") != std::string::npos;
    }

    // The names the clock's header holds.
    std::vector<std::string> clockSongs() {
        const std::vector<uint8_t> bytes = flash(kStorageHeaderAddress, static_cast<uint32_t>(kStorageHeaderBytes));
        StorageHeader header;
        EXPECT_TRUE(decodeStorageHeader(bytes.data(), bytes.size(), header));
        std::vector<std::string> names;
        for (uint16_t i = 0; i < header.songCount; ++i) names.push_back(header.entries[i].songName);
        return names;
    }

    // Songs A, B and C, downloaded: their working copies are made, and the
    // history is empty.
    void startWithDownloadedSongs() {
        startCore();
        core->addSongs({songFile("src", "A.mp3", kSong), songFile("src", "B.mp3", kSong), songFile("src", "C.mp3", kSong)});
        ASSERT_EQ(3, core->songCount());
        download();
        ASSERT_FALSE(core->canUndo());
    }
};

TEST_F(UndoTest, EveryEditIsTakenBackRecordForRecordWithItsCopies) {
    startWithDownloadedSongs();
    // Nothing to take back yet: the list stays as it is.
    const ListState downloaded = state();
    core->undo();
    EXPECT_EQ(downloaded, state());

    struct Row {
        const char* name;
        std::function<void()> edit;
        std::vector<int> selected;  // after the undo
        bool makeCopies;            // the conversion alone makes the new songs' copies before the undo
    } rows[] = {
        {"Delete of one song", [this] { core->removeSongs({1}); }, {1}, false},
        {"Delete of several songs", [this] { core->removeSongs({2, 0}); }, {0, 2}, false},
        {"Clear List", [this] { core->clearList(); }, {0, 1, 2}, false},
        {"Up", [this] { core->moveSongsUp({1, 2}); }, {1, 2}, false},
        {"Down", [this] { core->moveSongDown(0); }, {0}, false},
        {"Add", [this] { core->addSongs({songFile("more", "D.mp3", kSong)}); }, {}, true},
        {"Drop", [this] { core->dropSongs({songFile("more", "E.mp3", kSong), songFile("more", "F.mp3", kSong)}); },
         {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ListState before = state();
        row.edit();
        ASSERT_TRUE(core->canUndo());
        EXPECT_NE(before, state());
        std::vector<std::string> brought;
        for (uint16_t i = 0; i < core->songCount(); ++i) {
            const Song& song = core->song(i);
            if (std::find(before.lines.begin(), before.lines.end(), songName(song)) == before.lines.end())
                brought.push_back(onDisk(song));
        }
        if (row.makeCopies) {
            view.answer(*core, core->makeImage());
            ASSERT_TRUE(pumpToEnd());
            view.messages.clear();
            ASSERT_TRUE(core->canUndo());
            for (const std::string& copy : brought) ASSERT_TRUE(fs::exists(copy)) << copy;
        }
        core->undo();
        EXPECT_EQ(before, state());
        EXPECT_EQ(row.selected, view.selectedLines);
        EXPECT_EQ(present::spaceUsage(core->totalEstimate(), core->capacity()), view.statusLine);
        for (uint16_t i = 0; i < core->songCount(); ++i) EXPECT_TRUE(fs::exists(onDisk(core->song(i)))) << i;
        for (const std::string& copy : brought) EXPECT_FALSE(fs::exists(copy)) << copy;
        EXPECT_FALSE(core->canUndo());
    }
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(UndoTest, SeveralStepsAreTakenBackNewestFirst) {
    startWithDownloadedSongs();
    std::vector<ListState> states{state()};
    const std::vector<std::function<void()>> edits = {
        [this] { core->removeSong(0); },
        [this] { core->addSongs({songFile("more", "D.mp3", kSong)}); },
        [this] { core->moveSongsDown({0}); },
        [this] { core->moveSongUp(0); },   // at the top: no edit, no step
        [this] { core->removeSongs({}); },  // nothing to act on: no step
        [this] { core->clearList(); },
    };
    for (const auto& edit : edits) {
        edit();
        if (state() == states.back()) continue;
        states.push_back(state());
    }
    ASSERT_EQ(5u, states.size());
    for (size_t k = states.size() - 1; k > 0; --k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(core->canUndo());
        core->undo();
        EXPECT_EQ(states[k - 1], state());
    }
    EXPECT_FALSE(core->canUndo());
    for (uint16_t i = 0; i < core->songCount(); ++i) EXPECT_TRUE(fs::exists(onDisk(core->song(i)))) << i;

    // The history holds kUndoSteps edits: the oldest go first.
    std::vector<ListState> moves{state()};
    for (size_t k = 0; k < kUndoSteps + 5; ++k) {
        k % 2 == 0 ? core->moveSongDown(0) : core->moveSongsUp({1});
        moves.push_back(state());
    }
    size_t undone = 0;
    for (; core->canUndo(); ++undone) core->undo();
    EXPECT_EQ(kUndoSteps, undone);
    EXPECT_EQ(moves[5], state());

    // The quality is not taken back, and what comes back follows it.
    const ListState good = state();
    core->removeSong(1);
    core->setQuality(kQualityBest);
    core->undo();
    EXPECT_EQ(kQualityBest, core->quality());
    ASSERT_EQ(3, core->songCount());
    uint32_t sum = 0;
    for (uint16_t i = 0; i < core->songCount(); ++i) {
        Song was;
        decodeSongRecord(good.records[i].data(), was);
        EXPECT_EQ(was.sizeEstimate * 2, core->song(i).sizeEstimate) << i;
        sum += core->song(i).sizeEstimate;
    }
    EXPECT_EQ(sum, core->totalEstimate());
    EXPECT_EQ(good.lines, view.lines);
}

TEST_F(UndoTest, ADownloadOrReloadEndsTheHistoryAndWhatCameBackReachesTheClock) {
    startWithDownloadedSongs();
    // A copy lost while its song was out of the list is made again by the
    // next Download, from the song's own file.
    const ListState before = state();
    core->removeSongs({1});
    fs::remove_all(start + "/dat/undo");
    core->undo();
    ASSERT_EQ(3, core->songCount());
    EXPECT_EQ(1, +core->song(1).copyPending);
    EXPECT_FALSE(fs::exists(onDisk(core->song(1))));
    EXPECT_EQ(before.lines, view.lines);

    // An operation under way has the list: Undo waits.
    core->removeSongs({0});
    ASSERT_TRUE(core->canUndo());
    view.answer(*core, core->download());
    ASSERT_TRUE(core->operationRunning());
    core->undo();
    EXPECT_EQ(2, core->songCount());
    ASSERT_TRUE(pumpToEnd());
    ASSERT_TRUE(finishedVerified());
    EXPECT_FALSE(core->canUndo());
    EXPECT_EQ((std::vector<std::string>{"B", "C"}), clockSongs());
    EXPECT_EQ(0, +core->song(0).copyPending);
    EXPECT_TRUE(fs::exists(onDisk(core->song(0))));

    // A Reload ends it too. Its songs are their own copies: one deleted and
    // brought back has its copy back, and reaches the clock again.
    core->moveSongDown(0);
    ASSERT_TRUE(core->canUndo());
    view.answers = {MessageResult::Ok};
    view.answer(*core, core->reload());
    ASSERT_TRUE(pumpToEnd());
    EXPECT_FALSE(core->canUndo());
    ASSERT_EQ(2, core->songCount());
    ASSERT_EQ(std::string(core->song(0).workPath), std::string(core->song(0).sourcePath));
    const ListState reloaded = state();
    const std::string copy = onDisk(core->song(0));
    core->removeSong(0);
    EXPECT_FALSE(fs::exists(copy));
    core->undo();
    EXPECT_EQ(reloaded, state());
    EXPECT_TRUE(fs::exists(copy));
    download();
    EXPECT_EQ((std::vector<std::string>{"B", "C"}), clockSongs());

    // Nothing held outlives the close.
    core->clearList();
    ASSERT_TRUE(fs::exists(start + "/dat/undo"));
    core->close();
    EXPECT_FALSE(fs::exists(start + "/dat/undo"));
}

}  // namespace
