/*
 * Tests of the shared pool of worker threads, run against a real pool and a local HTTP server in
 * the same process. Jobs are added from the test's thread and report through atomics, which the
 * test polls while pumping messages, so callbacks posted to the message thread can run meanwhile.
 * The pool is a singleton that outlives a test body, so the tests end by deleting it, and those
 * that redirect the API address clear the overrides after that.
 */
#include "support/ScopedEnv.h"
#include "TestHttpServer.h"

#include "support/WebService.h"
#include "support/Workers.h"
#include "support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace vorel::support;
using vorel::test::ScopedEnv;
using vorel::test::TestHttpServer;

namespace
{
// Held through a shared pointer by both the test and its job, so neither can outlive it. The mutex
// guards the name and the response; the two flags can be read without it.
struct JobRecord
{
    std::mutex mutex;
    juce::String threadName;
    ApiResponse response;
    std::atomic<bool> started { false }, finished { false };
};
} // namespace

TEST (Workers, TwoThreadsNamedPoolCreatedOnce)
{
    auto& pool = Workers::getInstance();
    EXPECT_EQ (&pool, &Workers::getInstance());
    EXPECT_EQ (pool.getNumThreads(), 2);

    // Two jobs that wait for each other can only finish when they run at the same time.
    std::atomic<int> arrived { 0 };
    std::atomic<int> done { 0 };
    std::mutex mutex;
    juce::StringArray names;
    for (int i = 0; i < 2; ++i)
        pool.addJob ([&]
        {
            {
                std::lock_guard<std::mutex> lock (mutex);
                names.add (juce::Thread::getCurrentThread()->getThreadName());
            }
            ++arrived;
            // Checking shouldExit lets the pool stop a job whose partner never arrives, instead of
            // spinning forever.
            while (arrived.load() < 2 && ! juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit())
                juce::Thread::sleep (1);
            ++done;
        });
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] { return done.load() == 2; }, 10000));
    // Both entries are equal, so it does not matter which job added its name first.
    EXPECT_EQ (names, juce::StringArray ({ "Pool", "Pool" }));
    Workers::deleteInstance();
}

TEST (Workers, QuittingDuringAnUploadCancelsAndJoinsTheRequest)
{
    ScopedEnv noIsolation ("VOREL_SUPPORT_TEST_DIRECTORY", nullptr);
    TestHttpServer server ([] (const TestHttpServer::Request&) { return TestHttpServer::stall(); });
    ASSERT_TRUE (testOverrides::overrideApiBaseAddress (server.apiBase()));
    // Far longer than the test: only cancelling can end the request.
    testOverrides::overrideTimeoutMs (10 * 60 * 1000);

    auto record = std::make_shared<JobRecord>();
    auto queuedRan = std::make_shared<std::atomic<bool>> (false);
    auto& pool = Workers::getInstance();
    pool.addJob ([record]
    {
        record->started = true;
        // The juce::var made from this pointer shares ownership by reference count, so nothing
        // deletes it by hand.
        auto* obj = new juce::DynamicObject();
        obj->setProperty ("summary", "upload");
        auto r = requestJson (supportRequestsPath, juce::var (obj));
        std::lock_guard<std::mutex> lock (record->mutex);
        record->response = r;
        record->threadName = juce::Thread::getCurrentThread()->getThreadName();
        // Set last, so a true value means the response and the thread name are already stored.
        record->finished = true;
    });
    // Occupy the second thread and queue a third job behind both.
    auto blocker = std::make_shared<std::atomic<bool>> (false);
    auto blockerStarted = std::make_shared<std::atomic<bool>> (false);
    pool.addJob ([blocker, blockerStarted]
    {
        *blockerStarted = true;
        while (! juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit())
            juce::Thread::sleep (1);
        *blocker = true;
    });
    pool.addJob ([queuedRan] { *queuedRan = true; });

    // Both conditions matter: one thread is held by the stalled request and the other by the
    // blocker, so the third job must still be waiting in the queue.
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] { return server.stalledOpen() == 1 && blockerStarted->load(); }, 10000));
    EXPECT_FALSE (record->finished.load());

    // The checks below follow without any further waiting, so this call must return only after
    // both running jobs have ended.
    Workers::deleteInstance();

    // The request ran to its end on its own thread (not killed), cancelled while the server
    // still held the connection open; the queued job never ran.
    EXPECT_TRUE (record->finished.load());
    EXPECT_TRUE (blocker->load());
    EXPECT_FALSE (queuedRan->load());
    EXPECT_EQ (server.stalledOpen(), 1);
    std::lock_guard<std::mutex> lock (record->mutex);
    EXPECT_EQ (record->threadName, "Pool");
    EXPECT_FALSE (record->response.ok);
    EXPECT_EQ (record->response.message, "Delivery could not be confirmed. Your draft is saved; check before retrying.");
    testOverrides::clearOverrides();
}

TEST (Workers, ResultsComeBackOnTheMessageThread)
{
    ScopedEnv noIsolation ("VOREL_SUPPORT_TEST_DIRECTORY", nullptr);
    TestHttpServer server ([] (const TestHttpServer::Request&) { return TestHttpServer::reply (200, "{\"ok\": true}"); });
    ASSERT_TRUE (testOverrides::overrideApiBaseAddress (server.apiBase()));

    auto component = std::make_unique<juce::Component>();
    juce::Component::SafePointer<juce::Component> safe (component.get());
    std::atomic<int> delivered { 0 };
    bool onMessageThread = false;
    Workers::getInstance().addJob ([safe, &delivered, &onMessageThread]
    {
        auto r = requestJson (latestReleasePath, {});
        // The response is captured by value because the job's own copy is gone by the time the
        // callback runs.
        juce::MessageManager::callAsync ([safe, r, &delivered, &onMessageThread]
        {
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            if (safe != nullptr && r.ok)
                safe->setName ("answered");
            // Counted last, so the flag and the component's name are settled once the wait sees 1.
            ++delivered;
        });
    });
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] { return delivered.load() == 1; }, 10000));
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (component->getName(), "answered");
    Workers::deleteInstance();
    testOverrides::clearOverrides();
}
