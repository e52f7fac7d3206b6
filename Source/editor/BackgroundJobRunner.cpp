/*
 * Runs one piece of work at a time on a job runner and follows it with a progress overlay. The
 * work reports from the job thread into an atomic fraction and a locked title; the other state has
 * no lock and belongs to the message thread. The end of the work is only recorded at first, and
 * tick hands the result to the completion once the drawn bar is nearly full. A hold uses the same
 * busy state without starting a job.
 */
#include "editor/BackgroundJobRunner.h"

#include "editor/EditorServices.h"

#include <cmath>
#include <exception>

namespace vorel::ui
{
BackgroundJobRunner::BackgroundJobRunner (Jobs& runner) : jobs (runner) {}

BackgroundJobRunner::~BackgroundJobRunner() { shutDown(); }

bool BackgroundJobRunner::runBackgroundOperation (const juce::String& title, OperationWork work, OperationCompletion completion,
                                                  bool keepCaptureArmed, std::shared_ptr<std::atomic<bool>> cancelFlag,
                                                  const juce::String& cancelling)
{
    // Both checks are needed: operationRunning stays set after the work has ended until its result
    // is delivered, and during a hold, when the job runner itself may be idle.
    if (operationRunning || jobs.isBusy())
        return false;

    if (hooks.prepare)
        hooks.prepare (keepCaptureArmed);

    operationCancelFlag = std::move (cancelFlag);
    cancellingText = cancelling;
    operationRunning = true;
    operationFinished = false;
    operationSucceeded = false;
    operationMessage = {};
    operationCompletion = std::move (completion);
    // Reports can only raise this value, so it must return to 0 before the work can send its first
    // one; a 1.0 left from an earlier job would show a full bar.
    operationProgress.store (0.0f);
    operationDisplayedProgress = 0.0f;
    operationStartMs = nowMs();
    {
        const std::lock_guard<std::mutex> lock (operationTitleLock);
        operationTitle = title;
    }
    if (hooks.showOverlay)
        hooks.showOverlay (true);

    // The message travels from the job thread to the completion, which the runner delivers on the message
    // thread after the work has ended. The weak reference is made here, on the message thread.
    auto message = std::make_shared<juce::String>();
    auto* steps = editorServices().jobSteps;
    const auto started = jobs.start (
        title,
        [this, message, steps, w = std::move (work)] (const Jobs::ProgressReporter&, const Jobs::CancelFlag&) {
            const auto outcome = runOperationTask (w, *steps);
            *message = outcome.text();
            return outcome.toResult();
        },
        [self = juce::WeakReference<BackgroundJobRunner> (this), message] (const juce::Result& result) {
            if (auto* runner = self.get())
                runner->markOperationFinished (result.wasOk(), *message);
        },
        operationCancelFlag);
    if (started.failed())
    {
        // The runner took another job between the check and the start: nothing was started.
        operationRunning = false;
        operationCompletion = nullptr;
        operationCancelFlag = nullptr;
        if (hooks.showOverlay)
            hooks.showOverlay (false);
        return false;
    }
    return true;
}

Reported BackgroundJobRunner::runOperationTask (const OperationWork& work, JobSteps& steps)
{
    // Starting from a failure means that an empty work function ends as a failed job with no text.
    Reported outcome = failure ({});
    const OperationProgress progress = [this, &steps] (float fraction, const juce::String& text) {
        if (text.isNotEmpty())
            steps.reached (text);
        reportOperationProgress (fraction, text);
    };
    try
    {
        if (work != nullptr)
            outcome = work (progress);
    }
    catch (const std::exception& e)
    {
        outcome = failure ("Processing failed: " + juce::String (e.what()));
    }
    catch (...)
    {
        outcome = failure ("Processing failed");
    }
    // Reported after a failure too: tick waits for the bar to reach its end, so a job that stopped
    // at 0.4 would otherwise never deliver its result.
    reportOperationProgress (1.0f, outcome.wasOk() ? "COMPLETE" : "PROCESSING FAILED");
    return outcome;
}

void BackgroundJobRunner::reportOperationProgress (float fraction, const juce::String& text)
{
    // NaN is replaced first because it would pass through the limit unchanged; as 0 it leaves the
    // stored progress alone.
    const float clamped = std::isnan (fraction) ? 0.0f : juce::jlimit (0.0f, 1.0f, fraction);
    float previous = operationProgress.load();
    // A failed exchange reloads previous, so the test repeats against the newest value. With 0.6
    // stored, a report of 0.4 changes nothing, while 0.7 is stored.
    while (clamped > previous && ! operationProgress.compare_exchange_weak (previous, clamped))
    {
    }
    if (text.isNotEmpty())
    {
        const std::lock_guard<std::mutex> lock (operationTitleLock);
        operationTitle = text;
    }
}

// Only records the result. The overlay stays up and the runner stays busy until tick finds the bar
// at its end.
void BackgroundJobRunner::markOperationFinished (bool succeeded, const juce::String& message)
{
    operationSucceeded = succeeded;
    operationMessage = message;
    operationFinished = true;
    if (hooks.repaintOverlay)
        hooks.repaintOverlay();
}

void BackgroundJobRunner::tick (double now)
{
    if (! operationRunning)
        return;
    const float target = operationProgress.load();
    // Each tick covers a fifth of the remaining distance: towards 1.0 the bar goes 0.2, 0.36,
    // 0.488 and passes 0.995 on the 24th tick. The snap below ends a glide that would otherwise
    // only creep closer.
    operationDisplayedProgress += 0.2f * (target - operationDisplayedProgress);
    if (std::abs (target - operationDisplayedProgress) < 0.002f)
        operationDisplayedProgress = target;
    if (hooks.repaintOverlay)
        hooks.repaintOverlay();
    if (operationFinished && now >= operationStartMs + minimumShowMs && operationDisplayedProgress >= 0.995f)
        finishBackgroundOperation();
}

void BackgroundJobRunner::finishBackgroundOperation()
{
    if (! (operationRunning && operationFinished))
        return;
    // The busy state is cleared and the completion moved out before it is called, so that it can
    // start another job: that job would be refused while operationRunning is set, and it stores
    // its own completion in the member.
    operationRunning = false;
    operationCancelFlag = nullptr;
    operationFinished = false;
    if (hooks.showOverlay)
        hooks.showOverlay (false);
    auto completion = std::move (operationCompletion);
    operationCompletion = nullptr;
    const bool succeeded = operationSucceeded;
    const auto message = operationMessage;
    operationMessage = {};
    operationProgress.store (0.0f);
    operationDisplayedProgress = 0.0f;
    if (completion)
        completion (succeeded, message);
}

void BackgroundJobRunner::cancelBackgroundOperation()
{
    if (! operationRunning || operationCancelFlag == nullptr)
        return;
    // This only asks: the job stays running, and its result is still delivered, until the work
    // returns by itself.
    operationCancelFlag->exchange (true);
    if (hooks.repaintOverlay)
        hooks.repaintOverlay();
}

void BackgroundJobRunner::shutDown()
{
    if (! operationRunning)
        return;
    if (operationCancelFlag != nullptr)
        operationCancelFlag->store (true);
    // The work reports into this object: it must have ended before the object goes. Its completion,
    // still queued for the message thread, finds the object gone and does nothing.
    jobs.waitUntilIdle();
    operationCompletion = nullptr;
    operationRunning = false;
}

void BackgroundJobRunner::holdBusy (const juce::String& title)
{
    // operationFinished stays false during a hold, so tick keeps repainting the overlay but never
    // ends it; releaseBusy has to.
    operationRunning = true;
    operationFinished = false;
    operationCompletion = nullptr;
    operationCancelFlag = nullptr;
    operationProgress.store (0.0f);
    operationDisplayedProgress = 0.0f;
    {
        const std::lock_guard<std::mutex> lock (operationTitleLock);
        operationTitle = title;
    }
    if (hooks.showOverlay)
        hooks.showOverlay (true);
}

void BackgroundJobRunner::releaseBusy()
{
    // A stored completion marks a real job, whose busy state must last until its result is
    // delivered, so a stray release leaves it alone.
    if (! operationRunning || operationCompletion != nullptr)
        return;
    operationRunning = false;
    operationFinished = false;
    if (hooks.showOverlay)
        hooks.showOverlay (false);
}

juce::String BackgroundJobRunner::getTitle() const
{
    const std::lock_guard<std::mutex> lock (operationTitleLock);
    return operationTitle;
}
} // namespace vorel::ui
