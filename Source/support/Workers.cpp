#include "support/Workers.h"

#include "support/WebService.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vorel::support
{
namespace
{
Workers* instance = nullptr;
}

Workers::Workers()
{
    // The service addresses come from the settings file, read here on the message thread.
    loadWebServiceSettings();
}

Workers::~Workers()
{
    if (instance == this)
        instance = nullptr;
    // Running requests notice the stop request and cancel their transfer; wait for them rather
    // than letting the pool kill a thread in the middle of one.
    if (! pool.removeAllJobs (true, 5000))
        pool.removeAllJobs (true, -1);
    stopPoolThreads();
}

void Workers::stopPoolThreads()
{
    // juce::ThreadPool's destructor gives each idle thread 500 ms to leave and then kills it, which
    // aborts the process (JUCE's thread entry swallows the cancellation). A loaded machine can take
    // that long to wake a thread, so each thread ends itself here, and is waited for without a limit.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<juce::Thread*> ended;
    const auto threads = (size_t) pool.getNumThreads();
    for (size_t i = 0; i < threads; ++i)
        pool.addJob ([&]
        {
            auto* thread = juce::Thread::getCurrentThread();
            thread->signalThreadShouldExit(); // leaves its loop after this job: one such job per thread
            const std::lock_guard<std::mutex> lock (mutex);
            ended.push_back (thread);
            cv.notify_all();
        });
    std::unique_lock<std::mutex> lock (mutex);
    cv.wait (lock, [&] { return ended.size() == threads; });
    lock.unlock();
    for (auto* thread : ended)
        thread->waitForThreadToExit (-1);
}

juce::ThreadPool& Workers::getInstance()
{
    if (instance == nullptr)
        instance = new Workers();
    return instance->pool;
}

void Workers::deleteInstance()
{
    delete instance;
}
} // namespace vorel::support
