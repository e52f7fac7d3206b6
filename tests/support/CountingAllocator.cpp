#include "support/CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace vorel::test
{
namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
} // namespace

AllocationCounter::AllocationCounter() : previous (counting)
{
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter() { counting = previous; }

std::size_t AllocationCounter::count() const noexcept { return allocations; }

void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace vorel::test

#if ! defined(__SANITIZE_ADDRESS__)
void* operator new (std::size_t size)
{
    vorel::test::noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    vorel::test::noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    vorel::test::noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    vorel::test::noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
