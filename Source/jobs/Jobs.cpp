/*
 * Runs user work on one thread and take commits on another. start() puts a single job into pending
 * fields under jobMutex, and runJobs() takes it out, runs it unlocked and hands the result to
 * deliver(), which posts it to the message thread and clears busy there; until then a further
 * start() is refused. The commit lane sleeps on a counter that each ring raises, and drains again
 * whenever the counter has moved since its last look. shutdown() detaches the runner from queued
 * completions before it stops and joins both threads.
 */
#include "jobs/Jobs.h"

#include <cmath>
#include <pthread.h>

namespace vorel
{
// What the message-thread completions share with the runner: they may run after it is gone.
struct Jobs::Shared
{
    // Guards the three fields below. start() takes it while holding jobMutex, so code that holds
    // it must not take jobMutex.
    std::mutex mutex;
    Jobs* owner = nullptr; // null once the runner is destroyed
    juce::String title, text;
};

namespace
{
juce::Result failureOf (const char* what)
{
    const juce::String text (what != nullptr ? what : "");
    return juce::Result::fail (text.isEmpty() ? juce::String ("Processing failed") : "Processing failed: " + text);
}

// Linux refuses names longer than 15 characters, and the result is not looked at here.
void nameThisThread (const char* name) { pthread_setname_np (pthread_self(), name); }
} // namespace

Jobs::Jobs() : shared (std::make_shared<Shared>())
{
    shared->owner = this;
}

Jobs::~Jobs()
{
    shutdown();
}

void Jobs::shutdown()
{
    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        // A completion still queued sees null here and leaves the runner alone, but still calls
        // its onDone.
        shared->owner = nullptr;
    }
    {
        const std::lock_guard<std::mutex> lock (jobMutex);
        // Set under jobMutex, so runJobs() cannot test the flag, miss the change and then sleep
        // through the notification.
        quitting = true;
        if (runningCancel != nullptr)
            runningCancel->store (true);
    }
    jobWake.notify_all();
    if (jobThread.joinable())
        jobThread.join();

    // The flag goes up before the ring: a lane that reads the new count also sees the flag, and
    // one that read the old count does not sleep, because the count has moved.
    laneQuitting.store (true);
    doorbell.fetch_add (1);
    doorbell.notify_all();
    if (laneThread.joinable())
        laneThread.join();
}

juce::Result Jobs::start (const juce::String& title, Work work, Completion onDone, CancelFlag cancel)
{
    if (work == nullptr)
        return juce::Result::fail ("Nothing to run");

    const std::lock_guard<std::mutex> lock (jobMutex);
    if (quitting)
        return juce::Result::fail ("The job runner is shutting down");
    if (busy.load())
        return juce::Result::fail ("A job is already running");

    busy.store (true);
    progressFraction.store (0.0f);
    {
        const std::lock_guard<std::mutex> guard (shared->mutex);
        shared->title = title;
        shared->text.clear();
    }
    // Set from here until the work ends, so cancel() also reaches a job that the thread has not
    // picked up yet.
    runningCancel = cancel != nullptr ? std::move (cancel) : std::make_shared<std::atomic<bool>> (false);
    pendingWork = std::move (work);
    pendingCompletion = std::move (onDone);
    if (! jobThread.joinable())
        jobThread = std::thread ([this] { runJobs(); });
    jobWake.notify_all();
    return juce::Result::ok();
}

juce::String Jobs::getProgressText() const
{
    const std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->text;
}

juce::String Jobs::getTitle() const
{
    const std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->title;
}

void Jobs::cancel()
{
    const std::lock_guard<std::mutex> lock (jobMutex);
    if (runningCancel != nullptr)
        runningCancel->store (true);
}

bool Jobs::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (jobMutex);
    // pendingWork covers the time between start() and the pick-up, when workRunning is still
    // false.
    const auto idle = [this] { return ! workRunning && pendingWork == nullptr; };
    if (timeoutMs < 0)
    {
        jobEnded.wait (lock, idle);
        return true;
    }
    return jobEnded.wait_for (lock, std::chrono::milliseconds (timeoutMs), idle);
}

