#pragma once

#include "editor/EditorServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace vorel::test
{
// The editor's clock and input state as a test sets them.
struct FakeClock : ui::Clock
{
    double nowMs() const override { return now; }
    double now = 50000.0;
};

struct FakeInput : ui::InputState
{
    bool isKeyDown (int keyCode) const override { return keysDown.count (keyCode) != 0; }
    bool isLeftMouseButtonDown() const override { return mouseDown; }
    std::set<int> keysDown;
    bool mouseDown = false;
};

// The editor's file choosers, answered when the test says so.
struct FakeChoosers : ui::FileChoosers
{
    void choose (const Request& request, Result done) override
    {
        requests.push_back (request);
        pending = std::move (done);
    }
    bool isOpen() const { return pending != nullptr; }
    // Answers the open chooser (an empty list cancels it); answering when none is open is the test's fault.
    void answer (const juce::Array<juce::File>& files)
    {
        EXPECT_TRUE (isOpen()) << "no file chooser is open";
        auto done = std::move (pending);
        pending = nullptr;
        if (done)
            done (files);
    }
    void cancel() { answer ({}); }

    std::vector<Request> requests;
    Result pending;
};

// Holds a background job's thread at the first step whose text starts with `prefix`, until the test
// releases it (or the object goes).
struct HeldJobStep : ui::JobSteps
{
    explicit HeldJobStep (juce::String stepPrefix) : prefix (std::move (stepPrefix)) {}
    // Lets a held job go and waits until it has left reached().
    ~HeldJobStep() override
    {
        std::unique_lock<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
        changed.wait (lock, [this] { return ! holding; });
    }

    void reached (const juce::String& text) override
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (passed || ! text.startsWith (prefix))
            return;
        heldAt = text;
        holding = true;
        changed.notify_all();
        changed.wait (lock, [this] { return released; });
        passed = true;
        holding = false;
        changed.notify_all();
    }
    // True once the job is held; false only when it never got there (a minute, a stuck test's way out).
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::minutes (1), [this] { return heldAt.isNotEmpty(); });
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
    }
    juce::String getHeldText()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return heldAt;
    }

private:
    const juce::String prefix;
    std::mutex mutex;
    std::condition_variable changed;
    juce::String heldAt;
    bool released = false, passed = false, holding = false;
};
} // namespace vorel::test
