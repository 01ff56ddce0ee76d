// The host kernel's default file routines on real files: every answer and
// every byte as the system's own calls on the same file would give them,
// whether the file is read ahead or not, also while another handle changes
// the file, while another program cuts it short and while threads share a
// handle; allocation and files on many threads at once; and gathered writes,
// which give the same files and still report every failure.
#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/results.h"
#include "hostkernel/hostkernel.h"
#include "support/save_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kReadOnly = HOST_OPEN_RAW | HOST_OPEN_READ_ONLY, kReadWrite = HOST_OPEN_RAW | HOST_OPEN_READ_WRITE;
constexpr int32_t kCreate = HOST_OPEN_RAW | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE | HOST_OPEN_READ_WRITE;
constexpr int32_t kReadable = HOST_MODE_READ, kWritable = HOST_MODE_WRITE;

// Made at the first use, removed with what is in it at the exit.
struct TempDir {
    std::string path;
    bool made = false;
    TempDir() {
#if defined(_WIN32)
        char base[MAX_PATH];
        const DWORD n = GetTempPathA(sizeof base, base);
        path = std::string(base, n) + "sgihostkernel" + std::to_string(GetCurrentProcessId());
        made = CreateDirectoryA(path.c_str(), nullptr) != 0;
        if (!made) path = std::string(base, n);
#else
        char pattern[] = "/tmp/sgihostkernelXXXXXX";
        made = mkdtemp(pattern) != nullptr;
        path = made ? pattern : "/tmp";
#endif
    }
    ~TempDir() {
        std::error_code ignored;
        if (made) std::filesystem::remove_all(path, ignored);
    }
};

std::string tempPath(const std::string& name) {
    static TempDir dir;
    return dir.path + "/" + name;
}

