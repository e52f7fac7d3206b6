#pragma once

#include "editor/EditorServices.h"

#include <set>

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
} // namespace vorel::test
