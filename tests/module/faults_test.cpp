// Failure sweeps. Each entry point runs once on a small fixture to count the
// allocations and file calls it makes; then every one of those calls is
// failed in turn, that call alone and that call with every later one, and
// reads and writes also come back one byte short and empty. Every run must
// either succeed with the clean run's output or return exactly the result
// for the failure it met, and must leave no block, no open file, no
// unbalanced BeginRows and a settings runtime that serves the next call.
//
// Each fixture runs in three settings states: the thread already has its
// record; the thread makes the process's first record (owner node, record,
// entry); another thread's record is alive, so only the record and its entry
// are made. A failed allocation while the record is made leaves the thread
// with the fallback record, whose routines fail, so the entry point reports
// a plain open, read or create failure instead of running out of memory.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/results.h"
#include "host/module_exports.h"
#include "hostkernel/hostkernel.h"
#include "settings/registry.h"
#include "settings/thread_settings.h"
#include "support/host_fill.h"
#include "support/save_host.h"
#include "support/sgi_builder.h"

using namespace sgitest;

namespace {

enum class Entry { Probe, Load, Save, Record };

struct Fixture {
    std::string name;
    Entry entry;
    Bytes file;            // probe, load
    int32_t bits = 0;      // load: the descriptor's on entry; save: the file's
    int32_t format = 0;    // save
    int32_t width = 0, height = 0;
    uint32_t orientation = 4;
    std::vector<Bytes> rows;  // save: the bitmap in memory order
};

struct Row {
    Bytes pixels;
    int32_t flags, y;
    int32_t callsBefore[HOST_OP_COUNT];  // each operation's calls when the row was handed over
};

struct Outcome {
    int32_t result = 0;
    Bytes output;           // probe: FileInfo; load: descriptor; save: file; record: its routines
    std::vector<Row> rows;  // load
    int begins = 0, ends = 0;
    bool endLast = true;
    int32_t calls[HOST_OP_COUNT] = {};
};

template <typename T>
Bytes bytesOf(const T& value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    return Bytes(p, p + sizeof value);
}

// Rows that hold runs and noise, so run-length rows have both packet kinds.
Bytes patternRow(int width, int seed) {
    Bytes row(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = static_cast<uint8_t>(x < (width + 1) / 2 ? seed : seed * 31 + x * 7);
    return row;
}

Bytes sgiFixture(int storage, int xsize, int ysize, int zsize, int bpc = 1) {
    HeaderFields h;
    h.storage = storage, h.xsize = xsize, h.ysize = ysize, h.zsize = zsize, h.bpc = bpc;
    std::vector<std::vector<Bytes>> planes(static_cast<size_t>(zsize));
    for (int p = 0; p < zsize; ++p)
        for (int y = 0; y < ysize; ++y) {
            Bytes row = patternRow(xsize * bpc, 10 * p + y + 1);
            planes[static_cast<size_t>(p)].push_back(storage ? packRow(row) : row);
        }
    return storage ? rleFile(h, planes) : verbatimFile(h, planes);
}

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    auto probe = [&](std::string name, Bytes file) {
        Fixture f;
        f.name = "probe " + name, f.entry = Entry::Probe, f.file = std::move(file);
        out.push_back(f);
    };
    auto load = [&](std::string name, Bytes file, int32_t bits) {
        Fixture f;
        f.name = "load " + name, f.entry = Entry::Load, f.file = std::move(file), f.bits = bits;
        out.push_back(f);
    };
    auto save = [&](int32_t bits, int32_t format, uint32_t orientation) {
        Fixture f;
        f.name = "save " + std::to_string(bits) + (format == SGI_FORMAT_RLE ? " run-length" : " verbatim") +
                 " orientation " + std::to_string(orientation);
        f.entry = Entry::Save, f.bits = bits, f.format = format, f.width = 5, f.height = 3, f.orientation = orientation;
        f.rows = sampleRows(f.width, f.height, bits / 8, static_cast<unsigned>(bits + format));
        out.push_back(f);
    };
    probe("verbatim", sgiFixture(0, 5, 3, 3));
    probe("run-length", sgiFixture(1, 5, 3, 3));
    load("verbatim grey", sgiFixture(0, 5, 3, 1), 8);
    load("run-length grey", sgiFixture(1, 5, 3, 1), 8);
    load("verbatim rgb", sgiFixture(0, 5, 3, 3), 24);
    load("run-length rgb", sgiFixture(1, 5, 3, 3), 24);
    load("verbatim rgba", sgiFixture(0, 5, 3, 4), 32);
    load("run-length rgba", sgiFixture(1, 5, 3, 4), 32);
    // Shapes whose buffers and reads differ from the plain ones.
    load("run-length rgba as rgb", sgiFixture(1, 5, 3, 4), 24);
    load("run-length grey as rgba", sgiFixture(1, 5, 3, 1), 32);
    load("verbatim two-byte grey", sgiFixture(0, 5, 3, 1, 2), 8);
    for (int32_t format : {SGI_FORMAT_PLAIN, SGI_FORMAT_RLE})
        for (int32_t bits : {8, 24, 32}) save(bits, format, 4);
    save(24, SGI_FORMAT_RLE, 0);
    Fixture record;
    record.name = "record making", record.entry = Entry::Record;
    out.push_back(record);
    return out;
}

// --- One call of an entry point, as a host makes it -----------------------

Outcome* delivering = nullptr;

int32_t HOST_API keepRow(HostValue, BitmapDesc* bitmap, uint8_t* pixels, int32_t flags, int32_t y, int32_t,
                         HostValue) {
    Row row;
    row.pixels.assign(pixels, pixels + static_cast<size_t>(bitmap->Width) * static_cast<size_t>(bitmap->BitsPerPixel / 8));
    row.flags = flags, row.y = y;
    for (int op = 0; op < HOST_OP_COUNT; ++op) row.callsBefore[op] = hostTestIoCalls(op);
    delivering->rows.push_back(row);
    return 1;
}

// arm() runs right before the module is called, after the host's own
// preparations (its open of the probed file), so that it counts and fails
// only the module's calls.
Outcome run(const Fixture& f, const std::function<void()>& arm) {
    Outcome o;
    switch (f.entry) {
        case Entry::Probe: {
            putMemFile("probe.sgi", f.file);
            const int32_t handle = hostOpen("probe.sgi", HOST_OPEN_RAW, HOST_MODE_READ, 0);
            FileInfo info;
            std::memset(&info, kHostFill, sizeof info);
            InfoRequest request{};
            request.FileHandle = handle;
            request.Info = &info;
            arm();
            o.result = fltInfo(&request);
            o.output = bytesOf(info);
            hostClose(handle, 0);
            break;
        }
        case Entry::Load: {
            putMemFile("load.sgi", f.file);
            BitmapDesc desc;
            std::memset(&desc, kHostFill, sizeof desc);
            desc.BitsPerPixel = f.bits;
            LoadRequest request{};
            request.FileName = "load.sgi";
            request.Bitmap = &desc;
            request.Callback = keepRow;
            delivering = &o;
            arm();
            o.result = fltLoad(&request);
            delivering = nullptr;
            o.output = bytesOf(desc);
            break;
        }
        case Entry::Save: {
            hostTestRemoveMemFile("mem:save.sgi");
            SaveCall call(f.bits, f.format, f.width, f.height, f.orientation, f.rows);
            arm();
            o.result = call.run();
            o.output = getMemFile("mem:save.sgi");
            o.begins = call.host.count(HostRoutine::Begin);
            o.ends = call.host.count(HostRoutine::End);
            o.endLast = !call.host.calls.empty() && call.host.calls.back().routine == HostRoutine::End;
            break;
        }
        case Entry::Record: {
            arm();
            ThreadSettings* s = currentSettings();
            o.result = s != &fallbackSettings;
            o.output = bytesOf(*s);
            break;
        }
    }
    for (int op = 0; op < HOST_OP_COUNT; ++op) o.calls[op] = hostTestIoCalls(op);
    hostTestCancelFaults();
    return o;
}

// --- Settings states ------------------------------------------------------

enum class State { WithRecord, FirstRecord, BesideAnotherRecord };

const char* stateName(State s) {
    return s == State::WithRecord ? "thread has its record"
           : s == State::FirstRecord ? "first record of the process"
                                     : "beside another thread's record";
}

// A thread that makes its record and keeps it until told to end; the static
// test build has no loader, so it says its own detach.
class OtherThread {
  public:
    OtherThread() {
        thread_ = std::thread([this] {
            currentSettings();
            std::unique_lock<std::mutex> lock(mutex_);
            ready_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return done_; });
            lock.unlock();
            DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ready_; });
    }
    ~OtherThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false, done_ = false;
};

