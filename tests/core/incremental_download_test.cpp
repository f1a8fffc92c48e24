// A Download onto a clock that holds the last verified Download's image
// erases and writes only the sectors that differ, leaves the flash exactly as
// a whole write would, and never leaves a clock mixed of two images.
#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "conversion_cache.h"
#include "core_fixture.h"
#include "fileio.h"
#include "image_record.h"
#include "storage_layout.h"

using namespace velmo;
using namespace velmo::test;
namespace fs = std::filesystem;

namespace {

const char* const kFixtures[] = {"l3_44100_cbr128_stereo.mp3", "wav_fmt18_mono.wav", "l3_22050_cbr64_stereo.mp3",
                                 "l3_44100_id3v2.mp3", "aiff_22050_stereo.aiff"};

}  // namespace

class IncrementalDownloadTest : public CoreTest {
  public:
    std::vector<std::string> songs(const std::string& folder, int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(songFile(folder, "S" + std::to_string(i) + fs::path(kFixtures[i]).extension().string(),
                                   kFixtures[i]));
        return out;
    }

    // One Download from a started core; the outcome, with the agent's erase
    // and program commands counted.
    Outcome download(bool verify = true) {
        core->overrideVerifyAfterDownload(verify);
        zentroSimResetCounts();
        view.answer(*core, core->download());
        EXPECT_TRUE(pumpToEnd());
        erases = zentroSimCount(ZENTRO_COUNT_ERASE);
        programs = zentroSimCount(ZENTRO_COUNT_PROGRAM);
        return core->lastOutcome();
    }

    std::vector<uint8_t> wholeFlash() { return flash(0, 2048u * 1024u); }

    // The flash a whole write of the current list gives: no record, no cache.
    std::vector<uint8_t> flashOfWholeWrite() {
        core->close();
        removeImageRecord(start);
        fs::remove_all(start + "/dat/cache");
        startCore();
        const Outcome o = download();
        EXPECT_EQ(o.imageBytes, o.bytesWritten);
        EXPECT_EQ(1u, erases) << "the whole song region at once";
        return wholeFlash();
    }

    uint64_t erases = 0;
    uint64_t programs = 0;
};