// The system's own calls on a file, which the host's answers are held to:
// the C runtime's low-level ones on Windows, in binary mode.
namespace sys {
#if defined(_WIN32)
int open(const std::string& path, bool writable) {
    return _open(path.c_str(), (writable ? _O_RDWR : _O_RDONLY) | _O_BINARY);
}
int64_t read(int fd, void* buffer, size_t count) { return _read(fd, buffer, static_cast<unsigned>(count)); }
int64_t write(int fd, const void* buffer, size_t count) { return _write(fd, buffer, static_cast<unsigned>(count)); }
int64_t seek(int fd, int64_t offset, int origin) { return _lseeki64(fd, offset, origin); }
int close(int fd) { return _close(fd); }
// As another program would cut it, through a handle of its own.
bool cutShort(const std::string& path, int64_t size) {
    const int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
    if (fd < 0) return false;
    const bool cut = _chsize_s(fd, size) == 0;
    return _close(fd) == 0 && cut;
}
#else
int open(const std::string& path, bool writable) { return ::open(path.c_str(), writable ? O_RDWR : O_RDONLY); }
int64_t read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
int64_t write(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
int64_t seek(int fd, int64_t offset, int origin) { return ::lseek(fd, offset, origin); }
int close(int fd) { return ::close(fd); }
bool cutShort(const std::string& path, int64_t size) { return ::truncate(path.c_str(), size) == 0; }
#endif
}  // namespace sys

void writeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

Bytes readFile(const std::string& path) {
    Bytes bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

Bytes numbered(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// The host's answer for a move the system answers with `moved`.
int32_t hostAnswer(int64_t moved) { return moved < 0 || moved > INT32_MAX ? -1 : static_cast<int32_t>(moved); }

}  // namespace

// Random reads, writes and moves of every origin, the same on a host handle
// and on a system descriptor of a twin file; both files end up the same.
TEST(HostFiles, RealFilesAnswerAsTheSystemDoes) {
    struct Case {
        const char* name;
        size_t size;  // files opened for reading only are read ahead, in windows of up to 128 KB
        int32_t flags;
    };
    const Case cases[] = {
        {"small, read only", 3000, kReadOnly},
        {"large, read only", 900 * 1024, kReadOnly},
        {"small, read and write", 3000, kReadWrite},
        {"large, read and write", 300 * 1024, kReadWrite},
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        const std::string mine = tempPath("mine.bin"), theirs = tempPath("theirs.bin");
        writeFile(mine, numbered(c.size));
        writeFile(theirs, numbered(c.size));
        const bool writable = c.flags == kReadWrite;
        int32_t h = hostOpen(mine.c_str(), c.flags, kReadable, 0);
        int fd = sys::open(theirs, writable);
        ASSERT_GE(h, 0) << c.name;
        ASSERT_GE(fd, 0) << c.name;
        const int64_t size = static_cast<int64_t>(c.size);
        for (int step = 0; step < 3000; ++step) {
            const int op = static_cast<int>(random() % (writable ? 5 : 4));
            const int32_t count = static_cast<int32_t>(random() % (random() % 8 == 0 ? 70000 : 300));
            if (op == 0 || op == 1) {  // read
                Bytes got(static_cast<size_t>(count) + 1, 0xEE), expect(got);
                int32_t n = hostRead(h, got.data(), count, 0);
                int64_t m = sys::read(fd, expect.data(), static_cast<size_t>(count));
                ASSERT_EQ(n, m) << c.name << ", step " << step;
                ASSERT_EQ(got, expect) << c.name << ", step " << step;
            } else if (op == 2 || op == 3) {  // move
                int32_t origin = static_cast<int32_t>(random() % 3);
                int32_t offset = static_cast<int32_t>(random() % (2 * size)) - static_cast<int32_t>(size / 2);
                if (random() % 2) {
                    // A little way up or down, as a loader's rows go.
                    origin = 1;
                    offset = static_cast<int32_t>(random() % 3000) - 2000;
                }
                ASSERT_EQ(hostSeek(h, offset, origin, 0), hostAnswer(sys::seek(fd, offset, origin)))
                    << c.name << ", step " << step << ": move " << offset << " from " << origin;
                if (random() % 50 == 0) {
                    // Past what a 32-bit answer can say, and back.
                    ASSERT_EQ(hostSeek(h, INT32_MAX - 10, 0, 0), INT32_MAX - 10);
                    ASSERT_EQ(hostSeek(h, 100, 1, 0), -1);
                    ASSERT_EQ(hostSeek(h, -200, 1, 0), INT32_MAX - 110) << "the failed move moved";
                    const int64_t theirsAt = sys::seek(fd, 0, 1);
                    ASSERT_EQ(hostSeek(h, static_cast<int32_t>(theirsAt), 0, 0), theirsAt);
                }
            } else {  // write, at most a little past the end
                if (hostSeek(h, 0, 1, 0) > size + 100000) continue;
                Bytes data(static_cast<size_t>(count), static_cast<uint8_t>(step));
                ASSERT_EQ(hostWrite(h, data.data(), count, 0), sys::write(fd, data.data(), data.size())) << c.name;
            }
        }
        EXPECT_EQ(hostClose(h, 0), 0);
        sys::close(fd);
        EXPECT_EQ(readFile(mine), readFile(theirs)) << c.name;
    }
    EXPECT_EQ(hostTestOpenFiles(), 0);
}

// A handle that reads ahead sees what another handle writes, where it has
// read before and past the end, and a truncating open of the file leaves it
// short reads.
TEST(HostFiles, ReadAheadFollowsWritesAndTruncation) {
    const std::string path = tempPath("changing.bin");
    const Bytes first = numbered(256 * 1024);
    writeFile(path, first);
    int32_t reader = hostOpen(path.c_str(), kReadOnly, kReadable, 0);
    int32_t writer = hostOpen(path.c_str(), kReadWrite, kReadable, 0);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    Bytes got(first.size() + 6000, 0);
    // Rows going down and then up the file, so that windows hold the place
    // that is written next.
    for (int32_t at : {104000, 100000, 96000, 98000, 102000}) {
        ASSERT_EQ(hostSeek(reader, at, 0, 0), at);
        ASSERT_EQ(hostRead(reader, got.data(), 4000, 0), 4000);
        ASSERT_EQ(Bytes(got.begin(), got.begin() + 4000), Bytes(first.begin() + at, first.begin() + at + 4000));
    }
    const Bytes patch(1000, 0x42), tail(5000, 0x43);
    ASSERT_EQ(hostSeek(writer, 100000, 0, 0), 100000);
    ASSERT_EQ(hostWrite(writer, patch.data(), 1000, 0), 1000);
    ASSERT_EQ(hostSeek(writer, 0, 2, 0), static_cast<int32_t>(first.size()));
    ASSERT_EQ(hostWrite(writer, tail.data(), 5000, 0), 5000);

    Bytes expect = first;
    std::copy(patch.begin(), patch.end(), expect.begin() + 100000);
    expect.insert(expect.end(), tail.begin(), tail.end());
    ASSERT_EQ(hostSeek(reader, 99000, 0, 0), 99000);
    ASSERT_EQ(hostRead(reader, got.data(), 4000, 0), 4000);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4000), Bytes(expect.begin() + 99000, expect.begin() + 103000));
    ASSERT_EQ(hostSeek(reader, 0, 0, 0), 0);
    const int32_t grown = static_cast<int32_t>(expect.size());
    ASSERT_EQ(hostRead(reader, got.data(), static_cast<int32_t>(got.size()), 0), grown);
    got.resize(expect.size());
    EXPECT_EQ(got, expect);

