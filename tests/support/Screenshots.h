#pragma once

// Looking at windows in tests: writing a screenshot and waiting for what a window shows (the folder for
// screenshots is screenshotFolder() of support/AppUnderTest.h).
#include "support/AppUnderTest.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace vorel::test
{
inline void savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Polls every 50 ms until the condition holds; false when the time ran out first.
inline bool waitFor (const std::function<bool()>& condition, int timeoutMs) { return waitUntil (condition, timeoutMs); }
} // namespace vorel::test
