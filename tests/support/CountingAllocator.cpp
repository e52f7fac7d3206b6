/*
 * Sits between the program and glibc's allocation and blocking lock calls, so that those made
 * inside a scope are counted and then passed on. The counters and their on/off flags are
 * thread-local: a scope sees its own thread's calls alone, and counting needs no lock.
 * AllocationCounter and LockProbe each switch their own flag, so they can be active together.
 * Under the address or thread sanitizer the replacements are left out.
 */
#include "support/CountingAllocator.h"

#include <cstdlib>
#include <new>

#include <pthread.h>

namespace vorel::test
{
namespace
{
// Plain types with constant initial values: no constructor has to run before malloc can read them.
thread_local bool countingAllocations = false;
thread_local std::size_t allocations = 0;
thread_local bool probingLocks = false;
thread_local std::size_t blockingLocks = 0;

inline void noteAllocation() noexcept
{
    if (countingAllocations)
        ++allocations;
}

inline void noteBlockingLock() noexcept
{
    if (probingLocks)
        ++blockingLocks;
}
} // namespace

AllocationCounter::AllocationCounter() : previous (countingAllocations)
{
    // The total is one per thread and starts again from 0 with each new scope, nested ones
    // included, so read count() before opening another.
    allocations = 0;
    countingAllocations = true;
}

// Putting the old flag back, rather than clearing it, keeps an enclosing scope counting.
AllocationCounter::~AllocationCounter() { countingAllocations = previous; }
std::size_t AllocationCounter::count() const noexcept { return allocations; }

LockProbe::LockProbe() : previous (probingLocks)
{
    blockingLocks = 0;
    probingLocks = true;
}

LockProbe::~LockProbe() { probingLocks = previous; }
std::size_t LockProbe::count() const noexcept { return blockingLocks; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool AllocationCounter::available() noexcept { return false; }
bool LockProbe::available() noexcept { return false; }
#else
bool AllocationCounter::available() noexcept { return true; }
bool LockProbe::available() noexcept { return true; }
#endif
} // namespace vorel::test

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
// The C allocator, replaced in the test programs so that JUCE's buffers (which allocate with
// malloc) are counted as well as operator new (which allocates through malloc).
extern "C"
{
// glibc's own entry points. Calling malloc from the replacements below would come back into them
// and recurse without end.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

void* malloc (std::size_t size)
{
    vorel::test::noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    vorel::test::noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    vorel::test::noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    vorel::test::noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    vorel::test::noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    vorel::test::noteAllocation();
    // The alignment must be a power of two and at least a pointer's size: 64 & 63 is 0 and passes,
    // 24 & 23 is 16 and is refused. Errors come back as the return value with *out untouched, and
    // a refused request has already been counted.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

// The blocking lock calls: counted, then passed to glibc's own under its internal names. A
// condition wait needs its mutex locked first, so counting the locks counts the waits too.
__asm__ (".symver vorelRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
// GLIBC_2.2.5 is the base symbol version on x86-64, which ties these bindings to that platform.
__asm__ (".symver vorelRealRwlockRead, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__ (".symver vorelRealRwlockWrite, __pthread_rwlock_wrlock@GLIBC_2.2.5");
int vorelRealMutexLock (pthread_mutex_t*);
int vorelRealRwlockRead (pthread_rwlock_t*);
int vorelRealRwlockWrite (pthread_rwlock_t*);

int pthread_mutex_lock (pthread_mutex_t* m)
{
    vorel::test::noteBlockingLock();
    return vorelRealMutexLock (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    vorel::test::noteBlockingLock();
    return vorelRealRwlockRead (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    vorel::test::noteBlockingLock();
    return vorelRealRwlockWrite (l);
}

}

void* operator new (std::size_t size)
{
    // A size of 0 becomes 1 because operator new may not return null, while malloc (0) may. The
    // counting happens inside malloc, so one new counts once.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
// free itself is not replaced: the blocks come from glibc's own heap and go straight back to it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
