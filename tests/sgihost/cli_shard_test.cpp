// convert --shard K/N: the parts of one run over a tree, as N machines over a
// shared folder run them. Every input in exactly one part, the parts'
// results byte for byte the whole run's, each input's part fixed by its
// name (pinned here, the same natively and for sgihost.exe, since machines
// of both kinds may share a collection), whatever the operand's spelling;
// with --skip-existing, only the missing results are made, each by its own
// part; a --shard that is not K/N refused. Natively, GNU parallel runs the
// parts as jobs on this machine named as a host, and feeds a list of names
// to runs in chunks.
#include <regex>

#include "support/cli_fixture.h"

namespace {

using namespace cli;

// The tree under in/: nested folders and names of many scripts, SGI files
// and PNG files, and one file that is no picture (passed over, counted as
// skipped by its part). Each with its part of 3.
struct TreeFile {
    std::string name;
    int part;
};
const TreeFile kTree[] = {
    {"plain.png", 1},
    {"caf\xc3\xa9.png", 3},
    {"a/\xce\xb5\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.sgi", 1},
    {"a/b/\xd0\xba\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0.png", 3},
    {"a/b/c/deep.sgi", 2},
    {"\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa.png", 3},
    {"\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a.sgi", 3},
    {"\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\xa8\xe0\xa5\x8d\xe0\xa4\xa6\xe0\xa5\x80.png", 3},
    {"\xe6\xbc\xa2\xe5\xad\x97/\xe3\x81\x8b\xe3\x81\xaa.png", 1},
    {"\xe6\xbc\xa2\xe5\xad\x97/\xed\x95\x9c\xea\xb8\x80.sgi", 3},
    {"\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2.png", 3},
    {"\xf0\x9f\x98\x80.sgi", 3},
    {"\xd5\x80\xd5\xa1\xd5\xb5\xd5\xa5\xd6\x80\xd5\xa5\xd5\xb6.png", 3},
    {"\xe1\x83\xa5\xe1\x83\x90\xe1\x83\xa0\xe1\x83\x97\xe1\x83\xa3\xe1\x83\x9a\xe1\x83\x98.sgi", 2},
    {"a/b/frame0001.png", 2},
    {"a/b/frame0002.png", 1},
    {"a/b/frame0003.png", 1},
    {"a/b/frame0004.png", 1},
    {"a/b/frame0005.png", 1},
    {"a/b/frame0006.png", 2},
    {"a/b/frame0007.png", 3},
    {"a/b/frame0008.png", 3},
    {"notes.txt", 2},
};
const int kPictures = 22;

bool isPicture(const TreeFile& f) { return f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".txt") != 0; }

// What a picture of the tree becomes: SGI files PNG, PNG files SGI.
std::string resultOf(const std::string& name) {
    const std::string stem = name.substr(0, name.size() - 4);
    return stem + (name.compare(name.size() - 4, 4, ".sgi") == 0 ? ".png" : ".sgi");
}

class Shards : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        unsigned seed = 1;
        for (const TreeFile& f : kTree) {
            const std::string name = "in/" + f.name;
            fs::create_directories(fs::u8path(path(name)).parent_path());
            const Picture picture = pattern(5 + static_cast<int>(seed % 7), 3 + static_cast<int>(seed % 5),
                                            seed % 2 ? 3 : 4, seed);
            ++seed;
            if (!isPicture(f)) write(name, std::string("not a picture\n"));
            else if (name.compare(name.size() - 4, 4, ".sgi") == 0) write(name, sgiFile(picture, seed % 3 == 0));
            else writePng(name, picture);
        }
    }

    // The files under a folder, by their names relative to it.
    std::set<std::string> filesUnder(const std::string& folder) const {
        std::set<std::string> found;
        const fs::path root = fs::u8path(path(folder));
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) found.insert(entry.path().lexically_relative(root).generic_u8string());
        return found;
    }

    // The counts a summary gives; its words after the timing, in `part`.
    struct Counts {
        int converted = -1, of = -1, failed = -1, skipped = 0;
        std::string part;
    };
    static Counts countsOf(const std::string& summary) {
        static const std::regex words(
            "converted ([0-9]+) of ([0-9]+) files, ([0-9]+) failed(, ([0-9]+) skipped)?;[^\n]* threads(.*)\n");
        Counts c;
        std::smatch m;
        if (!std::regex_search(summary, m, words)) return c;
        c.converted = std::stoi(m[1]), c.of = std::stoi(m[2]), c.failed = std::stoi(m[3]);
        if (m[5].matched) c.skipped = std::stoi(m[5]);
        c.part = m[6];
        return c;
    }
};

