// The background job's front and the processing overlay's texts, with fake jobs and an injected clock.
#include "editor/BackgroundJobRunner.h"
#include "editor/EditorServices.h"
#include "editor/ProcessingOverlayComponent.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace vorel::ui;

namespace
{
// Time here moves only when a test or the rig writes `now`, so durations are exact however slowly
// the machine runs the real job thread.
struct FakeClock : Clock
{
    double nowMs() const override { return now; }
    double now = 10000.0;
};

// Gathers what the runner does through its hooks and completion into plain fields that a test can
// check. The hooks and completion capture `this`, so a rig has to stay where it was built for as
// long as its runner can call back.
struct RunnerRig
{
    RunnerRig()
    {
        runner.setHooks ({ [this] (bool keepArmed) { prepared.push_back (keepArmed); }, [this] (bool visible) { overlayVisible = visible; },
                           [this] { ++overlayRepaints; } });
    }

    // Ticks every 4 ms of fake time until the completion ran or the time is up; returns the elapsed ms.
    double tickUntilDelivered (double limitMs = 5000.0)
    {
        // Each turn ticks first and then adds 4 ms, so the returned time includes the 4 ms after
        // the delivering tick. Running out of time is not reported as a failure, so callers check
        // `delivered` themselves. A `delivered` left true by an earlier job ends the loop before
        // its first turn.
        const double start = clock.now;
        while (! delivered && clock.now - start < limitMs)
        {
            // One real millisecond of message dispatch per turn lets queued callbacks run and
            // gives the job thread time to finish. Ticking alone would race through the fake limit
            // before a real thread got anywhere.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            runner.tick (clock.now);
            clock.now += 4.0;
        }
        return clock.now - start;
    }

    OperationCompletion completion()
    {
        return [this] (bool ok, const juce::String& message) {
            delivered = true;
            succeeded = ok;
            result = message;
        };
    }

    // The declaration order matters: `services` takes the clock's address and `runner` takes
    // `jobs`, so both must exist first. Destruction runs in reverse, which ends the runner before
    // the things it was given.
    FakeClock clock;
    ScopedEditorServices services { { &clock, nullptr, nullptr, nullptr } };
    vorel::Jobs jobs;
    BackgroundJobRunner runner { jobs };
    std::vector<bool> prepared;
    bool overlayVisible = false;
    int overlayRepaints = 0;
    bool delivered = false, succeeded = false;
    juce::String result;
};

// Pumps messages without touching the fake clock, so waiting for a job's real thread uses up none
// of the overlay's minimum time.
bool waitUntil (const std::function<bool()>& condition) { return vorel::test::pumpMessagesUntil (condition, 5000); }

// A job that succeeds once the test lets it go.
struct GatedJob
{
    OperationWork work()
    {
        // The lambda takes its own copy of the shared future instead of `this`, so the work does
        // not depend on the GatedJob's address and can itself be copied.
        auto g = gate;
        return [g] (const OperationProgress&) -> vorel::Reported {
            g.wait();
            return juce::Result::ok();
        };
    }
    // May be called once per job, since a second `set_value` throws. If a test returns early
    // without calling it, destroying the promise also makes the future ready. In the tests the job
    // is declared after the rig, so it goes first and the worker is let go before the runner is
    // torn down.
    void release() { released.set_value(); }

    // Has to stay above `gate`, whose initializer takes its future from this promise.
    std::promise<void> released;
    std::shared_future<void> gate { released.get_future().share() };
};
} // namespace

