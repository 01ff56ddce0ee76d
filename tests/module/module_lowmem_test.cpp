// The module through a host of its own, and the host kernel's services under
// it, when memory runs out (support/low_memory.h): each export and service
// gives its documented failure (no memory; an open, or a read of the probe,
// that could not be made for it, errno ENOMEM), leaves nothing allocated or
// open, and never lets
// an exception out through its C entry point, which aborted the process at
// the first open of a process: the kernel's state, made then, was the
// allocation that failed. The first calls of a process and later ones alike.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/host_abi.h"
#include "host/results.h"
#include "hostkernel/hostkernel.h"
#include "support/low_memory.h"
#include "support/sgi_builder.h"

namespace {

// Each carries its C++ runtime hidden: its operator new is its own.
constexpr const char* kOurs = "libsgifilter,libhostkernel";

constexpr int32_t kWidth = 37, kHeight = 23;

struct Module {
    void* handle = nullptr;
    FltInfoRoutine info = nullptr;
    FltLoadRoutine load = nullptr;
    FltSaveRoutine save = nullptr;
    explicit Module(const char* path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        info = reinterpret_cast<FltInfoRoutine>(dlsym(handle, "fltInfo"));
        load = reinterpret_cast<FltLoadRoutine>(dlsym(handle, "fltLoad"));
        save = reinterpret_cast<FltSaveRoutine>(dlsym(handle, "fltSave"));
    }
};

int32_t HOST_API takeRow(HostValue, BitmapDesc*, uint8_t*, int32_t, int32_t, int32_t, HostValue) { return 1; }

uint8_t saveRow[kWidth * 4];

int32_t HOST_API beginRows(BitmapDesc*, HostValue* state1, int32_t, HostValue*, uint8_t** row, int32_t, HostValue,
                           HostValue, HostValue* state2) {
    *row = saveRow;
    *state1 = *state2 = 0;
    return 1;
}

int32_t HOST_API getRow(BitmapDesc*, HostValue, uint8_t* row, int32_t y, int32_t, HostValue, HostValue, HostValue,
                        HostValue) {
    for (int32_t i = 0; i < kWidth * 3; ++i) row[i] = static_cast<uint8_t>(i + y);
    return 1;
}

int32_t HOST_API endRows(BitmapDesc*, HostValue*, HostValue*, uint8_t** row, HostValue*) {
    *row = nullptr;
    return 1;
}

std::string named(const char* call, int32_t result) {
    return std::string(call) + " gave " + std::to_string(result) + " (errno " + strerror(errno) + "); ";
}

// A probe, a load and a save of each storage, each through the kernel's
// open; what each gave that is neither its result nor its failure for
// memory.
std::string useEveryExport(const Module& module, const std::string& folder) {
    std::string wrong;
    for (const char* name : {"verbatim.sgi", "rle.sgi"}) {
        const std::string path = folder + "/" + name;
        errno = 0;
        const int32_t handle = hostOpen(path.c_str(), HOST_OPEN_RAW | HOST_OPEN_READ_ONLY, HOST_MODE_READ, 0);
        if (handle < 0) {
            if (errno != ENOMEM) wrong += named("hostOpen", handle);
        } else {
            FileInfo info{};
            InfoRequest request{};
            request.FileHandle = handle;
            request.Info = &info;
            // Without memory for the thread's settings, the module's read
            // routine is none: no bytes, a short header.
            errno = 0;
            const int32_t result = module.info(&request);
            if (!(result == RESULT_OK && info.Width == kWidth) && !(result == RESULT_SHORT_HEADER && errno == ENOMEM))
                wrong += named("fltInfo", result);
            hostClose(handle, 0);
        }
        BitmapDesc desc{};
        desc.BitsPerPixel = 24;
        LoadRequest load{};
        load.FileName = path.c_str();
        load.Bitmap = &desc;
        load.Callback = takeRow;
        errno = 0;
        int32_t result = module.load(&load);
        if (result != RESULT_OK && result != RESULT_NO_MEMORY && !(result == RESULT_OPEN_FAILED && errno == ENOMEM))
            wrong += named("fltLoad", result);
    }
    for (int32_t format : {SGI_FORMAT_PLAIN, SGI_FORMAT_RLE}) {
        const std::string path = folder + "/saved-" + std::to_string(format) + ".sgi";
        BitmapDesc desc{};
        desc.Width = kWidth;
        desc.Height = kHeight;
        desc.BitsPerPixel = 24;
        desc.BytesPerLine = kWidth * 3;
        SaveRequest save{};
        save.FileName = path.c_str();
        save.Bitmap = &desc;
        save.BitsPerPixel = 24;
        save.Format = format;
        save.BeginRows = beginRows;
        save.GetRow = getRow;
        save.EndRows = endRows;
        errno = 0;
        const int32_t result = module.save(&save);
        if (result != RESULT_OK && result != RESULT_NO_MEMORY && !(result == RESULT_CREATE_FAILED && errno == ENOMEM))
            wrong += named("fltSave", result);
    }
    // The kernel's own files in memory, whose tables are the kernel's to
    // make: a file it had no memory for is not there.
    const uint8_t bytes[] = {1, 2, 3};
    hostTestPutMemFile("mem:lowmem", bytes, sizeof bytes);
    int32_t size = 0;
    const bool put = hostTestMemFileData("mem:lowmem", &size) != nullptr;
    errno = 0;
    const int32_t memory =
        hostOpen("mem:lowmem", HOST_OPEN_RAW | HOST_OPEN_READ_WRITE, HOST_MODE_READ | HOST_MODE_WRITE, 0);
    if (memory >= 0) {
        uint8_t more[4096] = {};
        errno = 0;
        const int32_t written = hostWrite(memory, more, sizeof more, 0);
        if (written != static_cast<int32_t>(sizeof more) && !(written == -1 && errno == ENOMEM))
            wrong += named("hostWrite", written);
        hostClose(memory, 0);
    } else if (put && errno != ENOMEM) {
        wrong += named("hostOpen of a file in memory", memory);
    }
    hostTestRemoveAllMemFiles();
    return wrong;
}

class ModuleLowMemory : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sgilowmemXXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder = pattern;
        sgitest::HeaderFields fields;
        fields.xsize = kWidth, fields.ysize = kHeight, fields.zsize = 3;
        std::vector<std::vector<sgitest::Bytes>> rows(3), packets(3);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < kHeight; ++y) {
                sgitest::Bytes row(kWidth);
                for (int x = 0; x < kWidth; ++x) row[x] = static_cast<uint8_t>(x < 12 ? p * 40 + y : x * 7 + y * p);
                rows[p].push_back(row);
                packets[p].push_back(sgitest::packRow(row));
            }
        for (bool rle : {false, true}) {
            const sgitest::Bytes file = rle ? sgitest::rleFile(fields, packets) : sgitest::verbatimFile(fields, rows);
            FILE* out = fopen((folder + (rle ? "/rle.sgi" : "/verbatim.sgi")).c_str(), "wb");
            ASSERT_TRUE(out);
            fwrite(file.data(), 1, file.size(), out);
            fclose(out);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
};

TEST_F(ModuleLowMemory, EveryExportAndServiceGivesItsFailureForMemory) {
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "later calls" : "the first calls of a process");
        const lowmem::Swept swept = lowmem::sweep([&](long from) -> std::string {
            Module module(SGI_MODULE_PATH);
            if (!module.info || !module.load || !module.save) return "the module did not load";
            if (later) {
                const std::string wrong = useEveryExport(module, folder);
                if (!wrong.empty()) return "with memory: " + wrong;
            }
            const int32_t blocks = hostTestLiveBlocks();
            std::string wrong;
            {
                lowmem::Failing failing(kOurs, from);
                wrong = useEveryExport(module, folder);
            }
            if (hostTestOpenFiles() != 0) wrong += std::to_string(hostTestOpenFiles()) + " files left open; ";
            if (later && hostTestLiveBlocks() != blocks)
                wrong += std::to_string(hostTestLiveBlocks() - blocks) + " blocks left allocated; ";
            return wrong;
        });
        EXPECT_EQ(swept.wrong, std::vector<std::string>());
        EXPECT_GT(swept.runs, 10) << "the sweep reached what it tests";
    }
}

}  // namespace