    int32_t truncating = hostOpen(path.c_str(), kCreate, kWritable, 0);
    ASSERT_GE(truncating, 0);
    ASSERT_EQ(hostWrite(truncating, patch.data(), 100, 0), 100);
    ASSERT_EQ(hostSeek(reader, 50, 0, 0), 50);
    Bytes after(200, 0);
    EXPECT_EQ(hostRead(reader, after.data(), 200, 0), 50);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 50), Bytes(50, 0x42));
    ASSERT_EQ(hostSeek(reader, 200000, 0, 0), 200000);
    EXPECT_EQ(hostRead(reader, after.data(), 200, 0), 0);
    for (int32_t h : {reader, writer, truncating}) EXPECT_EQ(hostClose(h, 0), 0);
}

// Another program cuts a file short while it is read as a loader reads its
// plane rows, down the file and up it: every read gives the bytes the file
// held, a full count or a short one, and never a signal (which would end
// the test run).
TEST(HostFiles, AFileCutShortUnderAReaderGivesShortReads) {
    const std::string path = tempPath("shrinking.bin");
    constexpr int32_t kRow = 4096, kRows = 1536;  // 6 MB
    const Bytes bytes = numbered(static_cast<size_t>(kRow) * kRows);
    int shortReads = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        writeFile(path, bytes);
        const int32_t h = hostOpen(path.c_str(), kReadOnly, kReadable, 0);
        ASSERT_GE(h, 0);
        std::atomic<int> rowsRead{0};
        std::atomic<bool> finished{false};
        const int64_t cutTo = static_cast<int64_t>(attempt) * 400 * 1024 + 1000;
        std::thread cutter([&] {
            while (rowsRead.load() < 100 + 50 * attempt && !finished.load()) std::this_thread::yield();
            EXPECT_TRUE(sys::cutShort(path, cutTo));
        });
        struct Join {
            std::atomic<bool>& finished;
            std::thread& thread;
            ~Join() {
                finished.store(true);
                thread.join();
            }
        } join{finished, cutter};
        const bool down = attempt % 2 == 0;
        Bytes row(kRow);
        for (int32_t k = 0; k < kRows; ++k) {
            const int32_t at = (down ? kRows - 1 - k : k) * kRow;
            ASSERT_EQ(hostSeek(h, at, 0, 0), at);
            const int32_t n = hostRead(h, row.data(), kRow, 0);
            ASSERT_GE(n, 0) << "attempt " << attempt << ", row " << k;
            ASSERT_LE(n, kRow);
            if (n < kRow) ++shortReads;
            ASSERT_TRUE(std::equal(row.begin(), row.begin() + n, bytes.begin() + at)) << "attempt " << attempt;
            rowsRead.fetch_add(1);
        }
        EXPECT_EQ(hostClose(h, 0), 0);
    }
    EXPECT_GT(shortReads, 0) << "no read ever met the cut";
}

