// A host program that reaches the module only as the host toolkit does: it
// loads the shared module at run time and calls its exports.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_abi.h"
#include "host/results.h"
#include "hostkernel/hostkernel.h"
#include "support/probe_host.h"

using namespace sgitest;

namespace {

// Keeps the shared module loaded for as long as the object lives and holds its three exports as
// typed pointers. Tests reach the module through these pointers alone, either directly or handed
// to probeThrough. They must not be called once the object is gone, because its destructor gives
// up the library they point into. A failed load leaves every member null, so tests assert on a
// member before using it.
struct Module {
    void* handle = nullptr;
    FltInfoRoutine info = nullptr;
    FltLoadRoutine load = nullptr;
    FltSaveRoutine save = nullptr;

    Module() {
        // RTLD_NOW binds all undefined symbols here, so a missing dependency fails the load and
        // not some later call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded
        // afterwards.
        handle = dlopen(SGI_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        info = reinterpret_cast<FltInfoRoutine>(dlsym(handle, "fltInfo"));
        load = reinterpret_cast<FltLoadRoutine>(dlsym(handle, "fltLoad"));
        save = reinterpret_cast<FltSaveRoutine>(dlsym(handle, "fltSave"));
    }
    ~Module() {
        // The release test relies on this close to trigger the module's unload.
        if (handle) dlclose(handle);
    }
};

// Made at the first use, removed with what is in it at the exit.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array, not
        // a pointer to a literal.
        char pattern[] = "/tmp/sgihostXXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        // The overload with an error code reports failure without throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

std::string tempDir() {
    // A function static is built once and destroyed at normal exit, so all callers share one
    // directory. If it could not be made, files go to /tmp itself, and the empty path keeps the
    // destructor from removing anything.
    static TempDir dir;
    return dir.path.empty() ? std::string("/tmp") : dir.path;
}

// The braces make the redirection cover every part of a command joined with &&, while a part's own
// > file still takes effect. The shell needs the semicolon before the closing brace.
bool run(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0; }

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // False if the open or the write failed: a stream that did not open ignores the write and
    // stays in its failed state.
    return static_cast<bool>(out);
}

}  // namespace

TEST(ModuleHost, ExportsTheEntryPoints) {
    Module m;
    ASSERT_NE(m.handle, nullptr) << dlerror();
    EXPECT_NE(m.info, nullptr);
    EXPECT_NE(m.load, nullptr);
    EXPECT_NE(m.save, nullptr);
    EXPECT_NE(dlsym(m.handle, "DllMain"), nullptr);
    // Internals stay inside.
    EXPECT_EQ(dlsym(m.handle, "ioRead"), nullptr);
    // The same function under its C++ mangled name, ioRead(int, void*, int). dlsym matches exact
    // symbol names, so each spelling needs its own lookup.
    EXPECT_EQ(dlsym(m.handle, "_Z6ioReadiPvi"), nullptr);
    EXPECT_EQ(dlsym(m.handle, "validateSgiHeader"), nullptr);
}

