#pragma once

#include <atomic>
#include <cstddef>

namespace vorel::test
{
// Counts heap allocations (operator new, malloc, calloc, realloc and the aligned forms) made by
// the calling thread while a scope is active. Sanitizer builds keep their own allocator: there the
// count stays 0 and `available()` is false.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    std::size_t count() const noexcept;
    static bool available() noexcept;

private:
    bool previous;
};

// Counts calls that can block the calling thread on a lock another thread holds: pthread mutex
// and read-write lock acquisitions (not their try forms; a condition wait needs its mutex locked
// first). Every such call counts, contended or not, so a scope that shows 0 never waits for
// another thread's lock whatever the timing. Sanitizer builds do not probe (`available()` false).
class LockProbe
{
public:
    LockProbe();
    ~LockProbe();
    std::size_t count() const noexcept;
    static bool available() noexcept;

private:
    bool previous;
};
} // namespace vorel::test