TEST (JobRunner, AQuickJobStillShowsItsOverlayFor320MsAndGlidesToTheEnd)
{
    RunnerRig rig;
    const double started = rig.clock.now;
    ASSERT_TRUE (rig.runner.runBackgroundOperation ("SAVING PROJECT", [] (const OperationProgress&) -> vorel::Reported {
        return vorel::reported ("SAVED");
    }, rig.completion(), true, nullptr));
    EXPECT_TRUE (rig.overlayVisible);
    EXPECT_EQ (rig.prepared, std::vector<bool> { true });
    // The job is finished in real time while the fake clock still stands at `started`, so the tick
    // below happens 0 ms into the overlay's showing.
    ASSERT_TRUE (waitUntil ([&] { return rig.runner.isFinished(); }));
    EXPECT_EQ (rig.runner.getTitle(), "COMPLETE");

    // The result is in at once, but the completion waits for the bar and for 320 ms.
    rig.runner.tick (rig.clock.now);
    EXPECT_FALSE (rig.delivered);
    EXPECT_LT (rig.runner.operationDisplayedProgress, 0.995f);
    rig.tickUntilDelivered();
    ASSERT_TRUE (rig.delivered);
    EXPECT_GE (rig.clock.now - started, BackgroundJobRunner::minimumShowMs);
    // Leaves no room for a late tick: with ticks at multiples of 4 ms, delivery at 320 ms reads as
    // 324 after the loop's last step, while one tick later would read as 328 and fail.
    EXPECT_LT (rig.clock.now - started, BackgroundJobRunner::minimumShowMs + 8.0);
    EXPECT_TRUE (rig.succeeded);
    EXPECT_EQ (rig.result, "SAVED");
    EXPECT_FALSE (rig.overlayVisible);
    EXPECT_FALSE (rig.runner.isRunning());
    EXPECT_EQ (rig.runner.operationDisplayedProgress, 0.0f);
}

TEST (JobRunner, TheBarTakesAboutTwentyFourTicksFromZeroToTheEnd)
{
    RunnerRig rig;
    GatedJob job;
    ASSERT_TRUE (rig.runner.runBackgroundOperation ("AUTO TRIM", job.work(), rig.completion(), false, nullptr));
    // With the minimum time already used up while the job is still held, the glide of the bar is
    // the one thing left that can delay the completion.
    rig.clock.now += 1000.0; // long past the minimum time
    job.release();
    ASSERT_TRUE (waitUntil ([&] { return rig.runner.isFinished(); }));
    int ticks = 0;
    // No messages are pumped in this loop, so the completion has to come out of `tick` itself. The
    // cap of 100 keeps a bar that never arrives from hanging the test.
    while (! rig.delivered && ticks < 100)
    {
        rig.runner.tick (rig.clock.now);
        rig.clock.now += 4.0;
        ++ticks;
    }
    EXPECT_GE (ticks, 20);
    EXPECT_LE (ticks, 30);
}

TEST (JobRunner, ARequestWhileAJobRunsIsRefusedAndLeavesTheFirstAlone)
{
    RunnerRig rig;
    std::promise<void> release;
    auto gate = release.get_future().share();
    ASSERT_TRUE (rig.runner.runBackgroundOperation ("EXPORTING PACKAGE", [gate] (const OperationProgress& progress) -> vorel::Reported {
        // Reporting before blocking gives the test a known state to wait for, and a value that a
        // refused request could visibly disturb.
        progress (0.3f, {});
        gate.wait();
        return juce::Result::ok();
    }, rig.completion(), true, std::make_shared<std::atomic<bool>> (false)));
    ASSERT_TRUE (waitUntil ([&] { return rig.runner.getReportedProgress() >= 0.3f; }));

    bool secondRan = false, secondCompleted = false;
    EXPECT_FALSE (rig.runner.runBackgroundOperation ("OPENING PROJECT", [&] (const OperationProgress&) -> vorel::Reported {
        secondRan = true;
        return juce::Result::ok();
    }, [&] (bool, const juce::String&) { secondCompleted = true; }, true, nullptr));
    // The refused request came with another title, no progress and no cancel flag, so these checks
    // would notice if any of its state had replaced the first job's.
    EXPECT_EQ (rig.runner.getTitle(), "EXPORTING PACKAGE");
    EXPECT_EQ (rig.runner.getReportedProgress(), 0.3f);
    EXPECT_TRUE (rig.runner.hasCancelFlag());
    EXPECT_EQ (rig.prepared.size(), 1u) << "a refused request prepares nothing";

    release.set_value();
    rig.tickUntilDelivered();
    EXPECT_TRUE (rig.delivered);
    // Gives a wrongly queued second job or completion a chance to show itself before the two
    // checks below.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (secondRan);
    EXPECT_FALSE (secondCompleted);
}