TEST_F(IncrementalDownloadTest, WritesOnlyWhatDiffersAndLeavesTheFlashOfAWholeWrite) {
    struct Row {
        const char* name;
        std::function<void(VelmoCore&, const std::vector<std::string>&)> change;
        bool writesNothing;
    };
    const std::vector<std::string> extra = songs("extra", 5);
    const Row rows[] = {
        // The header's sector alone, for the Download's new identity.
        {"unchanged list", [](VelmoCore&, const std::vector<std::string>&) {}, true},
        {"a song appended", [](VelmoCore& c, const std::vector<std::string>& e) { c.addSongs({e[4]}); }, false},
        {"the middle song deleted", [](VelmoCore& c, const std::vector<std::string>&) { c.removeSong(1); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(start);
        fs::create_directories(start);
        fs::copy_file(std::string(VELMO_BIN_DIR) + "/spn.bin", start + "/spn.bin");
        startCore();
        core->addSongs(std::vector<std::string>(extra.begin(), extra.begin() + 4));
        const Outcome first = download();
        ASSERT_EQ(OutcomeKind::Finished, first.kind) << reasonOf(first);
        ASSERT_TRUE(first.verified);
        const std::vector<uint8_t> before = wholeFlash();

        row.change(*core, extra);
        const Outcome next = download();
        ASSERT_EQ(OutcomeKind::Finished, next.kind) << reasonOf(next);
        EXPECT_TRUE(next.verified);
        if (row.writesNothing) {
            EXPECT_EQ(1u, erases);
            EXPECT_EQ(1u, programs);
            EXPECT_EQ(kStorageSectorBytes, next.bytesWritten) << "one sector's write";
            EXPECT_EQ(4u, next.songsUnchanged);
            const std::vector<uint8_t> after = wholeFlash();
            EXPECT_NE(before, after) << "a new identity";
            EXPECT_EQ(withoutIdentity(before, kStorageHeaderAddress), withoutIdentity(after, kStorageHeaderAddress));
            continue;
        }
        EXPECT_LT(next.bytesWritten, next.imageBytes);
        // What was kept lies before the change: every sector programmed past
        // the header is at or behind the first song that moved.
        const std::vector<uint8_t> after = wholeFlash();
        size_t firstDiffering = before.size();
        for (size_t at = kDataAreaAddress; at < before.size(); ++at)
            if (before[at] != after[at]) {
                firstDiffering = at;
                break;
            }
        const uint64_t sectorsOfTheRest = (next.imageBytes + kStorageHeaderAddress - firstDiffering / 4096 * 4096 + 4095) / 4096;
        EXPECT_LE(programs, sectorsOfTheRest + 3) << "the changed sectors and the header's";
        EXPECT_EQ(withoutIdentity(after, kStorageHeaderAddress), withoutIdentity(flashOfWholeWrite(), kStorageHeaderAddress))
            << "byte for byte what a whole write leaves, but the identity";
    }
}

TEST_F(IncrementalDownloadTest, AClockWrittenElsewhereOrAMissingOrDamagedRecordGetsAWholeWrite) {
    const std::vector<std::string> list = songs("a", 3);
    startCore();
    core->addSongs(list);
    ASSERT_TRUE(download().verified);
    const uint64_t wholeProgram = programs;
    core->close();
    const std::string record = start + "/" + kImageRecordFile;
    std::vector<uint8_t> good;
    ASSERT_TRUE(readWholeFile(record, good));

    enum class Change { OtherFolder, Missing, Damaged };
    for (Change change : {Change::OtherFolder, Change::Missing, Change::Damaged}) {
        SCOPED_TRACE(static_cast<int>(change));
        ASSERT_TRUE(writeFileSafely(record, good.data(), good.size()));
        if (change == Change::OtherFolder) {
            // Another folder's list on the same clock.
            const std::string mine = start;
            start = dir.file("other");
            fs::create_directories(start);
            fs::copy_file(std::string(VELMO_BIN_DIR) + "/spn.bin", start + "/spn.bin",
                          fs::copy_options::overwrite_existing);
            startCore();
            core->addSongs({songFile("b", "Other.mp3", kFixtures[3])});
            ASSERT_EQ(OutcomeKind::Finished, download().kind);
            core->close();
            start = mine;
        } else if (change == Change::Missing) {
            fs::remove(record);
        } else {
            std::vector<uint8_t> damaged = good;
            damaged[damaged.size() / 2] ^= 0x01;
            ASSERT_TRUE(writeFileSafely(record, damaged.data(), damaged.size()));
        }
        startCore();
        const Outcome o = download();
        ASSERT_EQ(OutcomeKind::Finished, o.kind) << reasonOf(o);
        EXPECT_EQ(o.imageBytes, o.bytesWritten);
        EXPECT_EQ(1u, erases) << "the whole song region";
        EXPECT_EQ(wholeProgram, programs);
        core->close();
    }
}

// Cut at every agent call of a Download by the record: the clock then names
// no song, or holds the old image, or the new one, never parts of both.
TEST_F(IncrementalDownloadTest, AnInterruptionLeavesNoSongsTheOldImageOrTheNew) {
    const std::vector<std::string> list = songs("a", 5);
    startCore();
    core->addSongs(std::vector<std::string>(list.begin(), list.begin() + 4));
    ASSERT_TRUE(download().verified);
    std::vector<uint8_t> oldImage;
    ASSERT_TRUE(readWholeFile(start + "/dat/tmp.bin", oldImage));
    core->addSongs({list[4]});
    core->close();
    // The state every row starts from: the old image on the clock, its
    // record, and the list with the song appended.
    const std::string saved = dir.file("saved");
    fs::create_directories(saved);
    for (const char* f : {"zt_sectors.sum", "zt_songs.sum", "zt_hdr.tbl"})
        fs::copy_file(start + "/" + f, saved + "/" + f, fs::copy_options::overwrite_existing);
    fs::copy_file(sim + "/flash.bin", saved + "/flash.bin");

    const auto holds = [&](const std::vector<uint8_t>& image) {
        return flash(kStorageHeaderAddress, static_cast<uint32_t>(image.size())) == image;
    };
    const auto noSongs = [&] {
        StorageHeader h;
        const std::vector<uint8_t> bytes = flash(kStorageHeaderAddress, kStorageHeaderBytes);
        return !decodeStorageHeader(bytes.data(), bytes.size(), h) || !hasStorageSignature(h);
    };
    std::vector<uint8_t> newImage;
    bool sawEmpty = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> neitherEmptyNorOld;
    for (uint32_t call = 1;; ++call) {
        SCOPED_TRACE(call);
        for (const char* f : {"zt_sectors.sum", "zt_songs.sum", "zt_hdr.tbl"})
            fs::copy_file(saved + "/" + f, start + "/" + f, fs::copy_options::overwrite_existing);
        fs::copy_file(saved + "/flash.bin", sim + "/flash.bin", fs::copy_options::overwrite_existing);
        ASSERT_EQ(0, zentroSimSetPlugged(1));
        startCore();
        // The agent's start is not part of the write: it is cut from there on.
        ASSERT_EQ(0, zentroSimSetFault(ZENTRO_FAULT_DISCONNECT, ZENTRO_TRIGGER_AT, call + 4, 0));
        const Outcome o = download(false);
        ASSERT_EQ(0, zentroSimSetFault(ZENTRO_FAULT_DISCONNECT, ZENTRO_TRIGGER_OFF, 0, 0));
        if (o.kind == OutcomeKind::Finished) {
            ASSERT_TRUE(readWholeFile(start + "/dat/tmp.bin", newImage));
            EXPECT_TRUE(holds(newImage));
            EXPECT_LT(o.bytesWritten, o.imageBytes) << "written by the record";
            core->close();
            break;
        }
        const bool empty = noSongs();
        sawEmpty = sawEmpty || empty;
        // A cut after the last block was programmed (its answer lost) leaves
        // the new image: compared once it is known.
        if (!empty && !holds(oldImage)) neitherEmptyNorOld.emplace_back(call, wholeFlash());
        core->close();
        ASSERT_LT(call, 2000u);
    }
    EXPECT_TRUE(sawEmpty) << "the cuts reached the write itself";
    for (const auto& [call, cut] : neitherEmptyNorOld) {
        SCOPED_TRACE(call);
        // Each run made its own identity: the songs are compared.
        const std::vector<uint8_t> cutImage = withoutIdentity(
            std::vector<uint8_t>(cut.begin() + kStorageHeaderAddress, cut.begin() + kStorageHeaderAddress +
                                                                          static_cast<std::ptrdiff_t>(newImage.size())));
        EXPECT_TRUE(withoutIdentity(newImage) == cutImage)
            << "no songs, the old image or the new one: never parts of both";
    }
    EXPECT_LE(neitherEmptyNorOld.size(), 1u) << "only the last answer can be lost after the new image is whole";
}

// The cache holds the list's songs only, however the list changes.
TEST_F(IncrementalDownloadTest, TheCacheKeepsOnlyTheListsSongs) {
    const std::vector<std::string> pool = songs("p", 5);
    startCore();
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        if (core->songCount() < 4 && cycle % 3 != 2)
            core->addSongs({pool[static_cast<size_t>(cycle) % pool.size()]});
        else
            core->removeSong(cycle % 2);
        if (core->songCount() == 0) core->addSongs({pool[0]});
        ASSERT_EQ(OutcomeKind::Finished, download(false).kind);
        std::set<std::string> listed;
        WorkContext ctx;
        ctx.startDir = start;
        for (size_t i = 0; i < core->songCount(); ++i) listed.insert(conversionCacheName(core->song(i), ctx));
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(start + "/dat/cache")) {
            ++entries;
            EXPECT_EQ(1u, listed.count(e.path().filename().string())) << e.path();
        }
        EXPECT_LE(entries, static_cast<size_t>(core->songCount()));
    }
}

