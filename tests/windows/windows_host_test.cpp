// A Windows host program: it loads sgifilter.dll through the Windows loader,
// finds the entry points by ordinal as the host toolkit does, and works on
// real files. The thread detach and process detach notifications it relies
// on are the loader's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_abi.h"
#include "host/results.h"
#include "hostkernel/hostkernel.h"
#include "support/probe_host.h"
#include "support/sgi_builder.h"

using namespace sgitest;

namespace {

enum : WORD { ORDINAL_DLLMAIN = 1, ORDINAL_INFO = 100, ORDINAL_LOAD = 101, ORDINAL_SAVE = 102 };

const char kModuleName[] = "sgifilter.dll";

std::string programDirectory() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/"));
}

// Through void*: a direct cast from FARPROC trips -Wcast-function-type.
template <typename Routine>
Routine entryPoint(HMODULE module, LPCSTR which) {
    return reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(module, which)));
}

// The module beside this program, loaded for the lifetime of the object.
struct Module {
    HMODULE handle = nullptr;
    FltInfoRoutine info = nullptr;
    FltLoadRoutine load = nullptr;
    FltSaveRoutine save = nullptr;

    Module() {
        handle = LoadLibraryA((programDirectory() + "\\" + kModuleName).c_str());
        if (!handle) return;
        info = entryPoint<FltInfoRoutine>(handle, MAKEINTRESOURCEA(ORDINAL_INFO));
        load = entryPoint<FltLoadRoutine>(handle, MAKEINTRESOURCEA(ORDINAL_LOAD));
        save = entryPoint<FltSaveRoutine>(handle, MAKEINTRESOURCEA(ORDINAL_SAVE));
    }
    ~Module() {
        if (handle) FreeLibrary(handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
};

// One literal packet per row and the end marker; rows of up to 127 bytes.
Bytes literalRow(const Bytes& row) {
    Bytes packet(row.size() + 2, 0);
    packet[0] = static_cast<uint8_t>(0x80 | row.size());
    std::copy(row.begin(), row.end(), packet.begin() + 1);
    return packet;
}

// A whole image, verbatim or run-length, with a different sample in every
// place, so that its rows can be told apart.
Bytes imageFile(int storage, int xsize, int ysize, int zsize) {
    HeaderFields h;
    h.storage = storage;
    h.dimension = zsize == 1 ? 2 : 3;
    h.xsize = xsize, h.ysize = ysize, h.zsize = zsize;
    std::vector<std::vector<Bytes>> planes(zsize);
    for (int p = 0; p < zsize; ++p)
        for (int y = 0; y < ysize; ++y) {
            Bytes row(xsize);
            for (int x = 0; x < xsize; ++x) row[x] = static_cast<uint8_t>(p * 64 + y * 8 + x);
            planes[p].push_back(storage == 1 ? literalRow(row) : row);
        }
    return storage == 1 ? rleFile(h, planes) : verbatimFile(h, planes);
}

// What the host's routines were asked to do.
struct HostCalls {
    int rows = 0, beginRows = 0, getRow = 0, endRows = 0;
};
HostCalls calls;

int32_t HOST_API countRow(HostValue, BitmapDesc*, uint8_t*, int32_t, int32_t, int32_t, HostValue) {
    calls.rows++;
    return 1;
}
int32_t HOST_API countBeginRows(BitmapDesc*, HostValue*, int32_t, HostValue*, uint8_t**, int32_t, HostValue,
                                HostValue, HostValue*) {
    calls.beginRows++;
    return 1;
}
int32_t HOST_API countGetRow(BitmapDesc*, HostValue, uint8_t*, int32_t, int32_t, HostValue, HostValue, HostValue,
                             HostValue) {
    calls.getRow++;
    return 1;
}
int32_t HOST_API countEndRows(BitmapDesc*, HostValue*, HostValue*, uint8_t**, HostValue*) {
    calls.endRows++;
    return 1;
}

// A host bitmap of 24 bits per pixel for saves, and the rows a load hands back.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<Bytes> rows;  // memory order, width x 3 bytes each
    Bytes buffer;
    std::vector<Bytes> loaded;  // indexed by the loader's row number
};
Picture* picture = nullptr;

int32_t HOST_API pictureBeginRows(BitmapDesc*, HostValue*, int32_t, HostValue*, uint8_t** hostRow, int32_t,
                                  HostValue, HostValue, HostValue*) {
    picture->buffer.assign(static_cast<size_t>(picture->width) * 3, 0);
    *hostRow = picture->buffer.data();
    return 1;
}
int32_t HOST_API pictureGetRow(BitmapDesc*, HostValue, uint8_t* hostRow, int32_t row, int32_t, HostValue, HostValue,
                               HostValue, HostValue) {
    std::copy(picture->rows[row].begin(), picture->rows[row].end(), hostRow);
    return 1;
}
int32_t HOST_API pictureEndRows(BitmapDesc*, HostValue*, HostValue*, uint8_t**, HostValue*) { return 1; }
int32_t HOST_API pictureRow(HostValue, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t y, int32_t, HostValue) {
    picture->loaded[y].assign(row, row + static_cast<size_t>(bitmap->Width) * 3);
    return 1;
}

DWORD WINAPI runWork(LPVOID work) {
    (*static_cast<std::function<void()>*>(work))();
    return 0;
}

// Real files in a folder of this process's own, removed afterwards; the
// module loaded for each test.
class WindowsHost : public ::testing::Test {
  protected:
    void SetUp() override {
        calls = HostCalls{};
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        folder_ = std::string(temp) + "sgihost-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder_.c_str(), nullptr);
        ASSERT_EQ(GetModuleHandleA(kModuleName), nullptr) << "the module must not be loaded before the test";
        blocksBefore_ = hostTestLiveBlocks();
        module_.reset(new Module);
        ASSERT_NE(module_->handle, nullptr) << "LoadLibraryA failed: " << GetLastError();
        ASSERT_NE(module_->info, nullptr);
        ASSERT_NE(module_->load, nullptr);
        ASSERT_NE(module_->save, nullptr);
    }
    void TearDown() override {
        module_.reset();
        EXPECT_EQ(GetModuleHandleA(kModuleName), nullptr) << "FreeLibrary left the module loaded";
        EXPECT_EQ(hostTestLiveBlocks(), blocksBefore_);
        EXPECT_EQ(hostTestOpenFiles(), 0);
        for (const std::string& path : files_) DeleteFileA(path.c_str());
        RemoveDirectoryA(folder_.c_str());
    }

