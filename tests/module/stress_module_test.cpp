// Threads against the shared module, loaded at run time as the host loads
// it, so that the loader delivers every attach and detach: on POSIX the
// loader emulation behind dlopen, on Windows the loader itself behind
// LoadLibraryA. Threads that live long and call often, threads that make one
// call and end, threads whose first allocation fails, and loads and unloads
// of the module while threads that used it live on. Afterwards every record
// made has been released and nothing is left allocated or open.
//
// The counts are small for CI; SGI_STRESS_FULL=1 runs the full counts.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/results.h"
#include "support/stress_host.h"

using namespace sgitest;

namespace {

#if defined(_WIN32)

const char kModuleName[] = "sgifilter.dll";

// Beside this program; found by ordinal, as the host toolkit finds it.
std::string modulePath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string self(path, n);
    return self.substr(0, self.find_last_of("\\/") + 1) + kModuleName;
}

template <typename Routine>
Routine entryPoint(HMODULE module, WORD ordinal) {
    return reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

struct Module {
    HMODULE handle = nullptr;
    EntryPoints entry;

    Module() {
        handle = LoadLibraryA(modulePath().c_str());
        if (!handle) return;
        entry.info = entryPoint<FltInfoRoutine>(handle, 100);
        entry.load = entryPoint<FltLoadRoutine>(handle, 101);
        entry.save = entryPoint<FltSaveRoutine>(handle, 102);
    }
    ~Module() {
        if (handle) FreeLibrary(handle);
    }
    bool ok() const { return handle && entry.info && entry.load && entry.save; }
};

std::string loadError() { return "LoadLibraryA failed: " + std::to_string(GetLastError()); }

bool moduleMapped() { return GetModuleHandleA(kModuleName) != nullptr; }

#else

struct Module {
    void* handle = nullptr;
    EntryPoints entry;

    Module() {
        handle = dlopen(SGI_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        entry.info = reinterpret_cast<FltInfoRoutine>(dlsym(handle, "fltInfo"));
        entry.load = reinterpret_cast<FltLoadRoutine>(dlsym(handle, "fltLoad"));
        entry.save = reinterpret_cast<FltSaveRoutine>(dlsym(handle, "fltSave"));
    }
    ~Module() {
        if (handle) dlclose(handle);
    }
    bool ok() const { return handle && entry.info && entry.load && entry.save; }
};

std::string loadError() {
    const char* e = dlerror();
    return e ? e : "no entry points";
}

bool moduleMapped() {
    void* h = dlopen(SGI_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

#endif

std::atomic<uint64_t> progress{0};

// One call of the kind given, on a file of its own or the shared one.
// Returns the number of records the call made on this fresh thread.
// failFirst: the thread's first allocation fails, so its record cannot be
// made at the first try; the probe's seek then gets the fallback and its
// read makes the record, while a load or save fails to open.
int oneCall(const EntryPoints& e, int kind, bool failFirst, const Picture& shared, const std::string& ownName,
            Problems& problems) {
    if (failFirst) hostTestFailThreadAllocation(1);
    std::string problem;
    int made = 1;
    int32_t result, expect = RESULT_OK;
    if (kind == 0) {
        result = probePicture(e, "stress-shared.sgi", shared, &problem);
    } else if (kind == 1) {
        result = loadPicture(e, "stress-shared.sgi", shared, &problem);
        if (failFirst) expect = RESULT_OPEN_FAILED, made = 0;
    } else {
        const Picture own = makePicture(static_cast<uint32_t>(std::hash<std::string>{}(ownName)), 32, SGI_FORMAT_RLE, 6, 2);
        result = savePicture(e, ownName.c_str(), own, &problem);
        if (failFirst) {
            expect = RESULT_CREATE_FAILED, made = 0;
        } else if (problem.empty() && result == RESULT_OK) {
            problem = savedFileProblem(ownName.c_str(), own);
        }
        hostTestRemoveMemFile(ownName.c_str());
    }
    hostTestFailThreadAllocation(0);
    if (result != expect) problem += " result " + std::to_string(result) + ", expected " + std::to_string(expect);
    if (!problem.empty()) problems.add(ownName + " (call " + std::to_string(kind) + "): " + problem);
    progress++;
    return made;
}

TEST(ModuleStress, LongAndShortLivedThreadsProbeLoadAndSave) {
    const StressCounts counts = stressCounts();
    constexpr int kLongLived = 8;
    constexpr int kShortAtOnce = 4;
    Watchdog watchdog("probe, load and save threads", progress);
    Problems problems;
    const Picture shared = makePicture(7, 24, SGI_FORMAT_RLE, 13, 5);
    putMemFile("stress-shared.sgi", pictureFile(shared));
    const int32_t blocksBefore = hostTestLiveBlocks();
    const int32_t madeBefore = hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE);
    std::atomic<int> recordsExpected{0};
    {
        Module m;
        ASSERT_TRUE(m.ok()) << loadError();
        std::vector<std::thread> threads;
        for (int t = 0; t < kLongLived; ++t)
            threads.emplace_back([&, t] {
                // One record for the thread's whole life, made by its first call.
                recordsExpected++;
                const std::string name = "mem:long-" + std::to_string(t) + ".sgi";
                for (int i = 0; i < counts.rounds; ++i) {
                    static const int32_t bits[] = {8, 24, 32};
                    const Picture p = makePicture(static_cast<uint32_t>(t * 1000003 + i), bits[i % 3],
                                                  (i / 3) % 2 ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN, 3 + t, 1 + i % 4);
                    std::string problem;
                    int32_t result = savePicture(m.entry, name.c_str(), p, &problem);
                    if (result == RESULT_OK && problem.empty()) result = loadPicture(m.entry, name.c_str(), p, &problem);
                    if (result == RESULT_OK && problem.empty()) result = probePicture(m.entry, name.c_str(), p, &problem);
                    if (result != RESULT_OK || !problem.empty())
                        problems.add(name + " round " + std::to_string(i) + ": result " + std::to_string(result) + " " +
                                     problem);
                    progress += 3;
                }
            });
        std::thread spawner([&] {
            std::deque<std::thread> alive;
            for (int s = 0; s < counts.shortThreads; ++s) {
                if (alive.size() == kShortAtOnce) {
                    alive.front().join();
                    alive.pop_front();
                }
                alive.emplace_back([&, s] {
                    recordsExpected += oneCall(m.entry, s % 3, s % 10 == 9, shared,
                                               "mem:short-" + std::to_string(s) + ".sgi", problems);
                });
            }
            for (std::thread& t : alive) t.join();
        });
        for (std::thread& t : threads) t.join();
        spawner.join();
        EXPECT_EQ(problems.count(), 0) << problems.messages();
        // Every thread has ended and its detach released its record: as
        // many records released as made, and no registry node left.
        EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE) - madeBefore, recordsExpected.load());
        EXPECT_EQ(hostTestLiveBlocks(), blocksBefore);
        EXPECT_EQ(hostTestOpenFiles(), 0);
    }
    EXPECT_EQ(hostTestLiveBlocks(), blocksBefore);
    hostTestRemoveAllMemFiles();
}

// Workers live across every unload: each cycle loads the module, has the
// workers and a few threads of the cycle's own make their calls, and unloads
// it while the workers wait and the cycle's threads are ending, so that their
// detaches meet the unload. The unload must release the records of the
// threads still alive; the next load serves the same threads anew.
TEST(ModuleStress, LoadUnloadCyclesWhileThreadsLive) {
    const StressCounts counts = stressCounts();
    constexpr int kWorkers = 4;
    constexpr int kEnding = 4;
    Watchdog watchdog("load and unload cycles", progress);
    Problems problems;
    const Picture shared = makePicture(11, 32, SGI_FORMAT_PLAIN, 9, 3);
    putMemFile("stress-shared.sgi", pictureFile(shared));
    ASSERT_FALSE(moduleMapped());
    const int32_t blocksBefore = hostTestLiveBlocks();
    const int32_t madeBefore = hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE);

    std::mutex mutex;
    std::condition_variable changed;
    EntryPoints current;
    int generation = 0, called = 0;
    bool stop = false;

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            int seen = 0;
            for (;;) {
                EntryPoints e;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return stop || generation != seen; });
                    if (stop) return;
                    seen = generation;
                    e = current;
                }
                const std::string name = "mem:worker-" + std::to_string(w) + ".sgi";
                static const int32_t bits[] = {8, 24, 32};
                const Picture p = makePicture(static_cast<uint32_t>(w * 7919 + seen), bits[(w + seen) % 3],
                                              (w + seen) % 2 ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN, 4 + w, 2 + seen % 3);
                std::string problem;
                int32_t result = savePicture(e, name.c_str(), p, &problem);
                if (result == RESULT_OK && problem.empty()) result = loadPicture(e, name.c_str(), p, &problem);
                if (result == RESULT_OK && problem.empty()) result = probePicture(e, name.c_str(), p, &problem);
                if (result != RESULT_OK || !problem.empty())
                    problems.add(name + " cycle " + std::to_string(seen) + ": result " + std::to_string(result) + " " +
                                 problem);
                std::lock_guard<std::mutex> lock(mutex);
                called++;
                changed.notify_all();
            }
        });

    for (int c = 0; c < counts.cycles && !HasFailure(); ++c) {
        auto m = std::make_unique<Module>();
        if (!m->ok()) {
            ADD_FAILURE() << "cycle " << c << ": " << loadError();
            break;
        }
        const EntryPoints e = m->entry;
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = m->entry;
            called = 0;
            generation++;
        }
        changed.notify_all();
        for (int s = 0; s < kEnding; ++s)
            ending.emplace_back([&, e, c, s] {
                oneCall(e, (c + s) % 3, false, shared, "mem:cycle-" + std::to_string(s) + ".sgi", problems);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    called++;
                }
                changed.notify_all();
                // Staggered over about the time an unload takes, so that
                // some of these threads end while it runs.
                std::this_thread::sleep_for(std::chrono::microseconds((c * 37 + s * 53) % 160));
            });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return called == kWorkers + kEnding; });
        }
        m.reset();
        EXPECT_FALSE(moduleMapped()) << "cycle " << c << ": the module stayed loaded";
        for (std::thread& t : ending) t.join();
        EXPECT_EQ(hostTestLiveBlocks(), blocksBefore) << "cycle " << c;
        EXPECT_EQ(hostTestOpenFiles(), 0) << "cycle " << c;
        progress++;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(problems.count(), 0) << problems.messages();
    if (!HasFailure()) {
        EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE) - madeBefore, counts.cycles * (kWorkers + kEnding));
    }
    EXPECT_EQ(hostTestLiveBlocks(), blocksBefore);
    hostTestRemoveAllMemFiles();
}

}  // namespace