TEST (JobRunner, AJobTheEngineStartedOnTheRunnerRefusesTheEditorsRequestToo)
{
    RunnerRig rig;
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Started directly on `jobs`, past the runner, so the runner has no operation of its own and
    // yet finds the job thread taken.
    ASSERT_TRUE (rig.jobs.start ("KEY DETECTION", [gate] (const vorel::Jobs::ProgressReporter&, const vorel::Jobs::CancelFlag&) {
        gate.wait();
        return juce::Result::ok();
    }).wasOk());
    EXPECT_FALSE (rig.runner.runBackgroundOperation ("AUTO TRIM", [] (const OperationProgress&) -> vorel::Reported { return juce::Result::ok(); },
                                                     rig.completion(), false, nullptr));
    // `isRunning` covers just the runner's own operations and stays false here, while
    // `getRunnerTitle` below does name the foreign job.
    EXPECT_FALSE (rig.runner.isRunning());
    EXPECT_FALSE (rig.overlayVisible);
    EXPECT_TRUE (rig.prepared.empty());
    EXPECT_EQ (rig.runner.getRunnerTitle(), "KEY DETECTION");
    release.set_value();
    // Opening the gate does not free `jobs` at once, and a request made before it is idle would be
    // refused again.
    ASSERT_TRUE (waitUntil ([&] { return ! rig.jobs.isBusy(); }));
    EXPECT_TRUE (rig.runner.runBackgroundOperation ("AUTO TRIM", [] (const OperationProgress&) -> vorel::Reported { return juce::Result::ok(); },
                                                    rig.completion(), false, nullptr));
    rig.tickUntilDelivered();
    EXPECT_TRUE (rig.delivered);
}

TEST (JobRunner, ProgressOnlyRisesAndTextsReplaceTheTitle)
{
    RunnerRig rig;
    std::promise<void> step1, step2;
    auto gate1 = step1.get_future().share(), gate2 = step2.get_future().share();
    // Set after the reports of each step, so once the test reads a stage those reports have been
    // made. The gate then holds the job still while they are checked.
    std::atomic<int> stage { 0 };
    ASSERT_TRUE (rig.runner.runBackgroundOperation ("APPLYING SETTINGS", [&, gate1, gate2] (const OperationProgress& progress) -> vorel::Reported {
        progress (0.6f, "REBUILDING LIVE SAMPLES");
        progress (0.4f, {});
        stage = 1;
        gate1.wait();
        // The number and the text are judged separately: -0.2 must not pull the progress below
        // 0.6, but its text still becomes the title. The NaN that follows must leave the 0.6 alone
        // too.
        progress (-0.2f, "FINALIZING LIBRARY");
        progress (std::nanf (""), {});
        stage = 2;
        gate2.wait();
        progress (1.7f, {});
        return vorel::failure ({});
    }, rig.completion(), false, nullptr));
    EXPECT_EQ (rig.prepared, std::vector<bool> { false });
    ASSERT_TRUE (waitUntil ([&] { return stage.load() == 1; }));
    EXPECT_EQ (rig.runner.getReportedProgress(), 0.6f);
    EXPECT_EQ (rig.runner.getTitle(), "REBUILDING LIVE SAMPLES") << "an empty text keeps the title";
    step1.set_value();
    ASSERT_TRUE (waitUntil ([&] { return stage.load() == 2; }));
    EXPECT_EQ (rig.runner.getReportedProgress(), 0.6f);
    EXPECT_EQ (rig.runner.getTitle(), "FINALIZING LIBRARY");
    step2.set_value();
    rig.tickUntilDelivered();
    EXPECT_TRUE (rig.delivered);
    EXPECT_FALSE (rig.succeeded);
    EXPECT_EQ (rig.runner.getTitle(), "PROCESSING FAILED") << "the last frames of a failed job";
}

