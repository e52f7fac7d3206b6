#pragma once

#include "editor/EditorServices.h"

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
    void answer (const juce::Array<juce::File>& files)
    {
        auto done = std::move (pending);
        pending = nullptr;
        if (done)
            done (files);
    }
    void cancel() { answer ({}); }

    std::vector<Request> requests;
    Result pending;
};
} // namespace vorel::test
