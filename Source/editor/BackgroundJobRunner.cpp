#include "editor/BackgroundJobRunner.h"

#include "editor/EditorServices.h"

#include <cmath>
#include <exception>

namespace vorel::ui
{
struct BackgroundJobRunner::ResultMessage : public juce::MessageManager::MessageBase
{
    ResultMessage (juce::WeakReference<BackgroundJobRunner> r, bool ok, juce::String text)
        : runner (std::move (r)), succeeded (ok), message (std::move (text)) {}

    void messageCallback() override
    {
        if (auto* r = runner.get())
            r->markOperationFinished (succeeded, message);
    }

    juce::WeakReference<BackgroundJobRunner> runner;
    bool succeeded;
    juce::String message;
};

BackgroundJobRunner::BackgroundJobRunner() = default;

BackgroundJobRunner::~BackgroundJobRunner() { shutDown(); }

bool BackgroundJobRunner::runBackgroundOperation (const juce::String& title, OperationWork work, OperationCompletion completion,
                                                  bool keepCaptureArmed, std::shared_ptr<std::atomic<bool>> cancelFlag)
{
    if (operationRunning)
        return false;
    if (operationFuture.valid())
        operationFuture.wait();

    if (hooks.prepare)
        hooks.prepare (keepCaptureArmed);

    operationCancelFlag = std::move (cancelFlag);
    operationRunning = true;
    operationFinished = false;
    operationSucceeded = false;
    operationMessage = {};
    operationCompletion = std::move (completion);
    operationProgress.store (0.0f);
    operationDisplayedProgress = 0.0f;
    operationStartMs = nowMs();
    {
        const std::lock_guard<std::mutex> lock (operationTitleLock);
        operationTitle = title;
    }
    if (hooks.showOverlay)
        hooks.showOverlay (true);

    // The weak reference is made here: its shared state must not be created on the job thread.
    operationFuture = std::async (std::launch::async, [this, self = juce::WeakReference<BackgroundJobRunner> (this),
                                                       w = std::move (work)]() mutable { runOperationTask (std::move (w), std::move (self)); });
    return true;
}

void BackgroundJobRunner::runOperationTask (OperationWork work, juce::WeakReference<BackgroundJobRunner> self)
{
    juce::String message;
    bool succeeded = false;
    const OperationProgress progress = [this] (float fraction, const juce::String& text) { reportOperationProgress (fraction, text); };
    try
    {
        succeeded = work != nullptr && work (progress, message);
    }
    catch (const std::exception& e)
    {
        succeeded = false;
        message = "Processing failed: " + juce::String (e.what());
    }
    catch (...)
    {
        succeeded = false;
        message = "Processing failed";
    }
    reportOperationProgress (1.0f, succeeded ? "COMPLETE" : "PROCESSING FAILED");
    (new ResultMessage (std::move (self), succeeded, message))->post();
}

void BackgroundJobRunner::reportOperationProgress (float fraction, const juce::String& text)
{
    const float clamped = std::isnan (fraction) ? 0.0f : juce::jlimit (0.0f, 1.0f, fraction);
    float previous = operationProgress.load();
    while (clamped > previous && ! operationProgress.compare_exchange_weak (previous, clamped))
    {
    }
    if (text.isNotEmpty())
    {
        const std::lock_guard<std::mutex> lock (operationTitleLock);
        operationTitle = text;
    }
}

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
    operationRunning = false;
    operationCancelFlag = nullptr;
    operationFinished = false;
    if (hooks.showOverlay)
        hooks.showOverlay (false);
    if (operationFuture.valid())
        operationFuture.wait();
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
    operationCancelFlag->exchange (true);
    if (hooks.repaintOverlay)
        hooks.repaintOverlay();
}

void BackgroundJobRunner::shutDown()
{
    if (operationCancelFlag != nullptr)
        operationCancelFlag->store (true);
    if (operationFuture.valid())
        operationFuture.wait();
    operationCompletion = nullptr;
}

juce::String BackgroundJobRunner::getTitle() const
{
    const std::lock_guard<std::mutex> lock (operationTitleLock);
    return operationTitle;
}
} // namespace vorel::ui
