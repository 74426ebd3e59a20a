// Loads the built module with dlopen, exactly as a host does, and counts every
// call it makes into the allocator and the locking primitives. The test
// executable defines those functions itself, so the module's references bind
// to these definitions.

#include "plugin/CrossoverPlugin.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

extern "C" {
// glibc's own entry points to its allocator. The replacements below call these because calling
// malloc by name would re-enter the replacement, and looking it up with dlsym could itself
// allocate.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// Counters are plain globals: the host calls under test run on this thread.
bool gWatching = false;
long gAllocations = 0;
long gFrees = 0;
long gLocks = 0;
// Unlike the three totals above, this is not reset by watch(), so a test sets it to 0 itself
// before the call whose balance it checks.
long gLive = 0;       // allocations minus frees while watching
// Fires once: with 2, two watched allocations succeed, the third is refused and the value ends at
// -1, which means no failure is armed.
long gFailAfter = -1; // fail the allocation that finds this at 0

// Returns false when the caller must report failure without touching the real allocator. A refused
// request still counts in gAllocations but not in gLive, since no block came of it.
bool countAllocation() {
    if (!gWatching) {
        return true;
    }
    ++gAllocations;
    if (gFailAfter >= 0 && gFailAfter-- == 0) {
        return false;
    }
    ++gLive;
    return true;
}

// Takes back the increment from countAllocation when the real allocator itself returned null, so
// gLive counts only blocks that exist.
void* track(void* p) {
    if (p == nullptr && gWatching) {
        --gLive;
    }
    return p;
}

// Freeing null releases nothing, so it is not counted; otherwise gLive would drop below the true
// balance.
void countFree(void* p) {
    if (gWatching && p != nullptr) {
        ++gFrees;
        --gLive;
    }
}

template <typename Fn>
Fn next(const char* name) {
    // RTLD_NEXT searches the libraries after this executable. A plain lookup would find the
    // wrapper defined below, which would then call itself without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using SpinFn = int (*)(pthread_spinlock_t*);
using SemFn = int (*)(sem_t*);
using CondFn = int (*)(pthread_cond_t*, pthread_mutex_t*);

// Resolved before any test runs, so that dlsym's own work is never counted.
const MutexFn realMutexLock = next<MutexFn>("pthread_mutex_lock");
const MutexFn realMutexTrylock = next<MutexFn>("pthread_mutex_trylock");
const RwFn realRdlock = next<RwFn>("pthread_rwlock_rdlock");
const RwFn realWrlock = next<RwFn>("pthread_rwlock_wrlock");
const SpinFn realSpinLock = next<SpinFn>("pthread_spin_lock");
const SemFn realSemWait = next<SemFn>("sem_wait");
const CondFn realCondWait = next<CondFn>("pthread_cond_wait");

void countLock() {
    if (gWatching) {
        ++gLocks;
    }
}

} // namespace

extern "C" {
void* malloc(std::size_t size) {
    return countAllocation() ? track(__libc_malloc(size)) : nullptr;
}
void* calloc(std::size_t count, std::size_t size) {
    return countAllocation() ? track(__libc_calloc(count, size)) : nullptr;
}
// Counts as a free of the old block plus a new allocation, so a successful resize leaves gLive
// unchanged while still showing up in both totals.
void* realloc(void* p, std::size_t size) {
    countFree(p);
    return countAllocation() ? track(__libc_realloc(p, size)) : nullptr;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return countAllocation() ? track(__libc_memalign(alignment, size)) : nullptr;
}
void* memalign(std::size_t alignment, std::size_t size) {
    return countAllocation() ? track(__libc_memalign(alignment, size)) : nullptr;
}
// This function reports failure through its return value, and a refused request leaves *out
// untouched.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (!countAllocation()) {
        return 12; // ENOMEM
    }
    *out = track(__libc_memalign(alignment, size));
    return *out == nullptr ? 12 : 0;
}
void free(void* p) {
    countFree(p);
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    countLock();
    return realMutexLock(m);
}
// Counted whether or not the mutex is obtained: the tests forbid the attempt, not just the
// waiting.
int pthread_mutex_trylock(pthread_mutex_t* m) {
    countLock();
    return realMutexTrylock(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    countLock();
    return realRdlock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    countLock();
    return realWrlock(l);
}
int pthread_spin_lock(pthread_spinlock_t* l) {
    countLock();
    return realSpinLock(l);
}
int sem_wait(sem_t* s) {
    countLock();
    return realSemWait(s);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    countLock();
    return realCondWait(c, m);
}
}

