#pragma once

#include "hosting/VirtualInstrumentHost.h"

#include "support/MessagePump.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace vorel::test
{
inline juce::File testSynthBundle() { return juce::File (VOREL_TEST_SYNTH_VST3); }
inline juce::File testEffectBundle() { return juce::File (VOREL_TEST_EFFECT_VST3); }
inline juce::File testNoMidiBundle() { return juce::File (VOREL_TEST_NOMIDI_VST3); }
inline juce::File testAbortBundle() { return juce::File (VOREL_TEST_ABORT_VST3); }
inline juce::File testHangBundle() { return juce::File (VOREL_TEST_HANG_VST3); }

// The description JUCE's VST3 format gives for a bundle (scanned in this process: safe bundles only).
inline juce::PluginDescription describeBundle (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

struct LoadResult
{
    bool called = false;
    bool ok = false;
    juce::String message;
};

// Loads through the host and pumps the message loop until the completion arrives.
inline LoadResult loadAndWait (VirtualInstrumentHost& host, const juce::PluginDescription& description)
{
    auto result = std::make_shared<LoadResult>();
    host.loadInstrument (description, [result] (bool ok, juce::String message) {
        result->called = true;
        result->ok = ok;
        result->message = message;
    });
    pumpMessagesUntil ([result] { return result->called; }, 20000);
    return *result;
}

// Copies the bundles into ~/.vst3 of this test's private HOME; returns the installed paths.
inline juce::StringArray installBundles (const juce::Array<juce::File>& bundles)
{
    const auto folder = juce::File ("~/.vst3");
    folder.createDirectory();
    juce::StringArray installed;
    for (const auto& b : bundles)
    {
        const auto target = folder.getChildFile (b.getFileName());
        EXPECT_TRUE (b.copyDirectoryTo (target)) << b.getFullPathName();
        installed.add (target.getFullPathName());
    }
    return installed;
}
} // namespace vorel::test