TEST (JobRunner, ExceptionsBecomeFailureMessages)
{
    struct Case
    {
        OperationWork work;
        const char* message;
    };
    const Case cases[] = {
        { [] (const OperationProgress&) -> vorel::Reported { throw std::runtime_error ("disk full"); }, "Processing failed: disk full" },
        { [] (const OperationProgress&) -> vorel::Reported { throw 42; }, "Processing failed" },
        { [] (const OperationProgress&) { return vorel::failure ("Nothing to do"); }, "Nothing to do" },
    };
    for (const auto& c : cases)
    {
        // A new rig for each case, so `delivered` and `result` cannot carry over from the case
        // before.
        RunnerRig rig;
        ASSERT_TRUE (rig.runner.runBackgroundOperation ("JOB", c.work, rig.completion(), false, nullptr));
        rig.tickUntilDelivered();
        ASSERT_TRUE (rig.delivered);
        EXPECT_FALSE (rig.succeeded);
        EXPECT_EQ (rig.result, c.message);
    }
}

TEST (JobRunner, ACompletionMayStartTheNextJob)
{
    RunnerRig rig;
    GatedJob second;
    bool secondDone = false;
    ASSERT_TRUE (rig.runner.runBackgroundOperation ("FIRST", [] (const OperationProgress&) -> vorel::Reported { return juce::Result::ok(); },
                                                    [&] (bool, const juce::String&) {
                                                        rig.delivered = true;
                                                        // Accepted only if the runner has already let go of
                                                        // the first job when it calls the completion;
                                                        // otherwise this request would be refused like any
                                                        // other made during a job.
                                                        EXPECT_TRUE (rig.runner.runBackgroundOperation (
                                                            "SECOND", second.work(), [&] (bool ok, const juce::String&) { secondDone = ok; },
                                                            false, nullptr));
                                                    },
                                                    false, nullptr));
    rig.tickUntilDelivered();
    ASSERT_TRUE (rig.delivered);
    EXPECT_TRUE (rig.runner.isRunning());
    EXPECT_EQ (rig.runner.getTitle(), "SECOND");
    second.release();
    // `tickUntilDelivered` would return at once here because `delivered` is already true from the
    // first job, so the second gets its own loop, limited to 1000 turns or 4000 ms of fake time.
    for (int i = 0; i < 1000 && ! secondDone; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        rig.runner.tick (rig.clock.now);
        rig.clock.now += 4.0;
    }
    EXPECT_TRUE (secondDone);
}

TEST (JobRunner, CancelSetsOnlyAJobsOwnFlagAndShutdownWaitsWithoutCompleting)
{
    RunnerRig rig;
    rig.runner.cancelBackgroundOperation(); // idle: nothing
    GatedJob job;
    ASSERT_TRUE (rig.runner.runBackgroundOperation ("AUTO TRIM", job.work(), rig.completion(), false, nullptr));
    rig.runner.cancelBackgroundOperation();
    EXPECT_FALSE (rig.runner.isCancelRequested()) << "a job without a flag cannot be cancelled";
    job.release();
    rig.tickUntilDelivered();

    auto flag = std::make_shared<std::atomic<bool>> (false);
    std::atomic<bool> sawCancel { false };
    // Cleared after the first job's delivery, so that the last check speaks for the second job
    // alone.
    rig.delivered = false;
    ASSERT_TRUE (rig.runner.runBackgroundOperation ("EXPORTING PACKAGE", [flag, &sawCancel] (const OperationProgress&) -> vorel::Reported {
        // Nothing in the test sets this flag, so the job can end only if `shutDown` does.
        // `sawCancel` being true right after that call shows that it also waited for the job.
        while (! flag->load())
            juce::Thread::sleep (1);
        sawCancel = true;
        return vorel::failure ({});
    }, rig.completion(), true, flag));
    rig.runner.shutDown();
    EXPECT_TRUE (sawCancel.load());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (rig.delivered) << "the completion of a job cut off by the editor's end never runs";
}

