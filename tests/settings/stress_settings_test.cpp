// Records made and released over and over in one process. The static build
// has no loader to deliver detaches, so each thread says its own, in the
// middle of its life as well as at its end: records then come and go on
// threads that go on calling, while other threads call, and some of those
// threads' first allocation fails. Afterwards the settings runtime and the
// registry hold nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/results.h"
#include "host/module_exports.h"
#include "settings/registry.h"
#include "settings/thread_settings.h"
#include "support/stress_host.h"

using namespace sgitest;

TEST(SettingsStress, RecordsComeAndGoWhileOtherThreadsCall) {
    const StressCounts counts = stressCounts();
    constexpr int kThreads = 8;
    std::atomic<uint64_t> progress{0};
    Watchdog watchdog("threads making and releasing records", progress);
    Problems problems;
    const EntryPoints e{fltInfo, fltLoad, fltSave};
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    ASSERT_EQ(settingsLiveCount(), 0);
    const int32_t madeBefore = hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE);
    std::atomic<int> recordsExpected{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string name = "mem:settings-" + std::to_string(t) + ".sgi";
            bool hasRecord = false;
            auto check = [&](int round, const char* what, int32_t result, int32_t expect, const std::string& problem) {
                if (result != expect || !problem.empty())
                    problems.add(name + " round " + std::to_string(round) + " " + what + ": result " +
                                 std::to_string(result) + " " + problem);
                progress++;
            };
            for (int i = 0; i < counts.rounds; ++i) {
                static const int32_t bits[] = {8, 24, 32};
                const Picture p = makePicture(static_cast<uint32_t>(t * 7717 + i), bits[(t + i) % 3],
                                              i % 2 ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN, 2 + t, 1 + i % 3);
                std::string problem;
                if (!hasRecord && i % 8 == 4) {
                    // The record cannot be made: the save runs on the
                    // fallback, whose open fails.
                    hostTestFailThreadAllocation(1);
                    check(i, "starved save", savePicture(e, name.c_str(), p, &problem), RESULT_CREATE_FAILED, problem);
                    hostTestFailThreadAllocation(0);
                }
                check(i, "save", savePicture(e, name.c_str(), p, &problem), RESULT_OK, problem);
                if (!hasRecord) recordsExpected++, hasRecord = true;
                check(i, "load", loadPicture(e, name.c_str(), p, &problem), RESULT_OK, problem);
                check(i, "probe", probePicture(e, name.c_str(), p, &problem), RESULT_OK, problem);
                if (i % 4 == 3) {
                    DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
                    hasRecord = false;
                }
            }
            DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
        });
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(problems.count(), 0) << problems.messages();
    EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_SETTINGS_MADE) - madeBefore, recordsExpected.load());
    EXPECT_EQ(settingsLiveCount(), 0);
    EXPECT_EQ(ownerHandle.load(), OWNER_NONE);
    EXPECT_EQ(registryOwnerCount(), 0);
    EXPECT_EQ(registryEntryCount(), 0);
    EXPECT_EQ(hostTestLiveBlocks(), 0);
    EXPECT_EQ(hostTestOpenFiles(), 0);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    hostTestRemoveAllMemFiles();
}
