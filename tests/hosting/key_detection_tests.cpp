/*
 * Runs key detection on the test synth and checks which of the 128 keys sound, from which
 * velocity, and that the instrument is left as it was. Detection is started on the application
 * thread and works in the background; the test pumps messages and polls until the snapshot says it
 * is over. Other tests cancel a run, give channels out of range and start it from the wrong thread
 * or without an instrument.
 */
#include "InstrumentTestSupport.h"

#include "TestPluginKeys.h"
#include "support/ProcessorHarness.h"

#include <thread>
#include "support/Said.h"

using namespace vorel;
using namespace vorel::test;

namespace
{
class KeyDetection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::PluginDescription synth;
        ASSERT_NO_FATAL_FAILURE (loadTestSynth (harness.session(), synth));
    }

    // Pumps the message loop, collecting the task as the editor's timer does, until the run is over.
    KeyDetectionSnapshot waitUntilCollected (int timeoutMs = 120000)
    {
        auto& p = harness.session();
        pumpMessagesUntil ([&] {
            p.getInstrumentControl().pollVirtualInstrumentTask();
            return ! p.getInstrumentControl().getKeyDetectionSnapshot().running;
        }, timeoutMs);
        // The outcome of the wait is dropped, so after a timeout the snapshot still says running.
        // A caller that needs a finished run has to check that.
        return p.getInstrumentControl().getKeyDetectionSnapshot();
    }

    ProcessorHarness harness { 48000.0, 512, 2 };
};
} // namespace

TEST_F (KeyDetection, FindsTheSoundingKeysAndTheirLowestVelocitiesAndRestoresTheState)
{
    auto& p = harness.session();
    auto& host = p.getInstrumentControl().getVirtualInstrumentHost();
    juce::MemoryBlock before, after;
    juce::String error;
    // Taken before detection starts, to be compared with the state after it.
    ASSERT_TRUE (vorel::test::succeeded (host.saveInstrumentState(), before, error));

    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startKeyDetection (1), error)) << error;
    EXPECT_TRUE (p.getInstrumentControl().getKeyDetectionSnapshot().running);
    EXPECT_FALSE (p.getInstrumentControl().getVirtualSamplingStatus().offlineRender); // key detection is not the offline render
    // Detection has the instrument to itself while it runs, so auditioning a note is refused.
    EXPECT_FALSE (vorel::test::succeeded (p.getInstrumentControl().auditionInstrumentNote (p.getInstrumentControl().getMidiSamplingSettings()), error));
    EXPECT_EQ (error, "Stop the offline render before auditioning notes");

    const auto result = waitUntilCollected();
    ASSERT_FALSE (result.running);
    EXPECT_TRUE (result.complete) << result.message;
    EXPECT_TRUE (result.message.isEmpty());
    // Progress counts keys, so a full run ends at 128 of 128, with -1 for no current key.
    EXPECT_EQ (result.progress, 128);
    EXPECT_EQ (result.total, 128);
    EXPECT_EQ (result.currentKey, -1);
    EXPECT_EQ (result.audibleCount, (int) std::size (testplugins::soundingKeys));
    for (int key = 0; key < 128; ++key)
    {
        SCOPED_TRACE ("key " + std::to_string (key));
        // A minimum above 127 means that no MIDI velocity makes the key sound: it gets state 1 and
        // a floor of 0. A key with a minimum of 100, say, would get state 2 and a floor of 100.
        const int floor = testplugins::minimumVelocityForKey (key);
        EXPECT_EQ (result.keyStates[(size_t) key], floor <= 127 ? 2 : 1);
        EXPECT_EQ (result.velocityFloors[(size_t) key], floor <= 127 ? floor : 0);
    }

    ASSERT_TRUE (vorel::test::succeeded (host.saveInstrumentState(), after, error));
    EXPECT_EQ (before, after);
    // Back in realtime use: a note plays through the audio callback's render path again.
    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    EXPECT_TRUE (host.renderBlock (out, 512, midi, false));
    EXPECT_GT (out.getMagnitude (0, 0, 512), 0.5f);
}

TEST_F (KeyDetection, CancellingClearsTheResultsAndChannelsAreClamped)
{
    auto& p = harness.session();
    juce::String error;
    // Channels are held to 1 to 16, so 17 becomes 16 here and 0 becomes 1 further down.
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startKeyDetection (17), error)) << error;
    EXPECT_EQ (p.getInstrumentControl().getKeyDetectionSnapshot().channel, 16);
    // Gives the run time to get going, so that the cancel meets work in progress. Keys already
    // tested must be cleared too: state 0 means no result, unlike 1 for a silent key.
    juce::Thread::sleep (50);
    EXPECT_TRUE (p.getInstrumentControl().cancelKeyDetection());
    const auto result = waitUntilCollected();
    EXPECT_FALSE (result.complete);
    EXPECT_TRUE (result.message.isEmpty());
    EXPECT_EQ (result.audibleCount, 0);
    for (int key = 0; key < 128; ++key)
    {
        EXPECT_EQ (result.keyStates[(size_t) key], 0);
        EXPECT_EQ (result.velocityFloors[(size_t) key], 0);
    }
    EXPECT_FALSE (p.getInstrumentControl().cancelKeyDetection()); // nothing runs any more

    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startKeyDetection (0), error)) << error;
    EXPECT_EQ (p.getInstrumentControl().getKeyDetectionSnapshot().channel, 1);
    // Stopping the instrument ends the detection as well; the wait then collects the task before
    // the fixture is torn down.
    p.getInstrumentControl().stopVirtualInstrument();
    waitUntilCollected();
}

TEST_F (KeyDetection, RefusesStartsItCannotServe)
{
    auto& p = harness.session();
    juce::String error;
    bool started = true;
    std::thread other ([&] { started = vorel::test::succeeded (p.getInstrumentControl().startKeyDetection (1), error); });
    // The join comes before started and error are read, so plain variables are enough. As started
    // begins as true, the refusal must really have been returned.
    other.join();
    EXPECT_FALSE (started);
    EXPECT_EQ (error, "Key detection must be started from the application thread");

    // This start comes from the right thread, so the missing instrument is what stops it, and the
    // snapshot must not be left saying running.
    p.getInstrumentControl().unloadInstrument();
    EXPECT_FALSE (vorel::test::succeeded (p.getInstrumentControl().startKeyDetection (1), error));
    EXPECT_EQ (error, "Load a VST3 instrument first");
    EXPECT_FALSE (p.getInstrumentControl().getKeyDetectionSnapshot().running);
}