// Three parts over the tree, each named differently, as machines that mount
// the shared folder in different places name it: each holds exactly the
// results of its pinned inputs, and those are the whole run's bytes.
TEST_F(Shards, CoverEveryInputOnceAndMergeToTheWholeRun) {
    Ran whole = host("convert -q -r -o whole in");
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    const Counts all = countsOf(whole.out);
    EXPECT_EQ(all.converted, kPictures) << whole.out;
    EXPECT_EQ(all.skipped, 1) << whole.out;
    EXPECT_EQ(all.part, "") << whole.out;
    std::set<std::string> results;
    for (const TreeFile& f : kTree)
        if (isPicture(f)) results.insert(resultOf(f.name));
    ASSERT_EQ(filesUnder("whole"), results);

    const std::string operands[] = {"in", "./in/", path("in")};
    for (int part = 1; part <= 3; ++part) {
        SCOPED_TRACE("part " + std::to_string(part) + ", from " + operands[part - 1]);
        const std::string folder = "part" + std::to_string(part);
        Ran r = host("convert -q -r --shard " + std::to_string(part) + "/3 -o " + folder + " " + operands[part - 1]);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::set<std::string> expected;
        int skipped = 0;
        for (const TreeFile& f : kTree) {
            if (f.part != part) continue;
            if (isPicture(f)) expected.insert(resultOf(f.name));
            else ++skipped;
        }
        const Counts c = countsOf(r.out);
        EXPECT_EQ(c.converted, static_cast<int>(expected.size())) << r.out;
        EXPECT_EQ(c.of, c.converted) << r.out;
        EXPECT_EQ(c.skipped, skipped) << r.out;
        EXPECT_EQ(c.part, "; part " + std::to_string(part) + " of 3") << r.out;
        EXPECT_EQ(filesUnder(folder), expected);
        for (const std::string& result : expected)
            EXPECT_EQ(read(folder + "/" + result), read("whole/" + result)) << result;
    }

    // One part of one is the whole run.
    Ran one = host("convert -q -r --shard 1/1 -o one in");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(countsOf(one.out).converted, kPictures) << one.out;
    EXPECT_EQ(countsOf(one.out).part, "; part 1 of 1") << one.out;
    EXPECT_EQ(filesUnder("one"), results);
}

// Into a folder that holds some results already, as when machines run again
// after some stopped: each part makes the missing results of its own inputs
// only, and leaves out the rest of its part.
TEST_F(Shards, WithSkipExistingMakeOnlyTheMissingResults) {
    ASSERT_EQ(host("convert -q -r -o whole in").status, 0);
    ASSERT_EQ(host("convert -q -r -o shared in").status, 0);
    const std::string missing[] = {resultOf("plain.png"), resultOf("a/b/c/deep.sgi"),
                                   resultOf("\xe6\xbc\xa2\xe5\xad\x97/\xed\x95\x9c\xea\xb8\x80.sgi")};
    for (const std::string& result : missing) ASSERT_TRUE(fs::remove(fs::u8path(path("shared/" + result))));
    int converted = 0, skipped = 0;
    for (int part = 1; part <= 3; ++part) {
        Ran r = host("convert -q -r --skip-existing --shard " + std::to_string(part) + "/3 -o shared in");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const Counts c = countsOf(r.out);
        EXPECT_EQ(c.converted, 1) << "one missing result in each part\n" << r.out;
        converted += c.converted;
        skipped += c.skipped;
    }
    EXPECT_EQ(converted, 3);
    EXPECT_EQ(skipped, kPictures - 3 + 1);
    EXPECT_EQ(filesUnder("shared"), filesUnder("whole"));
    for (const std::string& result : missing) EXPECT_EQ(read("shared/" + result), read("whole/" + result)) << result;
}

