#pragma once

#include <functional>
#include <memory>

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

// parallelFor with progress: report (k) is called on the calling thread for k = 1 .. count in order,
// as the bodies finish (k is how many have finished). When report returns false the bodies not yet
// started are skipped, no further report is made and the call returns false; otherwise true.
bool parallelForReporting (int count, const std::function<void (int)>& body, const std::function<bool (int)>& report);

// One piece of work handed to a pool thread now and waited for later. wait() runs it on the waiting
// thread when no pool thread has started it yet, so waiting never depends on a free thread; the
// destructor waits too. An exception of the work is rethrown by wait().
class BackgroundTask
{
public:
    explicit BackgroundTask (std::function<void()> work);
    ~BackgroundTask();
    void wait();

    BackgroundTask (const BackgroundTask&) = delete;
    BackgroundTask& operator= (const BackgroundTask&) = delete;

private:
    struct State;
    std::shared_ptr<State> state;
};

// Threads a parallelFor may use, the calling one included (at least 1).
int computeThreads();

// Limits the threads of every later parallelFor (1: the calling thread alone); 0 restores the
// machine's count. For tests that compare results across thread counts.
void setComputeThreadLimit (int threads);
} // namespace vorel::support
