#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
class Button;
}

namespace vorel::test
{
// Runs the message loop until the condition holds or the time runs out; returns the condition.
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 5000);
void pumpMessages (int durationMs);
// A click as the user makes it: the button's click is delivered through the message loop.
void clickAndDeliver (juce::Button& button);
} // namespace vorel::test
