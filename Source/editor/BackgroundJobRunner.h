#pragma once

#include "jobs/Jobs.h"
#include "support/Outcome.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The editor's front of the one background job, on the session's job runner (vorel::Jobs): it starts the work,
// keeps the reported progress (which only rises) and title for the processing overlay, smooths the drawn
// progress and delivers the result to the completion on the message thread once the bar has visibly reached
// its end.
namespace vorel::ui
{
class JobSteps;
using OperationProgress = std::function<void (float fraction, const juce::String& text)>;
// The work's outcome carries the text the completion shows, on success too (a Result converts to one).
using OperationWork = std::function<Reported (const OperationProgress& progress)>;
using OperationCompletion = std::function<void (bool succeeded, const juce::String& message)>;

class BackgroundJobRunner
{
public:
    // What the editor does around a job.
    struct Hooks
    {
        std::function<void (bool keepCaptureArmed)> prepare; // stop auditions, disarm unless kept, close edits
        std::function<void (bool visible)> showOverlay;
        std::function<void()> repaintOverlay;
    };

    explicit BackgroundJobRunner (Jobs& runner);
    ~BackgroundJobRunner();

    void setHooks (Hooks h) { hooks = std::move (h); }

    // Starts a job; false (and nothing started, shown or called) while another job runs, ours or the engine's.
    // The overlay's status line reads cancellingText once the job's cancel flag is set.
    bool runBackgroundOperation (const juce::String& title, OperationWork work, OperationCompletion completion,
                                 bool keepCaptureArmed, std::shared_ptr<std::atomic<bool>> cancelFlag,
                                 const juce::String& cancellingText = defaultCancellingText);
    // The per-tick step of the editor timer: glides the drawn progress and finishes a job whose bar has
    // reached its end, at least 320 ms after its start.
    void tick (double nowMs);
    // Sets the running job's cancel flag; nothing without one.
    void cancelBackgroundOperation();
    // Delivers a finished job's result; nothing unless a job has finished.
    void finishBackgroundOperation();
    // Before the editor goes: cancel, then wait for the work (its completion is never called).
    void shutDown();
    // Holds the runner busy, with the overlay showing the title, for work that reports back by itself (an
    // instrument's restore); other jobs are refused until releaseBusy.
    void holdBusy (const juce::String& title);
    void releaseBusy();

    bool isRunning() const noexcept { return operationRunning; }
    // Another job of the runner (one the engine started) is busy.
    bool isRunnerBusy() const noexcept { return jobs.isBusy(); }
    juce::String getRunnerTitle() const { return jobs.getTitle(); }
    bool isFinished() const noexcept { return operationFinished; }
    bool hasCancelFlag() const noexcept { return operationCancelFlag != nullptr; }
    bool isCancelRequested() const noexcept { return operationCancelFlag != nullptr && operationCancelFlag->load(); }
    juce::String getTitle() const;
    const juce::String& getCancellingText() const noexcept { return cancellingText; }
    static inline const juce::String defaultCancellingText { "CANCELLING EXPORT" };
    float getReportedProgress() const noexcept { return operationProgress.load(); }
    float operationDisplayedProgress = 0.0f; // also driven by virtual sampling

    static constexpr double minimumShowMs = 320.0;

private:
    void reportOperationProgress (float fraction, const juce::String& text);
    void markOperationFinished (bool succeeded, const juce::String& message);
    Reported runOperationTask (const OperationWork& work, JobSteps& steps);

    Jobs& jobs;
    Hooks hooks;
    std::shared_ptr<std::atomic<bool>> operationCancelFlag;
    std::atomic<float> operationProgress { 0.0f };
    mutable std::mutex operationTitleLock;
    juce::String operationTitle { "PREPARING" };
    juce::String cancellingText { defaultCancellingText };
    OperationCompletion operationCompletion;
    juce::String operationMessage;
    double operationStartMs = 0.0;
    bool operationRunning = false;
    bool operationFinished = false;
    bool operationSucceeded = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BackgroundJobRunner)
};
} // namespace vorel::ui