struct Fault {
    int op, n, kind;
    bool sticky;
};

std::string describe(const Fixture& f, State state, const Fault& fault) {
    static const char* ops[] = {"allocation", "open", "read", "write", "seek"};
    static const char* kinds[] = {"error", "one short", "zero"};
    std::ostringstream s;
    s << f.name << ", " << stateName(state) << ": " << ops[fault.op] << " " << fault.n << " fails (" << kinds[fault.kind]
      << (fault.sticky ? ", and every later one)" : ", that call only)");
    return s.str();
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
    if (a.result != b.result || a.output != b.output || a.rows.size() != b.rows.size()) return false;
    for (size_t i = 0; i < a.rows.size(); ++i)
        if (a.rows[i].pixels != b.rows[i].pixels || a.rows[i].flags != b.rows[i].flags || a.rows[i].y != b.rows[i].y)
            return false;
    return true;
}

class FailureSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
        ASSERT_EQ(hostTestLiveBlocks(), 0);
    }
    void TearDown() override {
        hostTestCancelFaults();
        hostTestRemoveAllMemFiles();
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(hostTestLiveBlocks(), 0);
        EXPECT_EQ(hostTestOpenFiles(), 0);
    }

    void sweep(Entry entry);
    void expectCleanedUp(const Fixture& f, const Outcome& o, ThreadSettings* record, const std::string& what);

    // The blocks and records that live outside the run: the other thread's.
    int32_t keptBlocks = 0, keptRecords = 0;
    int32_t runs = 0;
};

