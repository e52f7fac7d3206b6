#pragma once

#include <atomic>
#include <cstddef>

namespace vorel::test
{
// Counts heap allocations made by the calling thread while a scope is active.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    std::size_t count() const noexcept;

private:
    bool previous;
};

// Internal: called by the replaced operator new.
void noteAllocation() noexcept;
} // namespace vorel::test