void Jobs::runJobs()
{
    nameThisThread ("Vorel jobs");
    const ProgressReporter report = [this] (float fraction, const juce::String& text)
    {
        // NaN would pass through jlimit, so non-finite values become 0; 1.7 becomes 1.
        progressFraction.store (std::isfinite (fraction) ? juce::jlimit (0.0f, 1.0f, fraction) : 0.0f);
        const std::lock_guard<std::mutex> lock (shared->mutex);
        shared->text = text;
    };

    std::unique_lock<std::mutex> lock (jobMutex);
    for (;;)
    {
        jobWake.wait (lock, [this] { return quitting || pendingWork != nullptr; });
        // Quitting wins over waiting work: a job not yet picked up is dropped without its
        // completion.
        if (quitting)
            return;

        auto work = std::move (pendingWork);
        auto completion = std::move (pendingCompletion);
        // A moved-from std::function has an unspecified value, and the wait conditions compare
        // this one with null.
        pendingWork = nullptr;
        pendingCompletion = nullptr;
        const auto cancel = runningCancel;
        workRunning = true;
        lock.unlock();

        auto result = juce::Result::ok();
        try
        {
            result = work (report, cancel);
        }
        catch (const std::exception& e)
        {
            result = failureOf (e.what());
        }
        catch (...)
        {
            result = failureOf (nullptr);
        }
        work = nullptr; // what the job captured goes before the next one starts

        lock.lock();
        workRunning = false;
        runningCancel = nullptr;
        // Waiters are released before delivery, so the message thread can wait for a job whose
        // completion it has yet to run.
        jobEnded.notify_all();
        // deliver() may call the completion right here, and a completion that calls start() needs
        // jobMutex.
        lock.unlock();
        deliver (result, std::move (completion)); // clears busy on the message thread
        lock.lock();
    }
}

void Jobs::deliver (juce::Result result, Completion completion)
{
    const auto finish = [state = shared, result, completion = std::move (completion)]
    {
        {
            // Held while busy is cleared, so shutdown() cannot detach the owner in between.
            const std::lock_guard<std::mutex> lock (state->mutex);
            if (state->owner != nullptr)
                state->owner->busy.store (false);
        }
        // Runs after the lock is released and busy is cleared, so a completion may read the title
        // or start the next job.
        if (completion != nullptr)
            completion (result);
    };
    if (! juce::MessageManager::callAsync (finish))
        finish(); // no message loop (shutting down): nobody is left to wait on the message thread
}

//==============================================================================
void Jobs::setTakeCommitHandler (std::function<void()> drain)
{
    jassert (! laneThread.joinable());
    // Set before the thread exists, so the lane reads it without a lock.
    takeCommitDrain = std::move (drain);
    laneThread = std::thread ([this] { runTakeCommitLane(); });
}

void Jobs::ringTakeCommitDoorbell() noexcept
{
    doorbell.fetch_add (1, std::memory_order_release);
    doorbell.notify_one();
}

void Jobs::waitForTakeCommits()
{
    if (! laneThread.joinable())
        return;
    // The count including this ring: if it was 6, the target is 7, and a pass that began at 6 does
    // not count. Calling this from the handler would block, since the lane records a pass only
    // after the handler returns.
    const auto target = doorbell.fetch_add (1, std::memory_order_acq_rel) + 1;
    doorbell.notify_one();
    std::unique_lock<std::mutex> lock (laneMutex);
    // The signed difference survives the counter's wrap: completed 1 against target 4294967295
    // gives 2, which is enough.
    laneDone.wait (lock, [&] { return (juce::int32) (laneCompleted - target) >= 0 || laneQuitting.load(); });
}

void Jobs::runTakeCommitLane()
{
    nameThisThread ("Vorel commits");
    laneThreadId.store (std::this_thread::get_id());
    for (;;)
    {
        // Read before draining, so a ring during the pass leaves the count different from `seen`
        // and the wait below returns at once. The first pass needs no ring.
        const auto seen = doorbell.load (std::memory_order_acquire);
        if (laneQuitting.load())
            break;
        takeCommitDrain();
        {
            const std::lock_guard<std::mutex> lock (laneMutex);
            laneCompleted = seen;
        }
        laneDone.notify_all();
        doorbell.wait (seen, std::memory_order_acquire);
    }
    // laneQuitting changes without this mutex; taking it here keeps a waiter from missing the
    // notification between its test and its sleep.
    const std::lock_guard<std::mutex> lock (laneMutex);
    laneDone.notify_all();
}
} // namespace vorel