    std::string path(const std::string& name) {
        files_.push_back(folder_ + "\\" + name);
        return files_.back();
    }

    std::string writeFile(const std::string& name, const Bytes& bytes) {
        std::string p = path(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr) << p;
        if (f) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
        }
        return p;
    }

    int32_t probe(const std::string& file, FileInfo* info) { return probeThrough(module_->info, file, info); }

    std::unique_ptr<Module> module_;
    int32_t blocksBefore_ = 0;

  private:
    std::string folder_;
    std::vector<std::string> files_;
};

}  // namespace

TEST_F(WindowsHost, EntryPointsByOrdinalAreTheNamedOnes) {
    HMODULE h = module_->handle;
    EXPECT_EQ(entryPoint<void*>(h, MAKEINTRESOURCEA(ORDINAL_DLLMAIN)), entryPoint<void*>(h, "DllMain"));
    EXPECT_NE(entryPoint<void*>(h, "DllMain"), nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(module_->info), entryPoint<void*>(h, "fltInfo"));
    EXPECT_EQ(reinterpret_cast<void*>(module_->load), entryPoint<void*>(h, "fltLoad"));
    EXPECT_EQ(reinterpret_cast<void*>(module_->save), entryPoint<void*>(h, "fltSave"));
}

TEST_F(WindowsHost, ProbesRealFiles) {
    struct Case {
        const char* name;
        int storage, xsize, ysize, zsize;
        ProbedAs probed;
        uint32_t dataSize;
    };
    const Case cases[] = {
        {"rgb-plain.sgi", 0, 37, 11, 3, {SGI_FORMAT_PLAIN, 37, 11, 24, "None"}, 112 * 11},
        {"rgba-rle.sgi", 1, 5, 3, 4, {SGI_FORMAT_RLE, 5, 3, 32, "Run Length"}, 20 * 3},
        {"grey-plain.sgi", 0, 5, 3, 1, {SGI_FORMAT_PLAIN, 5, 3, 8, "None"}, 8 * 3},
    };
    for (const Case& c : cases) {
        FileInfo info{};
        ASSERT_EQ(probe(writeFile(c.name, imageFile(c.storage, c.xsize, c.ysize, c.zsize)), &info), RESULT_OK)
            << c.name;
        expectProbedAs(info, c.probed, c.name);
        EXPECT_EQ(info.DataSize, c.dataSize) << c.name;
    }
    for (const NotAPicture& c : notPictures()) {
        FileInfo info{};
        EXPECT_EQ(probe(writeFile(c.name, c.bytes), &info), c.result) << c.name;
    }
}

