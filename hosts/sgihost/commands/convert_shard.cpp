/*
 * Splits a planned list of jobs into N parts by a hash of each job's relative name, and keeps one
 * part. parseShard fills in the part and the count, keepShardPart asks shardPartOf for the part of
 * each job and compares it with the shard's, and shardWords tells the same pair in the summary. A
 * count of 0 stands for no sharding.
 */
#include "hosts/sgihost/commands/convert_shard.h"

#include <algorithm>

#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

// FNV-1a, 64 bits, then MurmurHash3's finalizer: FNV-1a alone leaves the
// low bits of similar names (frame0001 ... frame9999 in a few folders)
// unevenly spread over small moduli.
uint64_t nameHash(const std::string& utf8) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : utf8) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

bool parseShard(const std::string& text, ConvertShard* shard) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    int64_t part = 0, count = 0;
    // N is parsed first because it bounds K: "3/2" fails on K. *shard is written only after both
    // have passed.
    if (!parseInteger(text.substr(slash + 1), 1, INT64_MAX, &count) ||
        !parseInteger(text.substr(0, slash), 1, count, &part))
        return false;
    shard->part = part;
    shard->count = count;
    return true;
}

int64_t shardPartOf(const std::filesystem::path& relative, int64_t count) {
    // The remainder is 0 to count - 1, so count must not be 0; keepShardPart returns before it
    // gets here with 0.
    return static_cast<int64_t>(nameHash(nameOfPath(relative)) % static_cast<uint64_t>(count)) + 1;
}

void keepShardPart(const ConvertShard& shard, std::vector<ConvertJob>& jobs) {
    if (shard.count == 0) return;
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [&](const ConvertJob& job) {
                                  return shardPartOf(job.relative, shard.count) != shard.part;
                              }),
               jobs.end());
}

std::string shardWords(const ConvertShard& shard) {
    if (shard.count == 0) return std::string();
    return "; part " + std::to_string(shard.part) + " of " + std::to_string(shard.count);
}

}  // namespace sgihost
