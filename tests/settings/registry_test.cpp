// The settings registry and DllMain's attach and detach handling.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "host/module_exports.h"
#include "hostkernel/hostkernel.h"
#include "settings/registry.h"

namespace {

std::vector<void*> released;
void recordRelease(void* data) { released.push_back(data); }

int a, b, c;

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        released.clear();
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        // As createSettings makes it with the module's first record.
        ASSERT_EQ(makeLookupCache(), 1);
    }
    void TearDown() override {
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(registryOwnerCount(), 0);
        EXPECT_EQ(hostTestLiveBlocks(), 0);
    }
};

// Runs f on a thread of its own and waits for it.
template <class F>
void onOtherThread(F f) {
    std::thread t(f);
    t.join();
}

}  // namespace

TEST_F(Registry, UnregisteredOwnersAreRejectedUntouched) {
    EXPECT_EQ(findThreadData(OWNER_NONE), nullptr);
    EXPECT_EQ(findThreadData(0), nullptr);
    EXPECT_EQ(attachThreadData(OWNER_NONE, &a), 0);
    EXPECT_EQ(unregisterOwner(OWNER_NONE), 0);
    OwnerHandle owner = registerOwner(recordRelease);
    // A pointer into the middle of a node, or a stale handle, is not an owner.
    EXPECT_EQ(findThreadData(owner + 8), nullptr);
    EXPECT_EQ(attachThreadData(owner + 8, &a), 0);
    EXPECT_EQ(unregisterOwner(owner), 1);
    EXPECT_EQ(findThreadData(owner), nullptr);
    EXPECT_EQ(attachThreadData(owner, &a), 0);
    EXPECT_EQ(unregisterOwner(owner), 0);
    EXPECT_TRUE(released.empty());
}

TEST_F(Registry, SecondAttachReplacesDataWithoutRelease) {
    OwnerHandle owner = registerOwner(recordRelease);
    EXPECT_EQ(attachThreadData(owner, &a), 1);
    EXPECT_EQ(attachThreadData(owner, &b), 1);
    EXPECT_EQ(findThreadData(owner), &b);
    EXPECT_EQ(registryEntryCount(), 1);
    EXPECT_TRUE(released.empty());
}

TEST_F(Registry, ThreadDetachDropsOnlyThatThreadAndThenTheEmptyOwner) {
    OwnerHandle owner = registerOwner(recordRelease);
    ASSERT_EQ(attachThreadData(owner, &a), 1);
    std::thread other([&] {
        ASSERT_EQ(attachThreadData(owner, &b), 1);
        EXPECT_EQ(findThreadData(owner), &b);
        DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
    });
    other.join();
    EXPECT_EQ(released, std::vector<void*>{&b});
    EXPECT_EQ(findThreadData(owner), &a);
    EXPECT_EQ(registryOwnerCount(), 1);
    DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
    EXPECT_EQ((released), (std::vector<void*>{&b, &a}));
    EXPECT_EQ(registryOwnerCount(), 0);
    EXPECT_EQ(findThreadData(owner), nullptr);
}

TEST_F(Registry, DetachWithoutEntriesRemovesEmptyOwnersOnly) {
    OwnerHandle empty = registerOwner(recordRelease);
    OwnerHandle used = registerOwner(recordRelease);
    ASSERT_EQ(attachThreadData(used, &a), 1);
    onOtherThread([] { DllMain(nullptr, DLL_THREAD_DETACH, nullptr); });
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(findThreadData(used), &a);
    EXPECT_EQ(unregisterOwner(empty), 0);
    EXPECT_EQ(registryOwnerCount(), 1);
}

TEST_F(Registry, OnlyTheLastProcessDetachReleases) {
    OwnerHandle owner = registerOwner(recordRelease);
    ASSERT_EQ(attachThreadData(owner, &a), 1);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(moduleAttachCount(), 1);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(released, std::vector<void*>{&a});
    EXPECT_EQ(registryOwnerCount(), 0);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);  // for TearDown
}

