// Per-thread settings records, the I/O wrappers and the owner handle.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/module_exports.h"
#include "hostkernel/hostkernel.h"
#if !defined(_WIN32)
#include "platform/posix_loader.h"
#endif
#include "settings/spin_lock.h"
#include "settings/thread_settings.h"
#include "support/sgi_builder.h"

namespace {

class Settings : public ::testing::Test {
  protected:
    void SetUp() override { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
    void TearDown() override {
        hostTestCancelFaults();
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(settingsLiveCount(), 0);
        EXPECT_EQ(ownerHandle.load(), OWNER_NONE);
        EXPECT_EQ(registryOwnerCount(), 0);
        EXPECT_EQ(hostTestLiveBlocks(), 0);
        EXPECT_EQ(hostTestOpenFiles(), 0);
    }
};

bool isRealRecord(ThreadSettings* s) { return s && s != &fallbackSettings; }

// The static test build has no loader: a thread that used the module says
// its own detach, as the loader would at its exit.
void threadExit() { DllMain(nullptr, DLL_THREAD_DETACH, nullptr); }

}  // namespace

TEST_F(Settings, FirstCallMakesOneRecordWithTheDefaults) {
    int32_t starting = hostTestServiceCalls(HOST_SERVICE_SETTINGS_STARTING);
    int32_t made = hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE);
    ThreadSettings* s = currentSettings();
    ASSERT_TRUE(isRealRecord(s));
    EXPECT_EQ(s->openRoutine, &hostOpen);
    EXPECT_EQ(s->readRoutine, &hostRead);
    EXPECT_EQ(s->writeRoutine, &hostWrite);
    EXPECT_EQ(s->seekRoutine, &hostSeek);
    EXPECT_EQ(s->closeRoutine, &hostClose);
    EXPECT_EQ(s->openUserData | s->readUserData | s->writeUserData | s->seekUserData | s->closeUserData, 0u);
    EXPECT_EQ(s->hotKeyWindow, nullptr);
    EXPECT_EQ(settingsLiveCount(), 1);
    uint8_t byte;
    ioRead(-1, &byte, 1);
    EXPECT_EQ(currentSettings(), s);
    EXPECT_EQ(settingsLiveCount(), 1);
    EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_SETTINGS_STARTING), starting + 1);
    EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE), made + 1);
}

TEST_F(Settings, EachThreadHasItsOwnRecord) {
    ThreadSettings* mine = currentSettings();
    ThreadSettings* theirs = nullptr;
    std::thread t([&] {
        uint8_t byte;
        ioRead(-1, &byte, 1);
        theirs = currentSettings();
    });
    t.join();
    EXPECT_TRUE(isRealRecord(theirs));
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(settingsLiveCount(), 2);
    EXPECT_EQ(registryEntryCount(), 2);
}

TEST_F(Settings, ThreadDetachReleasesItsRecord) {
    currentSettings();
    std::thread t([] {
        currentSettings();
        threadExit();
    });
    t.join();
    EXPECT_EQ(settingsLiveCount(), 1);
    EXPECT_EQ(registryEntryCount(), 1);
}

TEST_F(Settings, LastReleaseResetsTheOwnerAndTheNextCallStartsAgain) {
    currentSettings();
    OwnerHandle first = ownerHandle.load();
    threadExit();
    EXPECT_EQ(settingsLiveCount(), 0);
    EXPECT_EQ(ownerHandle.load(), OWNER_NONE);
    EXPECT_EQ(registryOwnerCount(), 0);
    int32_t starting = hostTestServiceCalls(HOST_SERVICE_SETTINGS_STARTING);
    EXPECT_TRUE(isRealRecord(currentSettings()));
    EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_SETTINGS_STARTING), starting + 1);
    EXPECT_NE(ownerHandle.load(), OWNER_NONE);
    EXPECT_TRUE(ownerIsRegistered(ownerHandle.load()));
    (void)first;
}

TEST_F(Settings, WrappersPassArgumentsAndResultsThrough) {
    EXPECT_LT(ioOpen("/nonexistent/dir/file", HOST_OPEN_RAW, HOST_MODE_READ), 0);
    sgitest::putMemFile("wrap.bin", sgitest::Bytes{1, 2, 3});
    int32_t h = ioOpen("wrap.bin", HOST_OPEN_RAW | HOST_OPEN_READ_WRITE, HOST_MODE_READ);
    ASSERT_GE(h, 0);
    uint8_t buf[8];
    EXPECT_EQ(ioRead(h, buf, 8), 3);  // short count unchanged
    EXPECT_EQ(ioSeek(h, -2, 1), 1);   // origin 1, offset as given
    EXPECT_EQ(ioWrite(h, buf, 4), 4);
    EXPECT_EQ(ioSeek(h, 0, 1), 5);
    hostTestFailIo(HOST_OP_WRITE, 1, HOST_FAULT_SHORT, 0);
    EXPECT_EQ(ioWrite(h, buf, 4), 3);
    EXPECT_EQ(ioClose(h), 0);
}

