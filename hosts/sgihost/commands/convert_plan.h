// convert's plan: every input of the run and the name of its result, chosen
// before any job starts, and the refusals decided then: no result may be an
// input of the run, or another job's result.
#ifndef SGIHOST_COMMANDS_CONVERT_PLAN_H
#define SGIHOST_COMMANDS_CONVERT_PLAN_H

#include <stdint.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hosts/common/files/inputs.h"
#include "hosts/common/module/filter_module.h"
#include "hosts/sgihost/commands/command.h"
#include "hosts/sgihost/formats/picture_formats.h"
#include "hosts/sgihost/jobs/load_to_picture.h"
#include "hosts/sgihost/jobs/save_to_sgi.h"

namespace sgihost {

// --shard K/N (convert_shard.h); count 0: the whole run.
struct ConvertShard {
    int64_t part = 0, count = 0;
};

struct ConvertSettings {
    std::string to;  // empty: by the input's kind
    StorageChoice storage;
    SaveSettings save;
    int32_t bits = 0;
    WriteOptions write;
    bool recursive = false;
    bool skipExisting = false;
    std::string folder, list;
    bool nulList = false;
    int64_t jobs = 0;
    ConvertShard shard;
};

struct ConvertJob {
    std::string input;                      // as named, for messages
    std::filesystem::path relative;         // the result's place under the output folder
    bool fromFolder = false;                // found in a folder, not named
    const PictureFormat* format = nullptr;  // of the input, by its first bytes
    LoadOutputKind target;                  // format null: an SGI result
    bool toSgi = false;
    std::string output;
    std::string refusal;  // found while planning
    bool skipped = false;
    bool again = false;  // a file an earlier job already reads
    // A pipe or a device, read to its end by the plan: its first bytes can
    // be read only once, and the plan needs them to choose the result.
    std::unique_ptr<InputFile> stream;
    // How it went: a failure names the file it is about.
    IoResult outcome;
    uint64_t bytesIn = 0, bytesOut = 0;
};

// What SGI files become unless --to says: PNG, or PAM where this build
// writes no PNG.
const char* sgiResultExtension();

// The inputs of the run, named or found in folders, in the order given:
// each named FILE, and the files of each named FOLDER (see filesIn) in the
// order of their paths. False when a folder cannot be read (reported).
bool gatherInputs(const std::vector<std::string>& operands, bool recursive, const FileIdentity& outputFolder,
                  std::vector<ConvertJob>* jobs);

// Names every result under `folder`, and refuses those that would
// overwrite an input of the run or each other: by the files' identities,
// so that hard links and symbolic links count, and by name for results not
// yet made. What each input is and what its result's name holds are looked
// up on `threads` threads; what is decided from them, in order, before any
// job starts. `inputs` gets every input's identity.
void planConversions(const FilterModule& module, std::vector<ConvertJob>& jobs, const std::filesystem::path& folder,
                     const ConvertSettings& settings, size_t threads, InputSet* inputs);

// Does one job of the plan; its outcome in job.outcome.
void convertOne(const FilterModule& module, const ConvertSettings& settings, const InputSet& inputs,
                uint64_t maxPixels, ConvertJob& job);

}  // namespace sgihost

#endif