// Two folders download the same songs, the second with Even Volume: constant
// bit rate keeps every size, so the two headers name the same songs at the
// same places and only the identity tells the images apart. The first folder
// then writes its own audio whole, never trusting its record over the other
// folder's bytes.
TEST_F(IncrementalDownloadTest, TheSameHeaderOverOtherAudioGetsAWholeWrite) {
    const std::vector<std::string> list = songs("a", 3);
    startCore();
    core->addSongs(list);
    ASSERT_TRUE(download().verified);
    std::vector<uint8_t> mine;
    ASSERT_TRUE(readWholeFile(start + "/dat/tmp.bin", mine));
    core->close();

    const std::string home = start;
    start = dir.file("b");
    fs::create_directories(start);
    fs::copy_file(std::string(VELMO_BIN_DIR) + "/spn.bin", start + "/spn.bin");
    startCore();
    core->setEvenVolume(true);
    core->addSongs(list);
    ASSERT_TRUE(download().verified);
    const std::vector<uint8_t> theirs = flash(kStorageHeaderAddress, static_cast<uint32_t>(mine.size()));
    core->close();
    start = home;
    auto headerOf = [](const std::vector<uint8_t>& image) {
        std::vector<uint8_t> h(image.begin(), image.begin() + kStorageHeaderBytes);
        std::fill_n(h.begin() + kImageIdentityOffset, kImageIdentityBytes, 0);
        return h;
    };
    ASSERT_EQ(headerOf(mine), headerOf(theirs)) << "the case where the header alone cannot tell";
    ASSERT_NE(mine, theirs) << "other audio under the same header";

    startCore();
    const Outcome again = download();
    ASSERT_EQ(OutcomeKind::Finished, again.kind) << reasonOf(again);
    EXPECT_EQ(again.imageBytes, again.bytesWritten) << "a whole write";
    EXPECT_EQ(1u, erases) << "the whole song region";
    EXPECT_TRUE(again.verified);
    EXPECT_TRUE(again.everyByteRead);
    std::vector<uint8_t> now;
    ASSERT_TRUE(readWholeFile(start + "/dat/tmp.bin", now));
    EXPECT_EQ(now, flash(kStorageHeaderAddress, static_cast<uint32_t>(now.size())));
    EXPECT_TRUE(std::equal(mine.begin() + kStorageHeaderBytes, mine.end(), now.begin() + kStorageHeaderBytes))
        << "this folder's audio again";
}