TEST_F(Registry, LastProcessDetachReleasesNewestFirst) {
    OwnerHandle owner = registerOwner(recordRelease);
    ASSERT_EQ(attachThreadData(owner, &a), 1);
    onOtherThread([&] { attachThreadData(owner, &b); });
    onOtherThread([&] { attachThreadData(owner, &c); });
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(released, (std::vector<void*>{&c, &b, &a}));
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

TEST_F(Registry, OwnersAreReleasedNewestFirstWithTheirEntries) {
    OwnerHandle first = registerOwner(recordRelease);
    OwnerHandle second = registerOwner(recordRelease);
    ASSERT_EQ(attachThreadData(first, &a), 1);
    ASSERT_EQ(attachThreadData(second, &b), 1);
    onOtherThread([&] { attachThreadData(first, &c); });
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(released, (std::vector<void*>{&b, &c, &a}));
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

TEST_F(Registry, UnregisterCallsBackNewestFirstOnce) {
    OwnerHandle owner = registerOwner(recordRelease);
    ASSERT_EQ(attachThreadData(owner, &a), 1);
    onOtherThread([&] { attachThreadData(owner, &b); });
    EXPECT_EQ(unregisterOwner(owner), 1);
    EXPECT_EQ(released, (std::vector<void*>{&b, &a}));
    EXPECT_EQ(unregisterOwner(owner), 0);
    EXPECT_EQ(released.size(), 2u);
}

TEST_F(Registry, NoMemoryForNodesChangesNothing) {
    hostTestFailAllocation(1);
    EXPECT_EQ(registerOwner(recordRelease), OWNER_NONE);
    EXPECT_EQ(registryOwnerCount(), 0);
    OwnerHandle owner = registerOwner(recordRelease);
    hostTestFailAllocation(1);
    EXPECT_EQ(attachThreadData(owner, &a), 0);
    EXPECT_EQ(registryEntryCount(), 0);
    EXPECT_EQ(findThreadData(owner), nullptr);
}

TEST_F(Registry, CallbacksRunWithTheRegistryUnlocked) {
    // A release callback that uses the registry would spin forever if the
    // lock were still held.
    static OwnerHandle other;
    other = registerOwner(nullptr);
    OwnerHandle owner = registerOwner([](void*) { EXPECT_EQ(attachThreadData(other, &b), 1); });
    ASSERT_EQ(attachThreadData(owner, &a), 1);
    EXPECT_EQ(unregisterOwner(owner), 1);
    EXPECT_EQ(findThreadData(other), &b);
}

// A lookup fills the thread's cache; each change below makes what it holds
// wrong, and the lookups after it must give what the registry holds now, for
// the handle the cache remembers and for the owner the change leaves. Nodes
// freed and made again may lie at the same addresses, so the two handles may
// be one.
TEST_F(Registry, NoCachedLookupOutlivesAChangeOfItsAnswer) {
    struct Case {
        const char* what;
        std::function<OwnerHandle(OwnerHandle cached)> change;  // gives the owner left afterwards
        void* left;    // that owner's data for this thread
        void* cached;  // the remembered handle's, when it is another owner's
    };
    const Case cases[] = {
        {"its data replaced",
         [](OwnerHandle cached) {
             attachThreadData(cached, &b);
             return cached;
         },
         &b, &b},
        // A generation that wrapped would come round to the cell's value.
        {"its data replaced, and 2^32 - 1 changes more",
         [](OwnerHandle cached) {
             attachThreadData(cached, &b);
             registrySkipGenerations((uint64_t{1} << 32) - 1);
             return cached;
         },
         &b, &b},
        {"its entry dropped at the thread's detach and made anew",
         [](OwnerHandle) {
             DllMain(nullptr, DLL_THREAD_DETACH, nullptr);  // the owner goes too, left without entries
             OwnerHandle fresh = registerOwner(recordRelease);
             attachThreadData(fresh, &b);
             return fresh;
         },
         &b, nullptr},
        {"its entry dropped at the thread's detach, and its cell taken by another thread",
         [](OwnerHandle) {
             DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
             OwnerHandle fresh = registerOwner(recordRelease);
             onOtherThread([fresh] {
                 attachThreadData(fresh, &b);
                 EXPECT_EQ(findThreadData(fresh), &b);
             });
             return fresh;
         },
         nullptr, nullptr},
        {"its owner unregistered by another thread, which registers a new one",
         [](OwnerHandle cached) {
             OwnerHandle fresh = OWNER_NONE;
             onOtherThread([&] {
                 unregisterOwner(cached);
                 fresh = registerOwner(recordRelease);
             });
             return fresh;
         },
         nullptr, nullptr},
        {"the module unloaded and loaded again",
         [](OwnerHandle) {
             DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
             DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
             makeLookupCache();
             return registerOwner(recordRelease);
         },
         nullptr, nullptr},
    };
    for (const Case& one : cases) {
        OwnerHandle owner = registerOwner(recordRelease);
        ASSERT_EQ(attachThreadData(owner, &a), 1) << one.what;
        ASSERT_EQ(findThreadData(owner), &a) << one.what;
        ASSERT_EQ(findThreadData(owner), &a) << one.what;  // from the cache
        OwnerHandle left = one.change(owner);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(findThreadData(owner), left == owner ? one.left : one.cached) << one.what;
            EXPECT_EQ(findThreadData(left), one.left) << one.what;
        }
        // Back to an empty registry for the next case.
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        ASSERT_EQ(makeLookupCache(), 1);
        released.clear();
    }
}

TEST_F(Registry, ALookupOfAnotherOwnerIsNotTheCachedOne) {
    OwnerHandle first = registerOwner(recordRelease);
    OwnerHandle second = registerOwner(recordRelease);
    ASSERT_EQ(attachThreadData(first, &a), 1);
    ASSERT_EQ(attachThreadData(second, &b), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(findThreadData(first), &a);
        EXPECT_EQ(findThreadData(second), &b);
        EXPECT_EQ(findThreadData(first + 8), nullptr);
        EXPECT_EQ(findThreadData(OWNER_NONE), nullptr);
    }
    // Another thread has its own slots: the main thread's lookups give it nothing.
    onOtherThread([&] { EXPECT_EQ(findThreadData(first), nullptr); });
}