TEST_F(Settings, EveryAllocationFailureLeavesNothingAndTheNextCallWorks) {
    // createSettings allocates the owner node, the record and the entry.
    for (int k = 1; k <= 3; ++k) {
        hostTestFailAllocation(k);
        EXPECT_EQ(currentSettings(), &fallbackSettings) << k;
        EXPECT_EQ(settingsLiveCount(), 0) << k;
        EXPECT_EQ(ownerHandle.load(), OWNER_NONE) << k;
        EXPECT_EQ(registryOwnerCount(), 0) << k;
        EXPECT_EQ(hostTestLiveBlocks(), 0) << k;
        EXPECT_TRUE(isRealRecord(currentSettings())) << k;
        threadExit();
        EXPECT_EQ(hostTestLiveBlocks(), 0) << k;
    }
}

TEST_F(Settings, AFailedEntryKeepsAnOwnerThatOtherRecordsUse) {
    currentSettings();
    OwnerHandle owner = ownerHandle.load();
    std::thread t([&] {
        hostTestFailAllocation(2);  // the record, then the entry
        EXPECT_EQ(currentSettings(), &fallbackSettings);
        EXPECT_EQ(ownerHandle.load(), owner);
        EXPECT_EQ(settingsLiveCount(), 1);
    });
    t.join();
    EXPECT_EQ(currentSettings()->openRoutine, &hostOpen);
}

TEST_F(Settings, FallbackWrappersFailCleanly) {
    hostTestFailIo(HOST_OP_ALLOCATE, 1, HOST_FAULT_ERROR, 1);
    uint8_t buf[4] = {};
    EXPECT_EQ(ioOpen("anything", HOST_OPEN_RAW, HOST_MODE_READ), -1);
    EXPECT_EQ(ioRead(0, buf, 4), 0);
    EXPECT_EQ(ioWrite(0, buf, 4), 0);
    EXPECT_EQ(ioSeek(0, 0, 1), -1);
    EXPECT_EQ(ioClose(0), -1);
    EXPECT_EQ(fallbackSettings.openRoutine, nullptr);
    hostTestCancelFaults();
}

// A thread's detach removes every owner without entries, the module's own
// included, while createSettings has registered it but not yet attached the
// record: the record must still be attached under a registered owner.
TEST_F(Settings, DetachBetweenRegistrationAndAttachment) {
    static int hookRuns;
    hookRuns = 0;
    settingsHookAfterOwnerRegistered = [] {
        if (hookRuns++) return;
        std::thread t(threadExit);
        t.join();
    };
    ThreadSettings* s = currentSettings();
    settingsHookAfterOwnerRegistered = nullptr;
    EXPECT_EQ(hookRuns, 1);
    ASSERT_TRUE(isRealRecord(s));
    EXPECT_TRUE(ownerIsRegistered(ownerHandle.load()));
    EXPECT_EQ(findThreadData(ownerHandle.load()), s);
    EXPECT_EQ(settingsLiveCount(), 1);
    EXPECT_EQ(registryOwnerCount(), 1);
}

// The last entry's drop removes the owner before releaseSettings resets the
// handle. A record made in that gap must be attached under a live owner, and
// the late release must not clear the handle it then uses.
TEST_F(Settings, RecordMadeBetweenOwnerRemovalAndItsRelease) {
    static ThreadSettings* madeInGap;
    madeInGap = nullptr;
    std::thread first([] {
        currentSettings();
        registryHookBeforeCallbacks = [] {
            registryHookBeforeCallbacks = nullptr;
            std::thread second([] { madeInGap = currentSettings(); });
            second.join();
        };
        threadExit();
    });
    first.join();
    ASSERT_TRUE(isRealRecord(madeInGap));
    EXPECT_EQ(settingsLiveCount(), 1);
    EXPECT_NE(ownerHandle.load(), OWNER_NONE);
    EXPECT_TRUE(ownerIsRegistered(ownerHandle.load()));
    EXPECT_EQ(registryEntryCount(), 1);
}

TEST_F(Settings, ManyThreadsComeAndGo) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 50; ++j) {
                uint8_t b;
                ioRead(-1, &b, 1);
                if (j % 10 == 9) threadExit();
            }
            threadExit();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(settingsLiveCount(), 0);
    EXPECT_EQ(registryEntryCount(), 0);
    EXPECT_EQ(hostTestLiveBlocks(), 0);
}