// Counted faults act on real files as on in-memory ones, read ahead or not.
TEST(HostFiles, FaultsShortenRealReads) {
    for (size_t size : {size_t{5000}, size_t{200 * 1024}}) {
        const std::string path = tempPath("faults.bin");
        const Bytes bytes = numbered(size);
        writeFile(path, bytes);
        int32_t h = hostOpen(path.c_str(), kReadOnly, kReadable, 0);
        Bytes got(100, 0);
        hostTestFailIo(HOST_OP_READ, 1, HOST_FAULT_SHORT, 0);
        EXPECT_EQ(hostRead(h, got.data(), 100, 0), 99) << size;
        hostTestFailIo(HOST_OP_READ, 1, HOST_FAULT_ZERO, 0);
        EXPECT_EQ(hostRead(h, got.data(), 100, 0), 0) << size;
        hostTestFailIo(HOST_OP_SEEK, 1, HOST_FAULT_ERROR, 0);
        EXPECT_EQ(hostSeek(h, 7, 0, 0), -1) << size;
        EXPECT_EQ(hostSeek(h, 0, 1, 0), 99) << size << ": a failed move moves nothing";
        EXPECT_EQ(hostRead(h, got.data(), 100, 0), 100) << size;
        EXPECT_EQ(got, Bytes(bytes.begin() + 99, bytes.begin() + 199)) << size;
        hostTestCancelFaults();
        EXPECT_EQ(hostClose(h, 0), 0);
    }
}

// Reads of one handle from several threads each take their own stretch of
// the file, as reads of one system descriptor do.
TEST(HostFiles, ThreadsSharingAHandleReadEveryWordOnce) {
    const std::string path = tempPath("words.bin");
    constexpr uint32_t kWords = 100000;
    Bytes bytes(4 * kWords);
    for (uint32_t w = 0; w < kWords; ++w) std::memcpy(&bytes[4 * w], &w, 4);
    writeFile(path, bytes);
    int32_t h = hostOpen(path.c_str(), kReadOnly, kReadable, 0);
    std::vector<std::vector<uint32_t>> seen(4);
    std::vector<std::thread> threads;
    for (auto& words : seen)
        threads.emplace_back([h, &words] {
            uint32_t w;
            while (hostRead(h, &w, 4, 0) == 4) words.push_back(w);
        });
    for (std::thread& t : threads) t.join();
    std::vector<uint32_t> all;
    for (const auto& words : seen) all.insert(all.end(), words.begin(), words.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kWords);
    for (uint32_t w = 0; w < kWords; ++w) ASSERT_EQ(all[w], w);
    EXPECT_EQ(hostClose(h, 0), 0);
}

