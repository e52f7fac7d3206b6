/*
 * Exercises the Jobs runner, which takes one user job at a time, runs its work on another thread
 * and delivers the completion on the message thread. The test body is the message thread, so a
 * completion runs only while the test pumps messages. Gates and atomics hold a job at a known
 * point while its progress, refusals and cancelling are checked. Take commits go through a lane of
 * their own, woken by a doorbell, that must keep going while a user job is working.
 */
#include "jobs/Jobs.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using vorel::Jobs;
using vorel::test::pumpMessagesUntil;

namespace
{
// A latch the test opens to let a job go on.
struct Gate
{
    std::atomic<bool> open { false };
    // Set by the job on arrival. Once the test sees it, everything the job did before waitHere is
    // visible, so progress can be checked without a race.
    std::atomic<bool> reached { false };
    void waitHere()
    {
        reached.store (true);
        while (! open.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
};

struct Completed
{
    bool ran = false;
    bool onMessageThread = false;
    // Starts as the wrong answer, so a completion that fails to record the state makes the check
    // fail.
    bool busyWhenRun = true;
    juce::String message;
    bool ok = false;
};
} // namespace

TEST (Jobs, WorkRunsOffTheMessageThreadAndCompletesOnIt)
{
    Jobs jobs;
    Gate gate;
    Completed done;
    // Starts true for the same reason: work that did not run would fail the check below.
    std::atomic<bool> workOnMessageThread { true };

    const auto started = jobs.start (
        "IMPORT",
        [&] (const Jobs::ProgressReporter& progress, const Jobs::CancelFlag&)
        {
            workOnMessageThread.store (juce::MessageManager::getInstance()->isThisTheMessageThread());
            progress (0.4f, "ANALYZING");
            gate.waitHere();
            progress (7.0f, "CLAMPED");
            return juce::Result::fail ("Import cancelled");
        },
        [&] (const juce::Result& result)
        {
            done.ran = true;
            done.onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            // The runner must count as idle before it calls the completion, or a job started from
            // there would be refused.
            done.busyWhenRun = jobs.isBusy();
            done.ok = result.wasOk();
            done.message = result.getErrorMessage();
        });
    ASSERT_TRUE (started.wasOk());
    EXPECT_TRUE (jobs.isBusy());
    EXPECT_EQ (jobs.getTitle(), "IMPORT");

    // The job reports 0.4 before it reaches the gate and 7.0 only after it, so the values read
    // next cannot change under the test.
    while (! gate.reached.load())
        std::this_thread::yield();
    EXPECT_FLOAT_EQ (jobs.getProgress(), 0.4f);
    EXPECT_EQ (jobs.getProgressText(), "ANALYZING");

    // One job at a time: a second request is refused and changes nothing.
    bool secondRan = false;
    // The refusal comes back as the return value, and the work is dropped, not queued; secondRan
    // is checked again once the first job is over.
    const auto refused = jobs.start ("EXPORT", [&] (const Jobs::ProgressReporter&, const Jobs::CancelFlag&)
                                     { secondRan = true; return juce::Result::ok(); });
    EXPECT_TRUE (refused.failed());
    EXPECT_EQ (refused.getErrorMessage(), "A job is already running");
    EXPECT_EQ (jobs.getTitle(), "IMPORT");

    // Opened only after the checks on the running job; from here the job may end at any moment.
    gate.open.store (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return done.ran; }));
    EXPECT_FALSE (workOnMessageThread.load());
    EXPECT_TRUE (done.onMessageThread);
    EXPECT_FALSE (done.busyWhenRun) << "a completion may start the next job";
    EXPECT_FALSE (done.ok);
    EXPECT_EQ (done.message, "Import cancelled");
    EXPECT_FLOAT_EQ (jobs.getProgress(), 1.0f) << "fractions are clamped to 0..1";
    EXPECT_FALSE (jobs.isBusy());
    EXPECT_FALSE (secondRan);
}

TEST (Jobs, EscapedExceptionsBecomeProcessingFailed)
{
    struct Case
    {
        std::function<void()> thrower;
        juce::String expected;
    };
    // A standard exception adds its text after a colon. With empty text the colon is left out too,
    // and a thrown value that is no std::exception, such as 42, gives the bare message.
    const Case cases[] = {
        { [] { throw std::runtime_error ("Disk write failed"); }, "Processing failed: Disk write failed" },
        { [] { throw std::runtime_error (""); }, "Processing failed" },
        { [] { throw 42; }, "Processing failed" },
    };
    for (const auto& c : cases)
    {
        Jobs jobs;
        juce::String message;
        bool ran = false;
        ASSERT_TRUE (jobs.start ("JOB", [&] (const Jobs::ProgressReporter&, const Jobs::CancelFlag&) -> juce::Result
                                 { c.thrower(); return juce::Result::ok(); },
                                 [&] (const juce::Result& r) { ran = true; message = r.getErrorMessage(); })
                         .wasOk());
        // The runner has to catch the exception on its own thread, since one that escapes a
        // thread's function ends the process. The completion then still runs, with a failed
        // result.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ran; }));
        EXPECT_EQ (message, c.expected);
    }
}