TEST_F(Shards, NotKOfNIsAUsageError) {
    for (const char* shard : {"0/3", "4/3", "3", "3/", "/3", "1/0", "0/0", "a/3", "1/b", "-1/3", "1/-3", "+1/3",
                              " 1/3", "1/3 ", "1/3/3", "1.0/3", "1/99999999999999999999"}) {
        SCOPED_TRACE(shard);
        Ran r = host(std::string("convert -o out --shard \"") + shard + "\" in");
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(contains(r.err, std::string("invalid value '") + shard + "' for '--shard': K/N, with 1 <= K <= N"))
            << r.err;
        EXPECT_FALSE(exists("out"));
    }
}

#if CLI_POSIX_SHELL
// The summaries of several runs, one after another: how many, and the
// files they converted together.
int runsIn(const std::string& out) {
    int runs = 0;
    for (size_t at = 0; (at = out.find("converted ", at)) != std::string::npos; ++at) ++runs;
    return runs;
}
int convertedIn(const std::string& out) {
    int converted = 0;
    static const std::regex summary("converted ([0-9]+) of");
    for (std::sregex_iterator it(out.begin(), out.end(), summary), end; it != end; ++it)
        converted += std::stoi((*it)[1]);
    return converted;
}

// The recipes of many machines, with GNU parallel on this machine named as
// a host (-S 2/:, two jobs at a time, no ssh): the parts as jobs, and a
// list of names fed to runs in chunks.
TEST_F(Shards, GnuParallelRunsThePartsAndTheChunksOfAList) {
    if (shell("command -v parallel").status != 0) GTEST_SKIP() << "GNU parallel is not installed (Debian: parallel)";
    ASSERT_EQ(host("convert -q -r -o whole in").status, 0);
    const std::string sgihost = "env -u SGIHOST_MODULE " + kHost;

    Ran r = shell("parallel --will-cite -S 2/: --halt now,fail=1 " + sgihost +
                  " convert -q -r --shard {}/3 -o parts in ::: 1 2 3");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(filesUnder("parts"), filesUnder("whole"));
    for (const std::string& result : filesUnder("whole"))
        EXPECT_EQ(read("parts/" + result), read("whole/" + result)) << result;
    for (int part = 1; part <= 3; ++part)
        EXPECT_TRUE(contains(r.out, "; part " + std::to_string(part) + " of 3\n")) << r.out;
    EXPECT_EQ(convertedIn(r.out), kPictures) << "each file converted once\n" << r.out;

    // Chunks of 5 names, NUL-separated: each run's results are named by the
    // listed files' own names (the tree's are unique), in one folder.
    r = shell("find in -type f ! -name '*.txt' -print0 | parallel --will-cite -S 2/: --halt now,fail=1 --pipe "
              "--recend '\\0' -N 5 " + sgihost + " convert -q -0 --files-from - -o flat");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(runsIn(r.out), (kPictures + 4) / 5) << r.out;
    EXPECT_EQ(convertedIn(r.out), kPictures) << r.out;
    for (const std::string& result : filesUnder("whole"))
        EXPECT_EQ(read("flat/" + fs::u8path(result).filename().u8string()), read("whole/" + result)) << result;
}
#endif

}  // namespace
