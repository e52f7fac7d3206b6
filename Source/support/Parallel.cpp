/*
 * Spreads indexed work over a process-wide set of threads. A call puts a Batch in the pool's queue
 * once per helper it wants, then works through the same batch itself, so it progresses even when
 * every pool thread is busy. The threads share the batch's atomic index, while its mutex guards
 * the finished count and the first failure, on which the caller waits before returning or
 * rethrowing. A background task is a batch of one index, and progress reporting wraps the body of
 * an ordinary parallel loop.
 */
#include "support/Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorel::support
{
namespace
{
// One parallelFor: the next index to take, how many have finished, and the first failure. Helpers
// hold it through a shared pointer, so one that starts after the call returned finds no index left
// and never touches the body.
struct Batch
{
    // Borrowed from the caller, so it may be followed only after taking an index below count: the
    // caller cannot return while such an index is unfinished.
    const std::function<void (int)>* body = nullptr;
    int count = 0;
    std::atomic<int> next { 0 };
    std::mutex mutex;
    std::condition_variable finishedChanged;
    int finished = 0;
    std::exception_ptr failure;

    // Takes indices until none is left. After a failure the bodies of later indices are skipped.
    void work()
    {
        for (;;)
        {
            const int i = next.fetch_add (1);
            if (i >= count)
                return;
            std::exception_ptr thrown;
            bool skip = false;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                skip = failure != nullptr;
            }
            if (! skip)
            {
                try
                {
                    (*body) (i);
                }
                catch (...)
                {
                    thrown = std::current_exception();
                }
            }
            // Skipped and failed indices count as finished too; otherwise the waiting caller would
            // never wake.
            const std::lock_guard<std::mutex> lock (mutex);
            if (thrown != nullptr && failure == nullptr)
                failure = thrown;
            if (++finished == count)
                finishedChanged.notify_all();
        }
    }
};

class Pool
{
public:
    Pool()
    {
        // hardware_concurrency() may return 0, hence the floor of 1. Counting starts at 1 because
        // the calling thread works too: 8 cores give 7 pool threads, 1 core gives none.
        const auto cores = (int) std::max (1u, std::thread::hardware_concurrency());
        for (int t = 1; t < cores; ++t)
            threads.emplace_back ([this] { run(); });
    }

    // The process ends with the pool's threads waiting for work; they are never joined.
    ~Pool() = delete;

    int size() const noexcept { return (int) threads.size(); }

    void post (std::shared_ptr<Batch> batch, int helpers)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (int h = 0; h < helpers; ++h)
                queue.push_back (batch);
        }
        if (helpers == 1)
            available.notify_one();
        else
            available.notify_all();
    }

private:
    void run()
    {
        for (;;)
        {
            std::shared_ptr<Batch> batch;
            {
                std::unique_lock<std::mutex> lock (mutex);
                available.wait (lock, [this] { return ! queue.empty(); });
                batch = std::move (queue.front());
                queue.pop_front();
            }
            // Runs outside the pool's lock, so bodies can post batches of their own and other
            // threads can fetch work.
            batch->work();
        }
    }

    std::mutex mutex;
    std::condition_variable available;
    std::deque<std::shared_ptr<Batch>> queue;
    std::vector<std::thread> threads;
};

Pool& pool()
{
    static Pool* instance = new Pool();
    return *instance;
}

std::atomic<int> threadLimit { 0 };
} // namespace

int computeThreads()
{
    const int machine = pool().size() + 1;
    const int limit = threadLimit.load();
    return limit > 0 ? std::min (limit, machine) : machine;
}

void setComputeThreadLimit (int threads)
{
    threadLimit.store (std::max (0, threads));
}

void parallelFor (int count, const std::function<void (int)>& body)
{
    if (count <= 0)
        return;
    // No more helpers than indices left beside the caller's own: 3 indices on 8 threads give min
    // (7, 2) = 2.
    const int helpers = std::min (computeThreads() - 1, count - 1);
    if (helpers <= 0)
    {
        for (int i = 0; i < count; ++i)
            body (i);
        return;
    }

    auto batch = std::make_shared<Batch>();
    batch->body = &body;
    batch->count = count;
    pool().post (batch, helpers);
    batch->work();

    // Every index is taken; wait for the ones that other threads are still running.
    std::unique_lock<std::mutex> lock (batch->mutex);
    batch->finishedChanged.wait (lock, [&batch] { return batch->finished == batch->count; });
    if (batch->failure != nullptr)
        std::rethrow_exception (batch->failure);
}
struct BackgroundTask::State
{
    std::function<void()> work;
    std::function<void (int)> body;
    std::shared_ptr<Batch> batch;
    bool waited = false;
};

BackgroundTask::BackgroundTask (std::function<void()> work) : state (std::make_shared<State>())
{
    state->work = std::move (work);
    // Captures a plain pointer, since a shared one stored inside the state would keep it alive
    // forever. The destructor's wait keeps the state valid while the work runs.
    state->body = [s = state.get()] (int) { s->work(); };
    state->batch = std::make_shared<Batch>();
    state->batch->body = &state->body;
    state->batch->count = 1;
    // Without a helper the work simply stays in the batch until wait() runs it.
    if (computeThreads() > 1)
        pool().post (state->batch, 1);
}

BackgroundTask::~BackgroundTask()
{
    try
    {
        wait();
    }
    catch (...)
    {
    }
}

void BackgroundTask::wait()
{
    if (state->waited)
        return;
    // Set before the work can throw, so a later wait(), including the destructor's, returns at
    // once and the exception is rethrown only once.
    state->waited = true;
    auto& batch = *state->batch;
    batch.work(); // runs it here unless a pool thread took it
    std::unique_lock<std::mutex> lock (batch.mutex);
    batch.finishedChanged.wait (lock, [&batch] { return batch.finished == batch.count; });
    if (batch.failure != nullptr)
        std::rethrow_exception (batch.failure);
}

bool parallelForReporting (int count, const std::function<void (int)>& body, const std::function<bool (int)>& report)
{
    const auto caller = std::this_thread::get_id();
    std::atomic<int> finished { 0 };
    std::atomic<bool> stopped { false };
    int reported = 0; // touched on the calling thread only

    const auto catchUp = [&]
    {
        // With 2 reported and 5 finished, this reports 3, 4 and 5 in turn.
        while (! stopped.load() && reported < finished.load())
            if (! report (++reported))
                stopped.store (true);
    };

    parallelFor (count, [&] (int i)
    {
        if (stopped.load())
            return;
        body (i);
        finished.fetch_add (1);
        if (std::this_thread::get_id() == caller)
            catchUp();
    });
    // Reports bodies that pool threads finished after the caller's last one. An exception from
    // parallelFor bypasses this.
    catchUp();
    return ! stopped.load();
}
} // namespace vorel::support
