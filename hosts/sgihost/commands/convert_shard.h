// convert --shard K/N: of the jobs a run plans, the K-th of N parts, so that
// N machines (or N tasks of a job array) over one shared file system each
// convert their part of one collection without talking to each other, no
// file done twice and none left out.
//
// An input's part depends on its name alone, never on what else the run
// holds or what exists already: the name its result takes under the output
// folder before its extension changes (its path under the FOLDER it was
// found in, with '/' between the parts, or its file name when it was named
// or listed), as UTF-8 bytes; their 64-bit FNV-1a hash, mixed by
// MurmurHash3's 64-bit finalizer, modulo N, is the part less one. The
// same on every system and build, whatever the order folders list in, and
// wherever each machine mounts the shared folders. Changing it splits a
// collection differently from a machine that runs an older sgihost: it is
// fixed, and pinned by the tests.
#ifndef SGIHOST_COMMANDS_CONVERT_SHARD_H
#define SGIHOST_COMMANDS_CONVERT_SHARD_H

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hosts/sgihost/commands/convert_plan.h"

namespace sgihost {

// Parses "K/N", 1 <= K <= N, both in decimal digits only.
bool parseShard(const std::string& text, ConvertShard* shard);

// The part, 1 to count, of an input whose result is `relative` under the
// output folder.
int64_t shardPartOf(const std::filesystem::path& relative, int64_t count);

// Keeps the jobs of the plan that are in the shard's part, and drops the
// rest, refusals and skips of other parts included, so that each is told
// by one part only. After planConversions: each machine plans the whole run,
// so its refusals of results that collide are the whole run's.
void keepShardPart(const ConvertShard& shard, std::vector<ConvertJob>& jobs);

// "; part K of N" for the summary, or nothing without --shard.
std::string shardWords(const ConvertShard& shard);

}  // namespace sgihost

#endif