// Threads that allocate, free, open and close at once, as a host converting
// many files on all its threads: each gets blocks and handles of its own,
// and once they are done the counts are exact.
TEST(HostKernelThreads, AllocationsAndOpensOfManyThreadsAddUp) {
    const int32_t blocksBefore = hostTestLiveBlocks(), filesBefore = hostTestOpenFiles();
    const int64_t bytesBefore = hostTestLiveBytes();
    hostTestResetPeak();
    constexpr int kThreads = 8, kRounds = 300, kHeld = 6;
    std::atomic<int> failures{0};
    std::atomic<int> holder[64] = {};  // which thread holds each handle number
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string path = tempPath("thread" + std::to_string(t) + ".bin");
            const uint8_t mark = static_cast<uint8_t>(t + 1);
            for (int round = 0; round < kRounds; ++round) {
                uint8_t* held[kHeld];
                for (int k = 0; k < kHeld; ++k) {
                    const int32_t size = 64 * (k + 1);
                    held[k] = static_cast<uint8_t*>(k % 2 ? hostAllocateZeroed(size, 1) : hostAllocate(size));
                    if (held[k]) std::memset(held[k], mark, static_cast<size_t>(size));
                    // The saver's scratch row: taken and given back at once.
                    hostFree(hostAllocate(4096));
                }
                const int32_t h = hostOpen(path.c_str(), round % 2 ? kReadOnly : kCreate, kWritable, 0);
                if (h < 0 || h >= 64 || holder[h].exchange(mark) != 0) {
                    failures++;
                } else {
                    uint8_t byte = 0;
                    if (round % 2 ? hostRead(h, &byte, 1, 0) != 1 || byte != mark : hostWrite(h, &mark, 1, 0) != 1)
                        failures++;
                    holder[h].store(0);
                }
                if (h >= 0 && hostClose(h, 0) != 0) failures++;
                for (int k = 0; k < kHeld; ++k) {
                    if (!held[k] || held[k][0] != mark || held[k][64 * (k + 1) - 1] != mark) failures++;
                    hostFree(held[k]);
                }
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(hostTestLiveBlocks(), blocksBefore);
    EXPECT_EQ(hostTestLiveBytes(), bytesBefore);
    EXPECT_EQ(hostTestOpenFiles(), filesBefore);
    // One thread's blocks at least, all of them at most.
    const int64_t oneThread = 64 * (1 + 2 + 3 + 4 + 5 + 6) + 4096;
    EXPECT_GE(hostTestPeakBytes(), bytesBefore + oneThread);
    EXPECT_LE(hostTestPeakBytes(), bytesBefore + kThreads * oneThread);

    // On one thread the peak is exact.
    hostTestResetPeak();
    void* a = hostAllocate(1000);
    void* b = hostAllocate(3000);
    hostFree(a);
    void* c = hostAllocate(500);
    EXPECT_EQ(hostTestPeakBytes(), bytesBefore + 4000);
    hostFree(b);
    hostFree(c);
}

#if !defined(_WIN32)
// A block that is not the kernel's, or one given back twice, stops the
// process rather than corrupt the account. (The same code on Windows; the
// death tests stay with the native suites.)
TEST(HostKernelDeathTest, FreeingABlockThatIsNotOursStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int notOurs = 0;
    EXPECT_DEATH(hostFree(&notOurs), "");
    void* block = hostAllocate(16);
    hostFree(block);
    EXPECT_DEATH(hostFree(block), "");
}
#endif

// Gathered writes give the file that ungathered ones give, for every way the
// saver writes: verbatim rows going up the file and down it, plane after
// plane, and run-length rows appended behind a reserve and then the tables
// at 512; each file larger than the 1 MB buffer, so that it fills and moves.
TEST(HostGather, SavesGiveTheSameFileGatheredOrNot) {
    struct Case {
        const char* name;
        int32_t bits, format, width, height;
        uint32_t orientation;
    };
    const Case cases[] = {
        {"grey verbatim, bottom row first", 8, SGI_FORMAT_PLAIN, 1500, 1000, 4},
        {"RGBA verbatim, top row first", 32, SGI_FORMAT_PLAIN, 700, 500, 0},
        {"RGB verbatim, bottom row first", 24, SGI_FORMAT_PLAIN, 700, 500, 4},
        {"RGB run-length, top row first", 24, SGI_FORMAT_RLE, 900, 800, 0},
        {"RGBA run-length, bottom row first", 32, SGI_FORMAT_RLE, 900, 600, 4},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        auto rows = sgitest::sampleRows(c.width, c.height, c.bits / 8, 11);
        // Run-length rows of noise every other row, so that the file outgrows the buffer.
        if (c.format == SGI_FORMAT_RLE)
            for (size_t r = 0; r < rows.size(); r += 2)
                for (uint8_t& byte : rows[r]) byte = static_cast<uint8_t>(random());
        Bytes files[2];
        for (int32_t gather = 0; gather < 2; ++gather) {
            sgitest::SaveCall call(c.bits, c.format, c.width, c.height, c.orientation, rows);
            call.fileName = tempPath(gather ? "gathered.sgi" : "plain.sgi");
            EXPECT_EQ(hostGatherWrites(gather), gather);
            EXPECT_EQ(call.run(), RESULT_OK) << c.name;
            hostGatherWrites(0);
            EXPECT_EQ(hostGatheredWriteError(), 0) << c.name;
            files[gather] = readFile(call.fileName);
        }
        EXPECT_GT(files[0].size(), size_t{1} << 20) << c.name;
        EXPECT_TRUE(files[0] == files[1]) << c.name;
    }
    EXPECT_EQ(hostTestOpenFiles(), 0);
}

// A gathering handle still answers as the system would: a read sees what
// was written, a move from the end counts it, writes below what is collected
// land there, and a write that a fault cuts short goes out as it would,
// behind what came before. Only the asking thread's files gather.
TEST(HostGather, ReadsMovesAndFaultsSeeWhatWasWritten) {
    const std::string path = tempPath("gathered.bin"), other = tempPath("not-gathered.bin");
    ASSERT_EQ(hostGatherWrites(1), 1);
    const int32_t h = hostOpen(path.c_str(), kCreate, kWritable, 0);
    std::thread([&] {
        const int32_t o = hostOpen(other.c_str(), kCreate, kWritable, 0);
        EXPECT_EQ(hostWrite(o, "now", 3, 0), 3);
        EXPECT_EQ(readFile(other).size(), 3u) << "another thread's file gathered";
        EXPECT_EQ(hostClose(o, 0), 0);
    }).join();
    hostGatherWrites(0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(hostWrite(h, "hello", 5, 0), 5);
    EXPECT_EQ(readFile(path).size(), 0u) << "not gathered";
    ASSERT_EQ(hostSeek(h, 0, 2, 0), 5);
    ASSERT_EQ(hostWrite(h, " world", 6, 0), 6);
    ASSERT_EQ(hostSeek(h, 0, 0, 0), 0);
    char got[11] = {};
    ASSERT_EQ(hostRead(h, got, 11, 0), 11);
    EXPECT_EQ(std::string(got, 11), "hello world");
    ASSERT_EQ(hostSeek(h, 20, 0, 0), 20);
    ASSERT_EQ(hostWrite(h, "CD", 2, 0), 2);
    ASSERT_EQ(hostSeek(h, 18, 0, 0), 18);
    ASSERT_EQ(hostWrite(h, "AB", 2, 0), 2);
    ASSERT_EQ(hostSeek(h, 22, 0, 0), 22);
    hostTestFailIo(HOST_OP_WRITE, 1, HOST_FAULT_SHORT, 0);
    EXPECT_EQ(hostWrite(h, "xyz", 3, 0), 2);
    hostTestCancelFaults();
    EXPECT_EQ(hostClose(h, 0), 0);
    std::string expect = "hello world" + std::string(7, '\0') + "ABCDxy";
    EXPECT_EQ(readFile(path), Bytes(expect.begin(), expect.end()));
    EXPECT_EQ(hostGatheredWriteError(), 0);
}

#if !defined(_WIN32)
// Collected bytes that run into the file size limit: the close fails, and
// so does a write that finds them not adjacent; the thread's query tells
// the system's error once. A save that fails without gathering comes back
// as saved when gathered, since the module does not look at its close: the
// query is how the host learns. A file that is not regular is not gathered.
TEST(HostGather, AFailureToWriteOutReachesCloseAndTheQuery) {
    const std::string path = tempPath("limited.bin");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 300 * 1024;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    struct Restore {
        struct rlimit old;
        ~Restore() {
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, SIG_DFL);
            hostGatherWrites(0);
        }
    } restore{old};
    const Bytes block(200 * 1024, 0x5A);
    const int32_t size = static_cast<int32_t>(block.size());

    hostGatherWrites(1);
    int32_t h = hostOpen(path.c_str(), kCreate, kWritable, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hostWrite(h, block.data(), size, 0), size);
    EXPECT_EQ(hostWrite(h, block.data(), size, 0), size);
    EXPECT_EQ(hostClose(h, 0), -1);
    EXPECT_EQ(hostGatheredWriteError(), EFBIG);
    EXPECT_EQ(hostGatheredWriteError(), 0) << "told twice";

    h = hostOpen(path.c_str(), kCreate, kWritable, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hostWrite(h, block.data(), size, 0), size);
    EXPECT_EQ(hostWrite(h, block.data(), size, 0), size);
    ASSERT_EQ(hostSeek(h, 0, 0, 0), 0);
    EXPECT_EQ(hostWrite(h, "late", 4, 0), -1);
    EXPECT_EQ(hostClose(h, 0), -1);
    EXPECT_EQ(hostGatheredWriteError(), EFBIG);

    // Grey, verbatim, bottom row first: one run of 500 KB, out at the close.
    const auto rows = sgitest::sampleRows(1000, 500, 1, 3);
    for (int32_t gather = 0; gather < 2; ++gather) {
        sgitest::SaveCall call(8, SGI_FORMAT_PLAIN, 1000, 500, 4, rows);
        call.fileName = path;
        hostGatherWrites(gather);
        const int32_t result = call.run();
        if (gather) {
            EXPECT_EQ(result, RESULT_OK) << "the module saw a failure";
            EXPECT_EQ(hostGatheredWriteError(), EFBIG);
        } else {
            EXPECT_NE(result, RESULT_OK);
            EXPECT_EQ(hostGatheredWriteError(), 0);
        }
    }

    if (access("/dev/full", W_OK) == 0) {
        hostGatherWrites(1);
        h = hostOpen("/dev/full", 0x8001, kWritable, 0);
        ASSERT_GE(h, 0);
        EXPECT_EQ(hostWrite(h, "x", 1, 0), -1);
        EXPECT_EQ(hostClose(h, 0), 0);
        EXPECT_EQ(hostGatheredWriteError(), 0);
    }
    EXPECT_EQ(hostTestOpenFiles(), 0);
}
#else
namespace {

// Moves the handle to 16 TiB with the host's 32-bit moves, each of them
// past what its answer can say.
void moveTo16TiB(int32_t h) {
    hostSeek(h, INT32_MAX, 0, 0);
    for (int k = 1; k < 8192; ++k) hostSeek(h, INT32_MAX, 1, 0);
    hostSeek(h, 8192, 1, 0);
}

}  // namespace

// Collected bytes that the system refuses. A Windows process can set no
// file size limit, but a file system such as ext4 (under Wine's drives)
// takes no byte at 16 TiB; on one that does, there is nothing to see. The
// close fails, and so does a write that finds them not adjacent; the
// thread's query tells the error once, as errno values: a full disk is
// ENOSPC, any other refusal EIO.
TEST(HostGather, AFailureToWriteOutReachesCloseAndTheQuery) {
    const std::string path = tempPath("far.bin");
    struct Restore {
        ~Restore() { hostGatherWrites(0); }
    } restore;
    int32_t h = hostOpen(path.c_str(), kCreate, kWritable, 0);
    ASSERT_GE(h, 0);
    moveTo16TiB(h);
    const int32_t plain = hostWrite(h, "x", 1, 0);
    EXPECT_EQ(hostClose(h, 0), 0);
    if (plain == 1) {
        DeleteFileA(path.c_str());
        GTEST_SKIP() << "this file system takes a byte at 16 TiB";
    }
    EXPECT_EQ(plain, -1);
    const Bytes block(1000, 0x5A);

    ASSERT_EQ(hostGatherWrites(1), 1);
    h = hostOpen(path.c_str(), kCreate, kWritable, 0);
    ASSERT_GE(h, 0);
    moveTo16TiB(h);
    EXPECT_EQ(hostWrite(h, block.data(), 1000, 0), 1000);
    EXPECT_EQ(hostClose(h, 0), -1);
    const int error = hostGatheredWriteError();
    EXPECT_TRUE(error == EIO || error == ENOSPC) << error;
    EXPECT_EQ(hostGatheredWriteError(), 0) << "told twice";

    h = hostOpen(path.c_str(), kCreate, kWritable, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hostWrite(h, "head", 4, 0), 4);
    moveTo16TiB(h);
    EXPECT_EQ(hostWrite(h, block.data(), 1000, 0), 1000);
    ASSERT_EQ(hostSeek(h, 4, 0, 0), 4);
    EXPECT_EQ(hostWrite(h, "late", 4, 0), -1);
    EXPECT_EQ(hostClose(h, 0), -1);
    EXPECT_EQ(hostGatheredWriteError(), error);
    EXPECT_EQ(readFile(path), Bytes({'h', 'e', 'a', 'd'})) << "what was collected before went out";
    EXPECT_EQ(hostTestOpenFiles(), 0);
}

// A file opened in text mode, whose line ends only the C runtime's own
// reads and writes turn, is read and written by them, gathering or not.
TEST(HostFiles, TextModeFilesKeepTheRuntimesTranslation) {
    const std::string path = tempPath("text.txt");
    ASSERT_EQ(hostGatherWrites(1), 1);
    const int32_t textCreate = _O_TEXT | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE | HOST_OPEN_READ_WRITE;
    const int32_t h = hostOpen(path.c_str(), textCreate, kWritable, 0);
    hostGatherWrites(0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(hostWrite(h, "a\nb\n", 4, 0), 4);
    ASSERT_EQ(hostSeek(h, 0, 0, 0), 0);
    char got[8] = {};
    EXPECT_EQ(hostRead(h, got, 8, 0), 4);
    EXPECT_EQ(std::string(got, 4), "a\nb\n");
    EXPECT_EQ(hostClose(h, 0), 0);
    const std::string onDisk = "a\r\nb\r\n";
    EXPECT_EQ(readFile(path), Bytes(onDisk.begin(), onDisk.end()));
    const int32_t r = hostOpen(path.c_str(), _O_TEXT, kReadable, 0);
    ASSERT_GE(r, 0);
    EXPECT_EQ(hostRead(r, got, 8, 0), 4);
    EXPECT_EQ(std::string(got, 4), "a\nb\n");
    EXPECT_EQ(hostClose(r, 0), 0);
}

// Names are UTF-8, whatever the ANSI code page holds, and a path of more
// than MAX_PATH characters opens: the system sees each under its own wide
// name (made here by hand, not by the kernel's code).
TEST(HostFiles, NamesAreUtf8AndLongPathsOpen) {
    std::wstring longFolder = L"\\\\?\\";
    {
        wchar_t full[MAX_PATH];
        const std::string base = tempPath("");
        std::wstring wide(base.begin(), base.end());
        const DWORD n = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
        ASSERT_GT(n, 0u);
        longFolder += std::wstring(full, n) + std::wstring(120, L'd') + L"\\" + std::wstring(120, L'e');
    }
    auto makeFolder = [](const std::wstring& name) {
        return CreateDirectoryW(name.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    };
    ASSERT_TRUE(makeFolder(longFolder.substr(0, longFolder.rfind(L'\\'))));
    ASSERT_TRUE(makeFolder(longFolder));
    const std::string longName = tempPath(std::string(120, 'd') + "/" + std::string(120, 'e') + "/file.bin");
    ASSERT_GT(longName.size(), 260u);
    struct Case {
        std::string name;      // as the host passes it
        std::wstring system;   // as the system knows the file
    } const cases[] = {
        {tempPath("\xe6\x97\xa5\xe6\x9c\xac.bin"), L"\u65e5\u672c.bin"},
        {tempPath("caf\xc3\xa9 \xf0\x9f\x98\x80.bin"), L"caf\u00e9 \U0001F600.bin"},
        {longName, L"file.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t h = hostOpen(c.name.c_str(), kCreate, kWritable, 0);
        ASSERT_GE(h, 0);
        EXPECT_EQ(hostWrite(h, "bytes", 5, 0), 5);
        EXPECT_EQ(hostClose(h, 0), 0);
        const std::string base = tempPath("");
        std::wstring where = c.name == longName ? longFolder + L"\\" : std::wstring(base.begin(), base.end());
        FILE* f = _wfopen((where + c.system).c_str(), L"rb");
        ASSERT_NE(f, nullptr) << "not under its name";
        char got[8] = {};
        EXPECT_EQ(fread(got, 1, sizeof got, f), 5u);
        fclose(f);
        EXPECT_EQ(std::string(got, 5), "bytes");
        const int32_t r = hostOpen(c.name.c_str(), kReadOnly, kReadable, 0);
        ASSERT_GE(r, 0);
        EXPECT_EQ(hostRead(r, got, 8, 0), 5);
        EXPECT_EQ(hostClose(r, 0), 0);
    }
}
#endif