// A bitmap saved to a real file, verbatim and run-length, loads back the same.
TEST_F(WindowsHost, SavesAndLoadsRealFiles) {
    Picture pic;
    pic.width = 131, pic.height = 7;
    for (int r = 0; r < pic.height; ++r) {
        Bytes row(static_cast<size_t>(pic.width) * 3);
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i < 60 ? r : (i * 7 + r) % 251);
        pic.rows.push_back(row);
    }
    picture = &pic;
    for (int32_t format : {SGI_FORMAT_PLAIN, SGI_FORMAT_RLE}) {
        const std::string file = path(format == SGI_FORMAT_PLAIN ? "saved-plain.sgi" : "saved-rle.sgi");
        BitmapDesc bitmap{};
        bitmap.Width = pic.width, bitmap.Height = pic.height, bitmap.Orientation = 4;
        SaveRequest save{};
        save.FileName = file.c_str();
        save.Bitmap = &bitmap;
        save.BitsPerPixel = 24;
        save.Format = format;
        save.BeginRows = pictureBeginRows;
        save.GetRow = pictureGetRow;
        save.EndRows = pictureEndRows;
        ASSERT_EQ(module_->save(&save), RESULT_OK) << format;
        FileInfo info{};
        ASSERT_EQ(probe(file, &info), RESULT_OK);
        EXPECT_EQ(info.Format, format);

        BitmapDesc into{};
        into.BitsPerPixel = 24;
        LoadRequest load{};
        load.FileName = file.c_str();
        load.Bitmap = &into;
        load.Callback = pictureRow;
        pic.loaded.assign(static_cast<size_t>(pic.height), Bytes());
        ASSERT_EQ(module_->load(&load), RESULT_OK) << format;
        EXPECT_EQ(into.Width, pic.width);
        EXPECT_EQ(pic.loaded, pic.rows) << format;  // orientation 4: memory row r is file row r
    }
    picture = nullptr;
}

// Requests the module must turn down before touching anything: no host
// routine is called, nothing is allocated or opened, no file is made.
TEST_F(WindowsHost, LoadAndSaveTurnDownSixteenBitsPerPixel) {
    const std::string file = writeFile("rgb.sgi", imageFile(0, 4, 2, 3));
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 16;
    LoadRequest load{};
    load.FileName = file.c_str();
    load.Bitmap = &bitmap;
    load.Callback = countRow;
    EXPECT_EQ(module_->load(&load), RESULT_BAD_BITS_PER_PIXEL);
    EXPECT_EQ(bitmap.BitsPerPixel, 16);
    EXPECT_EQ(calls.rows, 0);

    const std::string out = path("out.sgi");
    bitmap.Width = 4, bitmap.Height = 2;
    SaveRequest save{};
    save.FileName = out.c_str();
    save.Bitmap = &bitmap;
    save.BitsPerPixel = 16;
    save.Format = SGI_FORMAT_PLAIN;
    save.BeginRows = countBeginRows;
    save.GetRow = countGetRow;
    save.EndRows = countEndRows;
    EXPECT_EQ(module_->save(&save), RESULT_BAD_BITS_PER_PIXEL);
    EXPECT_EQ(calls.beginRows + calls.getRow + calls.endRows, 0);
    EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(hostTestLiveBlocks(), blocksBefore_);
    EXPECT_EQ(hostTestOpenFiles(), 0);
}

// Threads that probe and end leave nothing behind: the loader's thread
// detach released their records. The loading thread's own record lives
// until FreeLibrary (checked in TearDown). Host threads may come from the
// C++ library or straight from CreateThread; both must be seen to end.
TEST_F(WindowsHost, ThreadsThatEndReleaseTheirRecords) {
    const std::string file = writeFile("threads.sgi", imageFile(1, 4, 2, 3));
    std::function<void()> work = [&] {
        for (int i = 0; i < 20; ++i) {
            FileInfo info{};
            EXPECT_EQ(probe(file, &info), RESULT_OK);
            EXPECT_EQ(info.Width, 4);
        }
    };
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back(work);
        for (auto& t : threads) t.join();
        EXPECT_EQ(hostTestLiveBlocks(), blocksBefore_) << "std::thread, round " << round;

        std::vector<HANDLE> handles;
        for (int i = 0; i < 8; ++i) handles.push_back(CreateThread(nullptr, 0, runWork, &work, 0, nullptr));
        for (HANDLE t : handles) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
            CloseHandle(t);
        }
        EXPECT_EQ(hostTestLiveBlocks(), blocksBefore_) << "CreateThread, round " << round;
    }
    FileInfo info{};
    EXPECT_EQ(probe(file, &info), RESULT_OK);
    EXPECT_GT(hostTestLiveBlocks(), blocksBefore_);
}
