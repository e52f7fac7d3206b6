/*
 * Saves and restores the instrument part of a project through a processor that has no instrument
 * loaded. Both tests count the completion callbacks and check the message right after the restore
 * call, so completion has to happen once and before that call returns.
 */
#include "processor/VorelAudioProcessor.h"
#include "project/InstrumentState.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace vorel::project;

TEST (InstrumentState, WithoutAnInstrument)
{
    vorel::test::ProcessorHarness harness (48000.0, 512, 2);
    auto& p = harness.session();

    const auto element = saveInstrumentState (p);
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getTagName(), "INSTRUMENT");
    EXPECT_EQ (element->getNumAttributes(), 0);
    EXPECT_EQ (element->getNumChildElements(), 0);

    int calls = 0;
    // Starts as a non-empty text, so the later check proves that the callback itself delivered the
    // empty message.
    juce::String message = "unset";
    restoreInstrumentState (p, *element, [&] (const juce::String& m) { ++calls; message = m; });
    EXPECT_EQ (calls, 1) << "nothing to load completes at once";
    EXPECT_EQ (message, "");
}

TEST (InstrumentState, UnknownInstrumentKeepsTheRecordedAudio)
{
    vorel::test::ProcessorHarness harness (48000.0, 512, 2);
    juce::XmlElement element ("INSTRUMENT");
    element.setAttribute ("identifier", "VST3-Nowhere-1234-5678");
    element.setAttribute ("name", "Nowhere Drums");
    element.setAttribute ("state", "99999999999999.AAAA"); // a count that must not be allocated
    juce::PluginDescription description;
    description.name = "Nowhere Drums";
    description.pluginFormatName = "VST3";
    description.uniqueId = 0;
    // The parent element takes ownership of the child, hence the release() from the unique
    // pointer.
    element.addChildElement (description.createXml().release());

    juce::String message;
    int calls = 0;
    // The lambda writes to locals by reference, so it must not run after this test has ended.
    restoreInstrumentState (harness.session(), element, [&] (const juce::String& m) { ++calls; message = m; });
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (message, "Instrument unavailable: Nowhere Drums. Recorded audio is available; instrument state is "
                        "retained in the project.");
}
