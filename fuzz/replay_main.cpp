// A plain main for a fuzz target, without libFuzzer: runs the target's checks
// on every file named on the command line and on every file under every
// directory named, in name order. A failed check aborts, naming the file.
//
// A directory with a README keeps findings: its README names each of its
// other files ("name: reason", one a line), and a file it does not name
// fails the replay, so that no finding is kept without its reason.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

const char kReadme[] = "README";

std::set<std::string> namesListed(const fs::path& readme) {
    std::set<std::string> names;
    std::ifstream in(readme);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        const std::string name = line.substr(0, colon);
        if (name.find(' ') == std::string::npos) names.insert(name);
    }
    return names;
}

bool replay(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s file-or-directory...\n", argv[0]);
        return 2;
    }
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::vector<fs::path> files;
        if (fs::is_directory(arg)) {
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(arg))
                if (e.is_regular_file() && e.path().filename() != kReadme) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            const fs::path readme = arg / kReadme;
            if (fs::exists(readme)) {
                const std::set<std::string> listed = namesListed(readme);
                for (const fs::path& f : files)
                    if (!listed.count(fs::relative(f, arg).string())) {
                        fprintf(stderr, "%s keeps %s without a reason\n", readme.c_str(), f.c_str());
                        return 1;
                    }
            }
        } else if (fs::is_regular_file(arg)) {
            files.push_back(arg);
        } else {
            fprintf(stderr, "no such file or directory: %s\n", argv[i]);
            return 2;
        }
        for (const fs::path& f : files) {
            if (!replay(f)) return 1;
            ++replayed;
        }
    }
    printf("%zu inputs replayed\n", replayed);
    return 0;
}
