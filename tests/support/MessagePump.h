#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace vorel::test
{
// Runs the message loop until the condition holds or the time runs out; returns the condition.
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 5000);
void pumpMessages (int durationMs);
} // namespace vorel::test
