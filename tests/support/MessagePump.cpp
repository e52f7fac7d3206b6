/*
 * Runs JUCE's message loop for a test, either for a set time or in short slices until a condition
 * holds.
 */
#include "support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorel::test
{
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        // The condition is read once more after the deadline, since the last slice may have made
        // it true.
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpMessages (int durationMs)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (durationMs);
}

void clickAndDeliver (juce::Button& button)
{
    button.triggerClick();
    pumpMessages (30);
}
} // namespace vorel::test
