#include "storage_layout.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "bytes.h"

namespace velmo {

const uint32_t kStorageSizeTable[kStorageCodes] = {
    2097152, 1048576, 2097152, 1048576, 131072, 262144, 524288, 4194304, 2097152, 1048576, 4194304, 2097152,
};

void fillStorageSizeTable(uint32_t table[kStorageCodes]) {
    std::memcpy(table, kStorageSizeTable, sizeof(kStorageSizeTable));
}

uint32_t storageSizeLookup(const uint32_t table[kStorageCodes], uint16_t code) {
    return code < kStorageCodes ? table[code] : 0;
}

void encodeStorageHeader(const StorageHeader& header, uint8_t* out) {
    std::memset(out, 0, kStorageHeaderBytes);
    writeBe16(out + 0, header.songCount);
    writeBe32(out + 2, header.totalEstimate);
    std::memcpy(out + 6, header.signature, sizeof(header.signature));
    writeBe16(out + 12, header.quality);
    std::memcpy(out + kImageIdentityOffset, header.identity, kImageIdentityBytes);
    const size_t count = effectiveSongCount(header);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* e = out + 32 + i * kStorageEntryBytes;
        writeBe32(e + 0, header.entries[i].dataOffset);
        writeBe32(e + 4, header.entries[i].dataSize);
        std::memcpy(e + 8, header.entries[i].songName, kSongNameBytes);
    }
}

bool decodeStorageHeader(const uint8_t* data, size_t size, StorageHeader& header) {
    if (data == nullptr || size < kStorageHeaderBytes) return false;
    header = StorageHeader{};
    header.songCount = readBe16(data + 0);
    header.totalEstimate = readBe32(data + 2);
    std::memcpy(header.signature, data + 6, sizeof(header.signature));
    header.quality = readBe16(data + 12);
    std::memcpy(header.identity, data + kImageIdentityOffset, kImageIdentityBytes);
    const size_t count = effectiveSongCount(header);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = data + 32 + i * kStorageEntryBytes;
        header.entries[i].dataOffset = readBe32(e + 0);
        header.entries[i].dataSize = readBe32(e + 4);
        std::memcpy(header.entries[i].songName, e + 8, kSongNameBytes);
    }
    return true;
}

ImageIdentity newImageIdentity() {
    std::random_device source;
    ImageIdentity id{};
    while (std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; }))
        for (size_t i = 0; i < id.size(); i += 4) {
            const uint32_t r = source();
            for (size_t k = 0; k < 4 && i + k < id.size(); ++k) id[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
    return id;
}

bool hasStorageSignature(const StorageHeader& header) {
    return std::memcmp(header.signature, kSignature, sizeof(kSignature)) == 0;
}

}  // namespace velmo