// The result a fault must give when the run does not succeed as the clean
// one did.
int32_t failureResult(Entry entry, int op, bool whileMakingTheRecord) {
    if (whileMakingTheRecord) {
        switch (entry) {
            case Entry::Probe: return RESULT_SHORT_HEADER;  // the fallback's read gives 0 bytes
            case Entry::Load: return RESULT_OPEN_FAILED;
            case Entry::Save: return RESULT_CREATE_FAILED;
            case Entry::Record: return 0;  // the fallback record
        }
    }
    switch (op) {
        case HOST_OP_ALLOCATE: return RESULT_NO_MEMORY;
        case HOST_OP_OPEN: return entry == Entry::Save ? RESULT_CREATE_FAILED : RESULT_OPEN_FAILED;
        case HOST_OP_READ: return entry == Entry::Probe ? RESULT_SHORT_HEADER : RESULT_READ_FAILED;
        case HOST_OP_WRITE: return RESULT_WRITE_FAILED;
        default: return entry == Entry::Save ? RESULT_WRITE_FAILED : RESULT_READ_FAILED;
    }
}

FileInfo untouchedInfo() {
    FileInfo info;
    std::memset(&info, kHostFill, sizeof info);
    return info;
}

// Whether a run with this fault ended as it may.
void judge(const Fixture& f, const Fault& fault, const Outcome& clean, const Outcome& o, int32_t recordAllocations,
           const std::vector<bool>& queries, const std::string& what) {
    const bool fired = fault.n <= o.calls[fault.op];
    const bool makingRecord = fault.op == HOST_OP_ALLOCATE && fault.n <= recordAllocations;
    const int32_t failure = failureResult(f.entry, fault.op, makingRecord);
    // A failed seek is not looked at, except the position query of a
    // run-length save, which must give the write failure. Anywhere else the
    // next read or write goes where the previous one left the file: a load
    // then reads other bytes of the file or runs off its end (a short read),
    // a save writes its bytes elsewhere. So such a run may succeed with other
    // bytes; what stays certain is what came before the fault, the rows'
    // number and order, and every clean-up. A probe's one seek goes to where
    // the host's fresh open left the file, so the probe must still succeed
    // with the clean run's output.
    const bool seek = fault.op == HOST_OP_SEEK;
    const bool query = seek && f.entry == Entry::Save && fired && static_cast<size_t>(fault.n) <= queries.size() &&
                       queries[static_cast<size_t>(fault.n - 1)];
    const bool misplaced = seek && !query && f.entry != Entry::Probe;

    if (!query && sameOutcome(o, clean)) return;
    if (!fired) {
        ADD_FAILURE() << what << ": a fault that never fired changed the run";
        return;
    }
    if (seek && f.entry == Entry::Probe) {
        ADD_FAILURE() << what << ": result " << o.result << ", expected the clean run's success";
        return;
    }
    if (o.result != failure && !(misplaced && o.result == RESULT_OK)) {
        ADD_FAILURE() << what << ": result " << o.result << ", expected " << failure
                      << (misplaced ? " or success" : query ? "" : " or the clean run's success");
        return;
    }
    if (f.entry == Entry::Probe) {
        EXPECT_EQ(o.output, bytesOf(untouchedInfo())) << what << ": the description was written";
    }
    if (f.entry == Entry::Load) {
        // Rows handed over before the fault are the clean ones; only a
        // misplaced read can change a later row's bytes.
        EXPECT_LE(o.rows.size(), clean.rows.size()) << what;
        if (o.result == RESULT_OK) {
            EXPECT_EQ(o.rows.size(), clean.rows.size()) << what;
        }
        for (size_t i = 0; i < o.rows.size() && i < clean.rows.size(); ++i) {
            EXPECT_EQ(o.rows[i].y, clean.rows[i].y) << what << ": row " << i;
            EXPECT_EQ(o.rows[i].flags, clean.rows[i].flags) << what << ": row " << i;
            if (!seek || o.rows[i].callsBefore[fault.op] < fault.n) {
                EXPECT_EQ(o.rows[i].pixels, clean.rows[i].pixels) << what << ": row " << i;
            }
        }
    }
}

