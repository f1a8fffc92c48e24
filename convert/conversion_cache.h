// Converted songs kept in "./dat/cache/" between Downloads, so that a song
// whose working copy, quality and options have not changed since its last
// conversion is not converted again: its bytes are taken as they were, and
// the image is the same as a full conversion's.
//
// One entry per song of the list at most, named by the song's working copy;
// an entry holds what it was converted from (the working copy's identity:
// size, change time, file number; the quality, the cut, even volume), the
// MP3 bytes' length and their digest, then the bytes. The digest is SHA-256
// over a random secret kept beside the song table ("zt_cache.key", never in
// dat/), the key and the bytes, so an entry changed in dat/cache/ cannot be
// given a matching digest anew. An entry that does not match in every point,
// or whose bytes are not in the clock's form at the list's quality (the walk
// the copy of such a song takes, clock_form.h), is not used: the song is
// converted again. Entries of songs no longer in the list are removed
// (keepOnly) at every conversion and at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "songrecord.h"
#include "work_context.h"

namespace velmo {

constexpr const char* kConversionCacheDir = "./dat/cache";
constexpr const char* kConversionCacheSecret = "zt_cache.key";

// Makes the folder's secret when it has none (before any worker starts: the
// cache only reads it). False when there is none and none can be made: the
// cache is then not used.
bool makeConversionCacheSecret(const WorkContext& ctx);

class ConversionCache {
  public:
    explicit ConversionCache(const WorkContext& ctx);

    // What the song's conversion depends on; empty when its working copy
    // cannot be looked at (nothing is cached for it then).
    std::string keyOf(const Song& song, uint16_t quality, bool evenVolume) const;
    // Copies the song's cached bytes into `mp3Path` (created anew); false
    // when there is no entry for `key`, it is not whole, its digest does not
    // match or its bytes are not in the clock's form at `quality`.
    bool fetch(const Song& song, const std::string& key, uint16_t quality, const std::string& mp3Path,
               uint32_t& bytes) const;
    // The length of the song's cached bytes when its entry is for `key`, read
    // from the entry's head alone (its digest and form are checked by fetch);
    // 0 when there is none.
    uint32_t cachedBytes(const Song& song, const std::string& key) const;
    // Keeps `bytes` of `mp3Path` as the song's entry, replacing any older one.
    void store(const Song& song, const std::string& key, const std::string& mp3Path, uint32_t bytes) const;

  private:
    std::string entryPath(const Song& song) const;
    const WorkContext& ctx_;
    std::vector<uint8_t> secret_;  // empty: the cache is not used
};

// The entry file name of each song (entries are named by the working copy).
std::string conversionCacheName(const Song& song, const WorkContext& ctx);
// Removes every entry that belongs to none of `songs`.
void keepOnlyCachedSongs(const Song* songs, size_t count, const WorkContext& ctx);

}  // namespace velmo