// A byte changed on the clock behind the header: the write by the record
// keeps it (the clock says nothing of it), and so its end says what was read
// back, never the whole image; a full read-back names the song that differs.
TEST_F(IncrementalDownloadTest, AChangedByteOnTheClockIsNeverCalledVerified) {
    startCore();
    core->addSongs(songs("a", 3));
    ASSERT_TRUE(download().verified);
    std::vector<uint8_t> image;
    ASSERT_TRUE(readWholeFile(start + "/dat/tmp.bin", image));
    StorageHeader header;
    ASSERT_TRUE(decodeStorageHeader(image.data(), image.size(), header));
    core->close();
    const uint32_t changed = kDataAreaAddress + header.entries[1].dataOffset + header.entries[1].dataSize / 2;
    uint8_t byte = image[changed - kStorageHeaderAddress] ^ 0x5A;
    ASSERT_EQ(0, zentroSimWriteFlash(changed, 1, &byte));

    startCore();
    view.messages.clear();
    const Outcome partial = download();
    ASSERT_EQ(OutcomeKind::Finished, partial.kind) << reasonOf(partial);
    EXPECT_TRUE(partial.verified);
    EXPECT_FALSE(partial.everyByteRead);
    EXPECT_EQ(kStorageSectorBytes, partial.bytesWritten);
    ASSERT_FALSE(view.messages.empty());
    const std::string& said = view.messages.back().text;
    EXPECT_NE(std::string::npos,
              said.find("Verified: the 4 KiB written and the header were read back from the clock and match."))
        << said;
    EXPECT_EQ(std::string::npos, said.find("every byte")) << said;

    core->overrideFullVerify(true);
    const Outcome full = download();
    EXPECT_NE(OutcomeKind::Finished, full.kind);
    EXPECT_FALSE(full.verified);
    ASSERT_TRUE(full.message.has_value());
    EXPECT_EQ(Say::VerifyMismatch, full.message->say);
    EXPECT_EQ(changed, full.message->address);
    EXPECT_EQ(2u, full.message->song);
}