TEST (ProcessingOverlay, PanelsHeadingsAndStatusLines)
{
    using O = ProcessingOverlayComponent;
    O::Inputs job;
    job.jobTitle = "SAVING PROJECT";
    // Both panel sizes share the centre (350, 286.5): 178 + 344 / 2 and 239.5 + 94 / 2 here, 148 +
    // 404 / 2 and 220.5 + 132 / 2 for sampling below.
    EXPECT_EQ (O::panelBounds (job), juce::Rectangle<float> (178.0f, 239.5f, 344.0f, 94.0f));
    EXPECT_FALSE (O::hasActionBox (job));
    EXPECT_EQ (O::heading (job), "PROCESSING AUDIO");
    EXPECT_EQ (O::statusLine (job), "SAVING PROJECT");

    job.jobHasCancelFlag = true;
    EXPECT_EQ (O::panelBounds (job).getHeight(), 132.0f);
    EXPECT_EQ (O::actionBoxBounds (job), juce::Rectangle<float> (396.0f, 326.5f, 110.0f, 16.0f));
    EXPECT_EQ (O::actionCaption (job), "CANCEL");
    job.jobCancelRequested = true;
    EXPECT_EQ (O::statusLine (job), "CANCELLING EXPORT") << "whatever the job";

    O::Inputs sampling;
    sampling.samplingActive = true;
    sampling.sampling.running = true;
    // A total of 0 is shown as 1, giving "0 / 1" in the status line.
    sampling.sampling.totalTriggers = 0;
    sampling.sampling.triggerIndex = 0;
    sampling.sampling.velocity = 64;
    sampling.sampling.intervalMs = 600;
    // Exactly halfway between two tenths, which pins the rounding: -71.25 is shown as -71.3, away
    // from zero.
    sampling.sampling.leadNoiseFloorDb = -71.25f;
    sampling.sampling.measuredLengthMs = 820;
    EXPECT_EQ (O::panelBounds (sampling), juce::Rectangle<float> (148.0f, 220.5f, 404.0f, 132.0f));
    EXPECT_EQ (O::heading (sampling), "VIRTUAL INSTRUMENT SAMPLING");
    EXPECT_EQ (O::statusLine (sampling), "REALTIME   SAMPLING 0 / 1   VEL 64   RR 1");
    EXPECT_EQ (O::detailLine (sampling), "RETRIGGER 600 ms   NF -71.3 dBFS   TAIL 820 ms");
    // The inputs pile up from here on. Earlier flags stay set, so each new expectation also shows
    // which state wins: warming up over the hit counter, silent outputs over warming up, an error
    // over silent outputs.
    sampling.sampling.offlineRender = true;
    sampling.sampling.preRunActive = true;
    EXPECT_EQ (O::statusLine (sampling), "OFFLINE   WARMING UP   HIT 0 / 1");
    EXPECT_EQ (O::detailLine (sampling), "ANALYSING ONSET / TAIL / NOISE FLOOR");

    sampling.sampling.silentSlotMask = 2;
    sampling.sampling.silentSlotsText = "SL2 Aux";
    EXPECT_EQ (O::statusLine (sampling), "OUTPUT CHECK FAILED: SL2 Aux");
    EXPECT_EQ (O::detailLine (sampling), "NO SIGNAL: SL2 Aux   /   CHECK OR ENABLE THIS OUTPUT IN THE INSTRUMENT");
    EXPECT_EQ (O::actionCaption (sampling), "BACK TO SETUP");
    sampling.sampling.errorText = "The instrument stopped producing render blocks";
    EXPECT_EQ (O::statusLine (sampling), "OFFLINE RENDER FAILED") << "an error outranks silent outputs";
    EXPECT_EQ (O::detailLine (sampling), "The instrument stopped producing render blocks");

    sampling.batchActive = true;
    sampling.batchKeys = { 36, 38, 42 };
    // Counted from zero: index 1 reads as "2 / 3" in the heading and picks key 38 for the status
    // prefix.
    sampling.batchIndex = 1;
    EXPECT_EQ (O::heading (sampling), "BATCH SAMPLING   2 / 3");
    EXPECT_EQ (O::statusLine (sampling), "MIDI 38   /   OFFLINE RENDER FAILED");
    // The batch's caption wins over "BACK TO SETUP", although the silent output is still set.
    EXPECT_EQ (O::actionCaption (sampling), "PAUSE");
    sampling.batchIndex = 5;
    EXPECT_EQ (O::statusLine (sampling), "OFFLINE RENDER FAILED") << "an index outside the keys drops the prefix";
    EXPECT_EQ (O::heading (sampling), "BATCH SAMPLING   6 / 3");

    // Percentages round to the nearest whole number: 0.4 drops to 0 and 99.5 goes up to 100.
    EXPECT_EQ (O::percentText (0.004f), "0%");
    EXPECT_EQ (O::percentText (0.995f), "100%");
}
