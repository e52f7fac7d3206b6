#pragma once

#include <juce_events/juce_events.h>

// The shared pool of two worker threads ("Pool") that runs the web-service requests.
namespace vorel::support
{
class Workers : public juce::DeletedAtShutdown
{
public:
    // Creates the pool on the first call (message thread only) and returns it. Jobs go in with
    // juce::ThreadPool::addJob and hand their results back with juce::MessageManager::callAsync.
    static juce::ThreadPool& getInstance();

    // Deletes the pool now, as shutdown does: queued jobs are dropped, running jobs are asked to
    // stop (a request cancels its transfer) and waited for; no thread is killed.
    static void deleteInstance();

    ~Workers() override;

private:
    Workers();
    void stopPoolThreads();

    juce::ThreadPool pool { 2, 0, juce::Thread::Priority::normal };

    JUCE_DECLARE_NON_COPYABLE (Workers)
};
} // namespace vorel::support