// Files written by other SGI writers, generated here with the distribution's
// tools, probe as what the writer was asked for.
TEST(ModuleHost, ProbesFilesFromOtherWriters) {
    const std::string dir = tempDir();
    ASSERT_TRUE(run("/usr/bin/convert-im6.q16 -version")) << "ImageMagick is needed (./run installs it)";
    ASSERT_TRUE(run("command -v pnmtosgi")) << "netpbm is needed (./run installs it)";
    struct Case {
        std::string command, file;
        ProbedAs probed;
    };
    // Width and height differ, so swapped fields would show. The expected depth is 8 bits per
    // channel: 24 for RGB, 32 with alpha, 8 for grey.
    const std::string im = "/usr/bin/convert-im6.q16 -size 37x11 gradient:red-blue -depth 8 ";
    const Case cases[] = {
        {im + "-compress None " + dir + "/im-rgb-plain.sgi", dir + "/im-rgb-plain.sgi",
         {SGI_FORMAT_PLAIN, 37, 11, 24, "None"}},
        {im + "-compress RLE " + dir + "/im-rgb-rle.sgi", dir + "/im-rgb-rle.sgi",
         {SGI_FORMAT_RLE, 37, 11, 24, "Run Length"}},
        {im + "-alpha set -channel A -evaluate set 50% +channel -compress RLE " + dir + "/im-rgba.sgi",
         dir + "/im-rgba.sgi", {SGI_FORMAT_RLE, 37, 11, 32, "Run Length"}},
        {im + "-colorspace Gray -compress None " + dir + "/im-grey.sgi", dir + "/im-grey.sgi",
         {SGI_FORMAT_PLAIN, 37, 11, 8, "None"}},
        {"/usr/bin/convert-im6.q16 -size 5x3 gradient: -depth 8 " + dir + "/grey.pgm && pnmtosgi -verbatim " + dir +
             "/grey.pgm > " + dir + "/pnm-grey-plain.sgi",
         dir + "/pnm-grey-plain.sgi", {SGI_FORMAT_PLAIN, 5, 3, 8, "None"}},
        {"/usr/bin/convert-im6.q16 -size 5x3 gradient:red-blue -depth 8 " + dir + "/rgb.ppm && pnmtosgi -rle " + dir +
             "/rgb.ppm > " + dir + "/pnm-rgb-rle.sgi",
         dir + "/pnm-rgb-rle.sgi", {SGI_FORMAT_RLE, 5, 3, 24, "Run Length"}},
    };
    Module m;
    ASSERT_NE(m.info, nullptr);
    for (const Case& c : cases) {
        ASSERT_TRUE(run(c.command)) << c.command;
        FileInfo info{};
        ASSERT_EQ(probeThrough(m.info, c.file, &info), RESULT_OK) << c.file;
        expectProbedAs(info, c.probed, c.file);
    }
    // The opposite case: each of these must give its own listed result. The check is not fatal, so
    // one wrong answer does not hide the others.
    for (const NotAPicture& c : notPictures()) {
        const std::string file = dir + "/" + c.name;
        ASSERT_TRUE(writeFile(file, c.bytes)) << file;
        FileInfo info{};
        EXPECT_EQ(probeThrough(m.info, file, &info), c.result) << c.name;
    }
}

// Threads that probe and exit leave nothing behind: their detach released
// their records; the unload releases the rest.
TEST(ModuleHost, ThreadsThatExitAndTheUnloadReleaseEverything) {
    std::vector<uint8_t> file(512, 0);
    // A big-endian header: magic 0x01DA, one byte per sample, two dimensions, 4 by 4 pixels, one
    // plane. Byte 2 stays 0 for uncompressed storage. No pixel data follows, since the probe needs
    // the 512 header bytes only.
    file[0] = 0x01, file[1] = 0xDA, file[3] = 1, file[5] = 2, file[7] = 4, file[9] = 4, file[11] = 1;
    hostTestPutMemFile("threads.sgi", file.data(), static_cast<int32_t>(file.size()));
    // Taken before the module is loaded, so whatever the module still holds later counts as a
    // surplus.
    int32_t blocksBefore = hostTestLiveBlocks();
    {
        Module m;
        ASSERT_NE(m.info, nullptr);
        // New threads in each round, 8 at a time with 20 probes each, so a record left by an
        // exited thread shows at the end of its round.
        for (int round = 0; round < 4; ++round) {
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&] {
                    for (int j = 0; j < 20; ++j) {
                        FileInfo info{};
                        EXPECT_EQ(probeThrough(m.info, "threads.sgi", &info), RESULT_OK);
                        EXPECT_EQ(info.Width, 4);
                    }
                });
            for (auto& t : threads) t.join();
            // Equality holds only because this thread has not probed yet; its own probe has to
            // stay after the loop.
            EXPECT_EQ(hostTestLiveBlocks(), blocksBefore);
        }
        // The loading thread's own record lives until the unload.
        FileInfo info{};
        EXPECT_EQ(probeThrough(m.info, "threads.sgi", &info), RESULT_OK);
        EXPECT_GT(hostTestLiveBlocks(), blocksBefore);
    }
    // Module's destructor ran at the closing brace above, so the record just seen must now be
    // gone.
    EXPECT_EQ(hostTestLiveBlocks(), blocksBefore);
    EXPECT_EQ(hostTestOpenFiles(), 0);
}