// The seeks of a clean save that ask for the current position.
std::vector<bool>* notingQueries = nullptr;
int32_t HOST_API notingSeek(int32_t handle, int32_t offset, int32_t origin, HostValue user) {
    notingQueries->push_back(offset == 0 && origin == IO_SEEK_CURRENT);
    return hostSeek(handle, offset, origin, user);
}

std::vector<bool> positionQueries(const Fixture& f) {
    std::vector<bool> queries;
    ThreadSettings* s = currentSettings();
    const ThreadSettings saved = *s;
    s->seekRoutine = notingSeek;
    notingQueries = &queries;
    run(f, [] {});
    notingQueries = nullptr;
    *s = saved;
    DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
    return queries;
}

// What every run leaves, however it ended; record is the thread's record
// from before the run, if it had one.
void FailureSweep::expectCleanedUp(const Fixture& f, const Outcome& o, ThreadSettings* record,
                                   const std::string& what) {
    EXPECT_EQ(hostTestOpenFiles(), 0) << what << ": file left open";
    if (f.entry == Entry::Save) {
        EXPECT_EQ(o.begins, 1) << what;
        EXPECT_EQ(o.ends, 1) << what << ": EndRows calls";
        EXPECT_TRUE(o.endLast) << what << ": a host routine ran after EndRows";
    }
    // The next call on this thread finds a working record: the one it had,
    // or a new one with the host's routines.
    ThreadSettings* next = currentSettings();
    EXPECT_NE(next, &fallbackSettings) << what << ": no record for the next call";
    if (record) {
        EXPECT_EQ(next, record) << what << ": the thread's record was replaced";
    }
    EXPECT_EQ(next->openRoutine, &hostOpen) << what;
    EXPECT_EQ(next->readRoutine, &hostRead) << what;
    EXPECT_EQ(settingsLiveCount(), keptRecords + 1) << what;
    EXPECT_EQ(registryEntryCount(), keptRecords + 1) << what;
    EXPECT_EQ(registryOwnerCount(), 1) << what;
    EXPECT_TRUE(ownerIsRegistered(ownerHandle.load())) << what;
    DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
    EXPECT_EQ(hostTestLiveBlocks(), keptBlocks) << what << ": blocks left behind";
    EXPECT_EQ(settingsLiveCount(), keptRecords) << what;
}