TEST (Jobs, CancelReachesTheCallersFlagAndTeardownWaits)
{
    auto flag = std::make_shared<std::atomic<bool>> (false);
    std::atomic<bool> sawCancel { false }, finished { false };
    // Lives outside the block because the completion may write to it after the runner is
    // destroyed.
    bool completionRan = false;
    {
        Jobs jobs;
        ASSERT_TRUE (jobs.start ("TRIM",
                                 [&] (const Jobs::ProgressReporter&, const Jobs::CancelFlag& cancel)
                                 {
                                     while (! cancel->load())
                                         std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                     // Compares the pointers, not the values: the work must get
                                     // the caller's own flag, so that setting it anywhere reaches
                                     // the job.
                                     sawCancel.store (cancel == flag);
                                     // Keeps the job working for a while after it saw the cancel,
                                     // so a waitUntilIdle that returned on the cancel alone would
                                     // find finished still false.
                                     std::this_thread::sleep_for (std::chrono::milliseconds (30));
                                     finished.store (true);
                                     return juce::Result::fail ("Cancelled");
                                 },
                                 [&] (const juce::Result&) { completionRan = true; }, flag)
                         .wasOk());
        // Nobody has cancelled yet and the job loops until then, so the 20 ms wait must run out
        // and return false.
        EXPECT_FALSE (jobs.waitUntilIdle (20)) << "still working";
        jobs.cancel();
        EXPECT_TRUE (flag->load());
        EXPECT_TRUE (jobs.waitUntilIdle());
        EXPECT_TRUE (finished.load());
    }
    EXPECT_TRUE (sawCancel.load());

    // The completion was queued before the runner went; it still runs, safely.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return completionRan; }));

    // A runner destroyed in the middle of a job cancels it and waits for it.
    std::atomic<bool> ended { false };
    {
        Jobs jobs;
        ASSERT_TRUE (jobs.start ("SAVE", [&] (const Jobs::ProgressReporter&, const Jobs::CancelFlag& cancel)
                                 {
                                     while (! cancel->load())
                                         std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                     ended.store (true);
                                     return juce::Result::ok();
                                 })
                         .wasOk());
        // Gives the job time to start. Nothing here calls cancel, so the loop can end only if the
        // destructor sets the flag, and ended is true only if it also waits.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_TRUE (ended.load());
    vorel::test::pumpMessages (20);
}

TEST (Jobs, TakeCommitsDoNotWaitBehindAUserJob)
{
    Jobs jobs;
    // Atomic because the handler runs on the lane's thread while the test reads the count.
    std::atomic<int> drained { 0 };
    std::atomic<std::thread::id> laneThread {};
    jobs.setTakeCommitHandler ([&] { drained.fetch_add (1); laneThread.store (std::this_thread::get_id()); });

    Gate gate;
    ASSERT_TRUE (jobs.start ("OFFLINE RENDER", [&] (const Jobs::ProgressReporter&, const Jobs::CancelFlag&)
                             {
                                 gate.waitHere();
                                 return juce::Result::ok();
                             })
                     .wasOk());
    while (! gate.reached.load())
        std::this_thread::yield();

    const int before = drained.load();
    jobs.ringTakeCommitDoorbell();
    jobs.waitForTakeCommits();
    // Asks for more passes, not an exact number, because the lane may make additional ones. The
    // gate is still closed, so the user job cannot have finished.
    EXPECT_GT (drained.load(), before) << "the lane ran while the user job was still working";
    EXPECT_NE (laneThread.load(), std::this_thread::get_id());

    // Every ring is followed by a pass; many rings from another thread are never lost.
    std::thread ringer ([&] { for (int i = 0; i < 1000; ++i) jobs.ringTakeCommitDoorbell(); });
    ringer.join();
    const int afterRings = drained.load();
    jobs.waitForTakeCommits();
    // The lane may have caught up with all 1000 rings before afterRings was read. The count must
    // rise even then, so the wait itself has to bring about a further pass.
    EXPECT_GT (drained.load(), afterRings);

    gate.open.store (true);
    EXPECT_TRUE (jobs.waitUntilIdle());
    // Pumps until the busy state clears as well, so that nothing of the job is left over when the
    // locals go.
    vorel::test::pumpMessagesUntil ([&] { return ! jobs.isBusy(); });
}
