#pragma once

// Looking at windows in tests: where screenshots are kept, writing one, and waiting for what a window shows.
#include "support/TestEnvironment.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace vorel::test
{
// Screenshots are kept here for looking at (VOREL_SCREENSHOT_DIR moves them).
inline juce::File screenshotFolder()
{
    const auto env = juce::SystemStats::getEnvironmentVariable ("VOREL_SCREENSHOT_DIR", {});
    auto folder = env.isNotEmpty() ? juce::File (env) : testRoot().getChildFile ("screenshots");
    folder.createDirectory();
    return folder;
}

inline void savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Polls every 50 ms until the condition holds; false when the time ran out first.
inline bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (50);
    }
    return true;
}
} // namespace vorel::test