// The C++ allocation functions route through malloc and free above.
void* operator new(std::size_t size) {
    void* p = malloc(size);
    if (p == nullptr) {
        // An armed failure surfaces here as an exception. No new-handler is consulted, so one
        // refused malloc gives exactly one bad_alloc.
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return malloc(size);
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete[](void* p) noexcept {
    free(p);
}
// Compilers may pick the sized forms for a delete expression; without them those frees could
// bypass this file's direct path. The size is not needed by free.
void operator delete(void* p, std::size_t) noexcept {
    free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    free(p);
}

namespace {

// Owns the loaded library. The descriptor and its function pointers live inside that library, so a
// Module must outlive every instance made through it.
class Module {
public:
    // RTLD_NOW binds all functions at load time, so no symbol lookup is left to happen inside a
    // watched call. If loading or the entry lookup fails, descriptor stays null and the tests stop
    // on it.
    Module() : handle(dlopen(XOLR4_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle != nullptr) {
            auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
            descriptor = entry != nullptr ? entry(0) : nullptr;
        }
    }
    ~Module() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    // A copy would close the same handle a second time.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    void* handle;
    const LV2_Descriptor* descriptor = nullptr;
};

struct Counts {
    long allocations, frees, locks;
};

// Runs one host call with the counters on and reports what it did.
template <typename Call>
Counts watch(Call call) {
    // Only the totals restart here; gLive and gFailAfter keep what the test set before the call.
    gAllocations = gFrees = gLocks = 0;
    gWatching = true;
    call();
    // Switched off before returning, because the test framework's own checks and messages may
    // allocate. The call must not throw, or counting would stay on.
    gWatching = false;
    return {gAllocations, gFrees, gLocks};
}

void expectQuiet(const Counts& c, const char* what) {
    EXPECT_EQ(c.allocations, 0) << what;
    EXPECT_EQ(c.frees, 0) << what;
    EXPECT_EQ(c.locks, 0) << what;
}

TEST(RealTime, AudioAndActivationCallbacksNeitherAllocateNorLock) {
    const Module module;
    ASSERT_NE(module.descriptor, nullptr) << dlerror();
    const LV2_Descriptor* d = module.descriptor;

    // The interposition itself must see the library's allocations, or the
    // zero counts below would prove nothing.
    LV2_Handle instance = nullptr;
    const Counts created = watch([&] { instance = d->instantiate(d, 96000.0, "", nullptr); });
    ASSERT_NE(instance, nullptr);
    EXPECT_GE(created.allocations, 3); // the instance and two delay buffers

    // Allocated outside watch() and sized for the largest block run below, so the host's own
    // buffers never enter the counts.
    std::vector<float> input(4096, 0.25f), low(4096), high(4096);
    float controls[xolr4::kControlCount] = {1200.0f, 0.0f, -6.0f, 3.0f, 12.5f, 3.0f, 1.0f};
    expectQuiet(watch([&] {
                    d->connect_port(instance, 0, input.data());
                    d->connect_port(instance, 1, low.data());
                    d->connect_port(instance, 2, high.data());
                    for (std::uint32_t k = 0; k < xolr4::kControlCount; ++k) {
                        d->connect_port(instance, 3 + k, &controls[k]);
                    }
                }),
                "connect_port");
    expectQuiet(watch([&] { d->activate(instance); }), "activate");
    for (const std::uint32_t n : {0u, 1u, 64u, 4096u}) {
        // The ports keep pointing at this array, so each block sees changed controls without
        // reconnecting: controls[4] goes 12.5, 0, 40, 0, 40 and controls[6] alternates between 1
        // and 0.
        controls[0] += 500.0f;
        controls[4] = controls[4] > 10.0f ? 0.0f : 40.0f;
        controls[6] = 1.0f - controls[6];
        expectQuiet(watch([&] { d->run(instance, n); }), "run");
    }
    expectQuiet(watch([&] { d->deactivate(instance); }), "deactivate");
    // The second round starts from an instance that has already processed audio, with its ports
    // still connected.
    expectQuiet(watch([&] { d->activate(instance); }), "activate again");
    expectQuiet(watch([&] { d->run(instance, 512); }), "run again");

    gLive = 0;
    const Counts destroyed = watch([&] { d->cleanup(instance); });
    EXPECT_EQ(destroyed.allocations, 0);
    // Exact, unlike the lower limit at creation: one free each for the instance and the two delay
    // buffers. A further allocation held by the instance changes this number.
    EXPECT_EQ(destroyed.frees, 3);
}

// Every allocation that instantiate makes may fail; each failure gives the
// host NULL and leaves nothing allocated.
TEST(RealTime, FailedAllocationInInstantiateReturnsNullAndLeaksNothing) {
    const Module module;
    ASSERT_NE(module.descriptor, nullptr) << dlerror();
    const LV2_Descriptor* d = module.descriptor;
    for (const double rate : {44100.0, 48000.0, 192000.0}) {
        long total = 0;
        gLive = 0;
        // A trial run without failures measures how many allocations there are to refuse. The
        // total spans cleanup too, so the loop below relies on cleanup allocating nothing.
        watch([&] {
            LV2_Handle h = d->instantiate(d, rate, nullptr, nullptr);
            d->cleanup(h);
        });
        total = gAllocations;
        EXPECT_EQ(gLive, 0);
        ASSERT_GE(total, 3);
        // With a total of 3, the passes refuse allocation 0, 1 and 2 in turn.
        for (long failing = 0; failing < total; ++failing) {
            gLive = 0;
            gFailAfter = failing;
            LV2_Handle h = nullptr;
            watch([&] { h = d->instantiate(d, rate, nullptr, nullptr); });
            // Disarmed in case the count was never reached; a leftover value would fail an
            // allocation in a later watched call.
            gFailAfter = -1;
            EXPECT_EQ(h, nullptr) << rate << " failing allocation " << failing;
            // When the third allocation is refused, the two before it have raised gLive to 2, and
            // instantiate must free both to bring it back to 0.
            EXPECT_EQ(gLive, 0) << rate << " failing allocation " << failing;
            d->cleanup(h);
        }
    }
}

} // namespace