// A cache entry is taken only when it is one of this folder's and its bytes
// are in the clock's form at the list's quality: bytes changed with their
// plain digest made anew, or another MP3 put behind a song's key, are
// converted again, and the clock gets the song as its conversion makes it.
TEST_F(IncrementalDownloadTest, AForgedOrForeignCacheEntryIsConvertedAgain) {
    startCore();
    core->addSongs(songs("a", 2));
    ASSERT_TRUE(download().verified);
    std::vector<uint8_t> image;
    ASSERT_TRUE(readWholeFile(start + "/dat/tmp.bin", image));
    WorkContext ctx;
    ctx.startDir = start;
    const std::string entry = start + "/dat/cache/" + conversionCacheName(core->song(0), ctx);
    const std::vector<uint8_t> good = readFileBytes(entry);
    constexpr size_t kHead = 32 + 8 + 32;  // key, length, digest
    ASSERT_GT(good.size(), kHead + 100);
    // An entry of `bytes` under the song's key, its digest SHA-256 of the
    // bytes, or of the folder's secret, the key and the bytes, as the cache's own.
    const std::vector<uint8_t> secret = readFileBytes(start + "/" + kConversionCacheSecret);
    const auto entryOf = [&](const std::vector<uint8_t>& bytes, bool keyed = false) {
        std::vector<uint8_t> e(good.begin(), good.begin() + 32);
        for (int i = 0; i < 8; ++i) e.push_back(static_cast<uint8_t>(uint64_t{bytes.size()} >> (8 * i)));
        sha256_ctx c;
        sha256_init(&c);
        if (keyed) {
            sha256_update(&c, secret.size(), secret.data());
            sha256_update(&c, 32, good.data());
        }
        sha256_update(&c, bytes.size(), bytes.data());
        uint8_t d[32];
        sha256_digest(&c, sizeof d, d);
        e.insert(e.end(), d, d + sizeof d);
        e.insert(e.end(), bytes.begin(), bytes.end());
        return e;
    };
    std::vector<uint8_t> changed(good.begin() + kHead, good.end());
    changed[changed.size() / 2] ^= 0x55;
    const std::vector<uint8_t> stereo = readFileBytes(fixture("l3_44100_cbr128_stereo.mp3"));
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } rows[] = {{"bytes changed, digest made anew", entryOf(changed)},
                {"a stereo MP3 behind the key", entryOf(stereo)},
                // Only the walk of its frames can tell this one.
                {"a stereo MP3 with the folder's own digest", entryOf(stereo, true)}};
    ASSERT_EQ(32u, secret.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeFileBytes(entry, row.bytes);
        const Outcome o = download();
        ASSERT_EQ(OutcomeKind::Finished, o.kind) << reasonOf(o);
        std::vector<uint8_t> now;
        ASSERT_TRUE(readWholeFile(start + "/dat/tmp.bin", now));
        EXPECT_EQ(withoutIdentity(image), withoutIdentity(now)) << "the song as its conversion makes it";
        EXPECT_EQ(now, flash(kStorageHeaderAddress, static_cast<uint32_t>(now.size())));
        EXPECT_NE(row.bytes, readFileBytes(entry)) << "the entry made anew";
    }
}

// A Reload reads every byte the clock holds: the next Download of the songs
// it brought writes only the header's sector (with its new identity), as
// after a Download of this folder's own.
TEST_F(IncrementalDownloadTest, AReloadLeavesTheRecordTheNextDownloadWritesBy) {
    startCore();
    core->addSongs(songs("a", 3));
    ASSERT_TRUE(download().verified);
    // As a folder that never downloaded to this clock.
    removeImageRecord(start);
    view.answers = {MessageResult::Ok};
    view.answer(*core, core->reload());
    ASSERT_TRUE(pumpToEnd());
    ASSERT_EQ(OutcomeKind::Finished, core->lastOutcome().kind) << reasonOf(core->lastOutcome());
    ASSERT_TRUE(fs::exists(start + "/" + kImageRecordFile));
    const Outcome next = download();
    ASSERT_EQ(OutcomeKind::Finished, next.kind) << reasonOf(next);
    EXPECT_TRUE(next.verified);
    EXPECT_EQ(kStorageSectorBytes, next.bytesWritten) << "the header's sector alone";
    EXPECT_EQ(3u, next.songsUnchanged);
}
