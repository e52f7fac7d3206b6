#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vorel
{
// The one runner of long work. User jobs (import, re-processing, trim, save, open, export, offline
// render, key detection) run one at a time on the job thread with progress and cancel; their
// completion runs on the message thread. Take commits run on a lane of their own, so that a take
// never waits behind a user job.
class Jobs
{
public:
    // (fraction 0..1, upper-case text); callable from the job's thread.
    using ProgressReporter = std::function<void (float, const juce::String&)>;
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;
    using Work = std::function<juce::Result (const ProgressReporter&, const CancelFlag&)>;
    using Completion = std::function<void (const juce::Result&)>;

    Jobs();
    // As shutdown().
    ~Jobs();

    // Cancels a running job, waits for it and ends both lanes; nothing runs afterwards (a later
    // start is refused). For the owner's teardown, before what the jobs use goes away.
    void shutdown();

    // Starts a user job. Refused while another runs ("A job is already running"): the request is
    // dropped and nothing else happens. `cancel` is shared with the caller when given; otherwise
    // the job gets a flag of its own. An exception that escapes `work` becomes the failure
    // "Processing failed: " followed by its text. `onDone` runs on the message thread.
    juce::Result start (const juce::String& title, Work work, Completion onDone = {}, CancelFlag cancel = {});

    // True from start until the completion has run on the message thread.
    bool isBusy() const noexcept { return busy.load(); }
    float getProgress() const noexcept { return progressFraction.load(); }
    juce::String getProgressText() const;
    juce::String getTitle() const;

    // Asks the running job to stop (sets its cancel flag).
    void cancel();
    // Waits until the running job's work has ended (its completion may still be queued for the
    // message thread); false when the time ran out. For teardown.
    bool waitUntilIdle (int timeoutMs = -1);

    //==============================================================================
    // The take-commit lane: `drain` runs on the lane's thread after each ring of the doorbell and
    // handles everything queued. Set once, before the first ring.
    void setTakeCommitHandler (std::function<void()> drain);
    // Wakes the lane. Lock-free and allocation-free: the audio thread rings it.
    void ringTakeCommitDoorbell() noexcept;
    // Rings the doorbell and waits until a pass of the handler that started after the ring ended.
    void waitForTakeCommits();
    bool isTakeCommitThread() const noexcept { return std::this_thread::get_id() == laneThreadId.load(); }

private:
    struct Shared;
    std::shared_ptr<Shared> shared; // the message-thread completions hold it too

    std::atomic<bool> busy { false };
    std::atomic<float> progressFraction { 0.0f };

    std::mutex jobMutex; // guards the fields below and the job queue
    std::condition_variable jobWake, jobEnded;
    Work pendingWork;
    Completion pendingCompletion;
    CancelFlag runningCancel;
    bool workRunning = false, quitting = false;
    std::thread jobThread;
    void runJobs();
    void deliver (juce::Result result, Completion completion);

    std::function<void()> takeCommitDrain;
    std::atomic<juce::uint32> doorbell { 0 };
    std::atomic<bool> laneQuitting { false };
    std::mutex laneMutex;
    std::condition_variable laneDone;
    juce::uint32 laneCompleted = 0;
    std::thread laneThread;
    std::atomic<std::thread::id> laneThreadId {};
    void runTakeCommitLane();

    JUCE_DECLARE_NON_COPYABLE (Jobs)
};
} // namespace vorel