// A thread's detach releases its record; the next call on the thread must
// make and use a new one, never the one its earlier lookups found.
TEST_F(Settings, AfterItsDetachAThreadGetsANewRecord) {
    std::thread t([] {
        for (int round = 0; round < 3; ++round) {
            const int32_t made = hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE);
            ThreadSettings* s = currentSettings();
            EXPECT_TRUE(isRealRecord(s));
            EXPECT_EQ(currentSettings(), s);
            EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE), made + 1) << round;
            EXPECT_EQ(settingsLiveCount(), 1);
            threadExit();
            EXPECT_EQ(settingsLiveCount(), 0);
        }
    });
    t.join();
    EXPECT_EQ(hostTestLiveBlocks(), 0);
}

// The host may read its thread's last error after a call, as its own
// routines left it; TlsGetValue, which the lookups use, clears it.
TEST_F(Settings, LookupsLeaveTheThreadsLastErrorAlone) {
    ASSERT_TRUE(isRealRecord(currentSettings()));
    SetLastError(1234);
    ThreadSettings* s = currentSettings();  // from the cache
    const DWORD afterHit = GetLastError();
    unregisterOwner(registerOwner(nullptr));  // moves every cached lookup out of date
    SetLastError(4321);
    ThreadSettings* again = currentSettings();  // a walk, and the cell filled
    const DWORD afterMiss = GetLastError();
    EXPECT_EQ(afterHit, 1234u);
    EXPECT_EQ(afterMiss, 4321u);
    EXPECT_EQ(again, s);
}

#if !defined(_WIN32)
// A thread's lookups are answered from its own cell, with no walk of the
// registry (where the thread's id is asked for), as long as its answer
// stands, whatever other threads' records do; once its own record has gone,
// the next call walks, and those after it do not. The loader's source of
// ids stands in to count the asks.
TEST_F(Settings, RepeatedLookupsWalkTheRegistryOnlyWhenTheirAnswerChanged) {
    static std::atomic<int> asked;
    currentSettings();
    __atomic_store_n(&platformThreadIdCache, +[]() -> DWORD {
        asked++;
        return platformSystemThreadId();
    }, __ATOMIC_RELEASE);
    uint8_t byte;
    auto asksOfReads = [&] {
        asked = 0;
        for (int i = 0; i < 100; ++i) ioRead(-1, &byte, 1);
        return asked.load();
    };
    const int unchanged = asksOfReads();
    std::thread([] {
        currentSettings();
        threadExit();  // another thread's record made and dropped
    }).join();
    const int afterOthers = asksOfReads();
    threadExit();  // this thread's own
    const int afterOwnDrop = asksOfReads();
    const int afterRefill = asksOfReads();
    __atomic_store_n(&platformThreadIdCache, static_cast<DWORD (*)(void)>(nullptr), __ATOMIC_RELEASE);
    EXPECT_EQ(unchanged, 0);
    EXPECT_EQ(afterOthers, 0);
    EXPECT_GT(afterOwnDrop, 0);
    EXPECT_EQ(afterRefill, 0);
    EXPECT_EQ(settingsLiveCount(), 1);
}
#endif

// The registry keeps a fixed number of cells for the threads' cached
// lookups; threads beyond them, all alive at once, are served by the walk.
// Every thread finds its own record either way, and once they have gone the
// cells are free for the next threads.
TEST_F(Settings, MoreThreadsAtOnceThanCellsEachFindTheirOwnRecord) {
    constexpr int kThreads = 160;
    std::mutex mutex;
    std::condition_variable allMade;
    int made = 0, wrong = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            ThreadSettings* mine = currentSettings();
            std::unique_lock<std::mutex> lock(mutex);
            if (++made == kThreads) allMade.notify_all();
            allMade.wait(lock, [&] { return made == kThreads; });
            lock.unlock();
            int mismatches = 0;
            for (int j = 0; j < 50; ++j) mismatches += currentSettings() != mine || !isRealRecord(mine);
            threadExit();
            lock.lock();
            wrong += mismatches;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(settingsLiveCount(), 0);
#if !defined(_WIN32)
    // A thread after them is served from a cell again: its repeated lookups
    // ask nothing of the source of thread ids, which only walks do.
    static std::atomic<int> asked;
    std::thread([] {
        currentSettings();
        currentSettings();
        __atomic_store_n(&platformThreadIdCache, +[]() -> DWORD {
            asked++;
            return platformSystemThreadId();
        }, __ATOMIC_RELEASE);
        asked = 0;
        for (int j = 0; j < 10; ++j) currentSettings();
        __atomic_store_n(&platformThreadIdCache, static_cast<DWORD (*)(void)>(nullptr), __ATOMIC_RELEASE);
        EXPECT_EQ(asked.load(), 0);
        threadExit();
    }).join();
#endif
}

// Contenders that take their increment back and retry at once can keep the
// word above 0 between them indefinitely; the lock must still hand over.
TEST(SpinLock, HandsOverUnderContention) {
    static LONG volatile lock = 0;
    static long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 20000; ++j) {
                spinAcquire(&lock);
                counter++;
                spinRelease(&lock);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 16 * 20000);
    EXPECT_EQ(lock, 0);
}
