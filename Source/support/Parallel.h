#pragma once

#include <functional>

// The shared compute threads of the heavy jobs (stem import, export, project save and open): one
// pool for the whole program, sized to the machine, created on first use. Work is handed out as
// index ranges; every index writes only its own results, so what a job computes does not depend on
// how many threads ran it.
namespace vorel::support
{
// Runs body (i) for every i in [0, count), on the calling thread and on up to computeThreads() - 1
// pool threads, and returns when all have finished. Indices are taken in ascending order; a call
// made from inside a body runs on the threads that are free and never waits for one that is busy.
// The first exception a body throws is rethrown here once every started body has finished; the
// indices not yet started are then skipped.
void parallelFor (int count, const std::function<void (int)>& body);

// Threads a parallelFor may use, the calling one included (at least 1).
int computeThreads();

// Limits the threads of every later parallelFor (1: the calling thread alone); 0 restores the
// machine's count. For tests that compare results across thread counts.
void setComputeThreadLimit (int threads);
} // namespace vorel::support