void FailureSweep::sweep(Entry entry) {
    for (const Fixture& f : fixtures()) {
        if (f.entry != entry) continue;
        const std::vector<bool> queries = f.entry == Entry::Save ? positionQueries(f) : std::vector<bool>{};
        for (State state : {State::WithRecord, State::FirstRecord, State::BesideAnotherRecord}) {
            std::unique_ptr<OtherThread> other;
            if (state == State::BesideAnotherRecord) other.reset(new OtherThread);
            keptBlocks = hostTestLiveBlocks();
            keptRecords = settingsLiveCount();

            ThreadSettings* record = nullptr;
            auto prepare = [&] { record = state == State::WithRecord ? currentSettings() : nullptr; };
            // The allocations that make this thread's record come first.
            prepare();
            hostTestResetCounts();
            currentSettings();
            const int32_t recordAllocations = hostTestIoCalls(HOST_OP_ALLOCATE);
            DllMain(nullptr, DLL_THREAD_DETACH, nullptr);

            prepare();
            const Outcome clean = run(f, [] { hostTestResetCounts(); });
            DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
            ASSERT_EQ(clean.result, RESULT_OK) << f.name << ", " << stateName(state);
            if (f.entry == Entry::Load) {
                ASSERT_EQ(clean.rows.size(), 3u) << f.name;
            }
            if (f.entry == Entry::Save) {
                ASSERT_EQ(queries.size(), static_cast<size_t>(clean.calls[HOST_OP_SEEK]));
            }

            auto check = [&](const Fault& fault) {
                prepare();
                const Outcome o = run(f, [&] {
                    hostTestResetCounts();
                    hostTestFailIo(fault.op, fault.n, fault.kind, fault.sticky);
                });
                runs++;
                const std::string what = describe(f, state, fault);
                judge(f, fault, clean, o, recordAllocations, queries, what);
                expectCleanedUp(f, o, record, what);
            };

            for (int op = 0; op < HOST_OP_COUNT; ++op) {
                // Open and seek fail only one way; allocation only gives null.
                std::vector<int> kinds = {HOST_FAULT_ERROR};
                if (op == HOST_OP_READ || op == HOST_OP_WRITE) kinds = {HOST_FAULT_ERROR, HOST_FAULT_SHORT, HOST_FAULT_ZERO};
                for (int32_t n = 1; n <= clean.calls[op]; ++n)
                    for (int kind : kinds)
                        for (bool sticky : {false, true}) check({op, n, kind, sticky});
                // Armed past the last call, a fault must change nothing.
                check({op, clean.calls[op] + 1, HOST_FAULT_ERROR, true});
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
    RecordProperty("runs", runs);
    std::printf("%d runs with a fault\n", runs);
}

TEST_F(FailureSweep, Probe) { sweep(Entry::Probe); }
TEST_F(FailureSweep, Load) { sweep(Entry::Load); }
TEST_F(FailureSweep, Save) { sweep(Entry::Save); }
TEST_F(FailureSweep, RecordMaking) { sweep(Entry::Record); }

}  // namespace
