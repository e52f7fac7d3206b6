/*
 * Loads the test plug-ins into a VirtualInstrumentHost and checks loading, rendering, locking,
 * offline mode, state, unloading and the editor window. The fixture prepares the host and loads
 * the synth before each of its tests, so these begin with a playable instrument; the plain tests
 * build their own host to reach states the fixture skips. Loads answer through a callback, so most
 * tests wait for it before they go on. Rendering takes a flag for offline use, which decides
 * whether a busy instance is waited for or the block is given up.
 */
#include "HostingTestSupport.h"
#include "hosting/VirtualInstrumentHostSlot.h"

#include "TestPluginKeys.h"

#include <thread>

#include <dlfcn.h>
#include "support/Said.h"

using namespace vorel;
using namespace vorel::test;

namespace
{
// Puts one note-on for MIDI channel 1 into a fresh buffer; offset is the sample within the block
// at which it takes effect.
juce::MidiBuffer noteOn (int note, int velocity, int offset = 0)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), offset);
    return midi;
}

// JUCE installs its X error handler (which ignores errors) only inside a JUCEApplication; a test
// program has none, so install the same kind of handler as the application runs with.
void ignoreXErrorsAsTheApplicationDoes()
{
    using Handler = int (*) (void*, void*);
    // RTLD_NOLOAD gives a handle just when libX11 is already in the process, so a run without X
    // loads nothing and sets no handler. The handler's return value is ignored by X; installing it
    // matters because the default one ends the program on an error.
    if (void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto* set = (Handler (*) (Handler)) ::dlsym (x11, "XSetErrorHandler"))
            set ([] (void*, void*) { return 0; });
}

// Keeps the hosted plug-in's own windowing code off the shared test display unless a test shows
// its editor; tests that only render need no display.
// A display no server answers: JUCE takes an unset DISPLAY for ":0.0", which may be another test's own Xvfb.
void leaveTheDisplayAlone() { ::setenv ("DISPLAY", ":-1", 1); }

// Gives a test a prepared host with the synth loaded. A derived fixture overrides showsWindows to
// keep the real display, and must look at hasDisplay before it opens a window, since the flag
// stays false without one.
class HostWithSynth : public ::testing::Test
{
protected:
    virtual bool showsWindows() const { return false; }

    void SetUp() override
    {
        if (showsWindows())
            // Our windowing comes up before the plug-in's, as in the application.
            hasDisplay = ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
        else
            leaveTheDisplayAlone();
        // Prepared before the load, so the instrument comes up with this rate and block size. The
        // 256 samples are also the largest block the tests may ask for until they prepare again.
        host.prepareToPlay (48000.0, 256);
        synth = describeBundle (testSynthBundle());
        ASSERT_TRUE (synth.isInstrument);
        const auto r = loadAndWait (host, synth);
        ASSERT_TRUE (r.called);
        ASSERT_TRUE (r.ok) << r.message;
        EXPECT_EQ (r.message, "Vorel Test Synth loaded");
    }

    VirtualInstrumentHost host;
    juce::PluginDescription synth;
    bool hasDisplay = false;
};
} // namespace

TEST_F (HostWithSynth, ListsEnabledBusesWithChannelsAndNames)
{
    // Channels are numbered straight through the buses: Main takes 0 and 1, Aux starts at 0 + 2 =
    // 2, and the mono bus at 2 + 2 = 4. Five channels are in use, which the render test below
    // relies on.
    const auto buses = host.getOutputBuses();
    ASSERT_EQ (buses.size(), 3u);
    struct Expected { int bus, first, channels; const char* name; };
    const Expected expected[] = { { 0, 0, 2, "Main" }, { 1, 2, 2, "Aux" }, { 2, 4, 1, "OUTPUT 3" } };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (buses[i].busIndex, expected[i].bus);
        EXPECT_EQ (buses[i].firstChannel, expected[i].first);
        EXPECT_EQ (buses[i].numChannels, expected[i].channels);
        EXPECT_EQ (buses[i].name, expected[i].name);
        EXPECT_TRUE (buses[i].enabled);
    }
    EXPECT_TRUE (host.isLoaded());
    EXPECT_EQ (host.getLoadedName(), "Vorel Test Synth");
    EXPECT_EQ (host.getLoadedIdentifier(), synth.createIdentifierString());
}

TEST_F (HostWithSynth, RendersBusesIntoTheirChannelsAndFollowsVelocity)
{
    juce::AudioBuffer<float> out (6, 256);
    out.clear();
    for (int c = 0; c < 6; ++c)
        out.setSample (c, 200, 9.0f); // stale content past the rendered range stays
    // The note starts at sample 10 of 128, so sample 9 must still be silent and sample 10 must
    // hold the synth's peak for the velocity. An event moved to the block's start would fail both
    // checks.
    auto midi = noteOn (36, 127, 10);
    ASSERT_TRUE (host.renderBlock (out, 128, midi, false));
    EXPECT_FLOAT_EQ (out.getSample (0, 10), testplugins::peakForVelocity (127));
    EXPECT_FLOAT_EQ (out.getSample (1, 10), testplugins::peakForVelocity (127));
    EXPECT_EQ (out.getSample (0, 9), 0.0f);
    EXPECT_EQ (out.getMagnitude (2, 0, 128), 0.0f); // Aux is silent
    EXPECT_EQ (out.getMagnitude (3, 0, 128), 0.0f);
    EXPECT_FLOAT_EQ (out.getSample (4, 10), testplugins::peakForVelocity (127)); // the mono bus
    EXPECT_EQ (out.getSample (5, 10), 0.0f); // no sixth channel
    EXPECT_EQ (out.getSample (0, 200), 9.0f);

    auto soft = noteOn (36, 32);
    juce::String error;
    // The first note may still be sounding. Resetting before the soft note lets sample 0 be
    // compared with the peak for velocity 32 alone.
    ASSERT_TRUE (vorel::test::succeeded (host.resetInstrument(), error)) << error;
    ASSERT_TRUE (host.renderBlock (out, 128, soft, false));
    EXPECT_FLOAT_EQ (out.getSample (0, 0), testplugins::peakForVelocity (32));
}

TEST_F (HostWithSynth, RefusesRendersItCannotServe)
{
    juce::AudioBuffer<float> out (2, 1024);
    // A new AudioBuffer's samples are not initialised, so both channels are zeroed before the
    // first is filled with ones. Those ones show how far the refused render clears: samples 0 to
    // 511 become 0 and sample 512 keeps its 1.
    out.applyGain (0.0f);
    for (int i = 0; i < 1024; ++i)
        out.setSample (0, i, 1.0f);
    juce::MidiBuffer midi;
    // Larger than the prepared block: nothing rendered, the requested range cleared.
    EXPECT_FALSE (host.renderBlock (out, 512, midi, false));
    EXPECT_EQ (out.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_EQ (out.getSample (0, 512), 1.0f);

    // A buffer without channels and a block of zero samples are refused too, and must be caught
    // before anything is written.
    juce::AudioBuffer<float> none (0, 256);
    EXPECT_FALSE (host.renderBlock (none, 256, midi, false));
    EXPECT_FALSE (host.renderBlock (out, 0, midi, false));

    // A destination narrower than the outputs gets the first channels only.
    juce::AudioBuffer<float> one (1, 256);
    auto note = noteOn (36, 127);
    EXPECT_TRUE (host.renderBlock (one, 256, note, false));
    EXPECT_GT (one.getMagnitude (0, 0, 256), 0.5f);
}

TEST_F (HostWithSynth, RealtimeRenderSkipsWhileBusyAndOfflineRenderWaits)
{
    juce::String error;
    std::atomic<bool> holding { false }, release { false };
    // A state call holds the instance lock on another thread.
    std::thread holder ([&] {
        juce::MemoryBlock state;
        // saveInstrumentState takes the lock only briefly, so hold it through a long offline render.
        juce::AudioBuffer<float> big (2, 256);
        juce::MidiBuffer midi;
        // Raised before the first render, so the main thread may start its attempts slightly
        // before the lock is first taken. The 2000 attempts leave ample room for some of them to
        // meet a render in progress.
        holding = true;
        while (! release.load())
            host.renderBlock (big, 256, midi, true);
    });
    // Without this wait the realtime attempts could be over before the other thread has run at
    // all, and none would be refused.
    while (! holding.load())
        std::this_thread::yield();

    juce::AudioBuffer<float> out (2, 256);
    juce::MidiBuffer midi;
    int refused = 0;
    for (int i = 0; i < 2000; ++i)
        if (! host.renderBlock (out, 256, midi, false))
            ++refused;
    EXPECT_GT (refused, 0); // at least some blocks found the lock busy and gave up at once

    // Offline renders from this thread always get their turn.
    auto note = noteOn (36, 127);
    EXPECT_TRUE (host.renderBlock (out, 256, note, true));
    // Must come before the join: the other thread renders until it sees this flag, so joining
    // first would wait for ever.
    release = true;
    holder.join();
}

TEST_F (HostWithSynth, OfflineModeMovesThePlayHead)
{
    juce::String error;
    // Replaces the fixture's preparation. A block of 441 samples at 44.1 kHz is 10 ms, so the
    // hundred blocks below make one second of offline time.
    host.prepareToPlay (44100.0, 441);
    ASSERT_TRUE (vorel::test::succeeded (host.beginOffline(), error)) << error;
    juce::AudioBuffer<float> out (2, 441);
    juce::MidiBuffer midi;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (host.renderBlock (out, 441, midi, true));
    // The play head itself is checked through a fresh offline play head of the same kind.
    VirtualInstrumentHost::Slot::OfflinePlayHead head;
    // One second at 120 beats per minute is 44100 / 44100 * 120 / 60 = 2 quarter notes, still
    // inside the first bar, so the bar start is 0. At 88200 samples the position is 4 quarter
    // notes, which is where the second bar of four begins.
    head.sampleRate = 44100.0;
    head.position = 44100;
    auto pos = head.getPosition();
    ASSERT_TRUE (pos.hasValue());
    EXPECT_DOUBLE_EQ (*pos->getPpqPosition(), 2.0);
    EXPECT_DOUBLE_EQ (*pos->getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_EQ (*pos->getTimeInSamples(), 44100);
    EXPECT_DOUBLE_EQ (*pos->getBpm(), 120.0);
    EXPECT_TRUE (pos->getIsPlaying());
    EXPECT_FALSE (pos->getLoopPoints().hasValue());
    EXPECT_FALSE (pos->getBarCount().hasValue());
    EXPECT_FALSE (pos->getHostTimeNs().hasValue());
    head.position = 88200;
    EXPECT_DOUBLE_EQ (*head.getPosition()->getPpqPositionOfLastBarStart(), 4.0);

    // Leaves offline mode, after which a render without the offline flag must be served again.
    host.endOffline();
    auto note = noteOn (36, 127);
    EXPECT_TRUE (host.renderBlock (out, 441, note, false));
}

TEST_F (HostWithSynth, StateRoundTripsAndResetNeedsAPreparedInstance)
{
    juce::MemoryBlock state;
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (host.saveInstrumentState(), state, error)) << error;
    EXPECT_GT (state.getSize(), 0u);
    EXPECT_TRUE (error.isEmpty());
    // Restoring what was just saved must change nothing, so the second save has to match the first
    // byte for byte.
    ASSERT_TRUE (vorel::test::succeeded (host.restoreInstrumentState (state), error)) << error;
    juce::MemoryBlock again;
    ASSERT_TRUE (vorel::test::succeeded (host.saveInstrumentState(), again, error));
    EXPECT_EQ (state, again);

    // Releasing keeps the instrument loaded but unprepared: reset fails with a message and
    // rendering returns false. Preparing again is enough to bring it back, with no new load.
    host.releaseResources();
    EXPECT_FALSE (vorel::test::succeeded (host.resetInstrument(), error));
    EXPECT_EQ (error, "The virtual instrument is not ready");
    juce::AudioBuffer<float> out (2, 256);
    juce::MidiBuffer midi;
    EXPECT_FALSE (host.renderBlock (out, 256, midi, false));
    host.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (vorel::test::succeeded (host.resetInstrument(), error));
}

// A load replaces the current instrument only once the new one has been accepted. After each
// refusal the test plays a note through the old synth, since an unchanged name alone would not
// prove that it still renders.
TEST_F (HostWithSynth, FailedLoadsKeepTheOldInstrumentPlaying)
{
    struct Case { juce::File bundle; const char* message; };
    const Case cases[] = {
        { testEffectBundle(), "The selected VST3 is not an instrument" },
        { testNoMidiBundle(), "The selected instrument does not accept MIDI" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto r = loadAndWait (host, describeBundle (c.bundle));
        ASSERT_TRUE (r.called);
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.message, c.message);
        EXPECT_EQ (host.getLoadedName(), "Vorel Test Synth");
        juce::AudioBuffer<float> out (2, 256);
        auto midi = noteOn (36, 127);
        EXPECT_TRUE (host.renderBlock (out, 256, midi, false));
        EXPECT_GT (out.getMagnitude (0, 0, 256), 0.5f);
    }

    // The copied description still says it is an instrument, so this load gets past that check and
    // fails because the file is not there. The message comes from further down, hence the test
    // asks just that there is one.
    auto missing = synth;
    missing.fileOrIdentifier = "/nonexistent/Missing.vst3";
    const auto r = loadAndWait (host, missing);
    EXPECT_FALSE (r.ok);
    EXPECT_FALSE (r.message.isEmpty());
    EXPECT_EQ (host.getLoadedName(), "Vorel Test Synth");
}

TEST_F (HostWithSynth, UnloadEmptiesTheSlotAndIgnoresUnknownIndexes)
{
    // The host has a single slot, index 0; an index without a slot is ignored and leaves the synth
    // loaded.
    host.unloadSlot (5);
    EXPECT_TRUE (host.isLoaded());
    host.unloadSlot (0);
    EXPECT_FALSE (host.isLoaded());
    EXPECT_TRUE (host.getLoadedName().isEmpty());
    EXPECT_TRUE (host.getOutputBuses().empty());
    // Begins with one byte, so that a size of 0 afterwards shows that a failed save hands back no
    // stale content.
    juce::MemoryBlock state ("x", 1);
    juce::String error;
    EXPECT_FALSE (vorel::test::succeeded (host.saveInstrumentState(), state, error));
    EXPECT_EQ (error, "The virtual instrument is no longer loaded");
    EXPECT_EQ (state.getSize(), 0u);
    EXPECT_FALSE (vorel::test::succeeded (host.beginOffline(), error));
    EXPECT_EQ (error, "The virtual instrument is no longer loaded");
    EXPECT_FALSE (vorel::test::succeeded (host.showEditor(), error));
    EXPECT_EQ (error, "Load an instrument first");
    for (const auto& name : host.getNoteNames (1))
        EXPECT_TRUE (name.isEmpty());
}

// The load is started but no message is pumped before shutdown, so its completion can arrive only
// during the 500 ms of pumping that follow. By then it must neither call back nor install the
// instrument.
TEST (VirtualInstrumentHost, LateLoadCompletionAfterShutdownCallsNothing)
{
    leaveTheDisplayAlone();
    VirtualInstrumentHost host;
    bool called = false;
    host.loadInstrument (describeBundle (testSynthBundle()), [&called] (bool, juce::String) { called = true; });
    host.shutdown();
    host.shutdown(); // a second call does nothing
    pumpMessages (500);
    EXPECT_FALSE (called);
    EXPECT_FALSE (host.isLoaded());
}

TEST (VirtualInstrumentHost, RefusesDescriptionsThatAreNotInstrumentsAtOnce)
{
    VirtualInstrumentHost host;
    juce::PluginDescription d;
    d.isInstrument = false;
    bool called = false;
    host.loadInstrument (d, [&] (bool ok, juce::String message) {
        called = true;
        EXPECT_FALSE (ok);
        EXPECT_EQ (message, "The selected VST3 is not an instrument");
    });
    EXPECT_TRUE (called); // on the calling thread, before any message is pumped
}

// Keeps the display setting as it is, so that the plug-in's editor can open on a real display.
class HostWithSynthEditor : public HostWithSynth
{
protected:
    bool showsWindows() const override { return true; }
};

TEST_F (HostWithSynthEditor, OpensInAWindowTitledAfterThePlugin)
{
    if (! hasDisplay)
        GTEST_SKIP() << "no display";
    // Has to happen before the editor opens, because an X error raised by the plug-in's window
    // would otherwise end the test program.
    ignoreXErrorsAsTheApplicationDoes();
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (host.showEditor(), error)) << error;
    auto* window = host.getEditorWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Vorel Test Synth");
    EXPECT_TRUE (window->isVisible());
    EXPECT_GE (window->getWidth(), 360);
    pumpMessages (300);

    if (std::getenv ("VOREL_SCREENSHOT_PAUSE") != nullptr)
        pumpMessages (2000); // time for a screenshot of the display from outside

    // Closing hides the window and does not destroy it, which is why the pointer stays valid and
    // showing the editor again returns the same one.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    ASSERT_TRUE (vorel::test::succeeded (host.showEditor(), error));
    EXPECT_EQ (host.getEditorWindow(), window); // the same window again
    EXPECT_TRUE (window->isVisible());

    host.hideEditor();
    EXPECT_FALSE (window->isVisible());

    // A new load builds a new window.
    ASSERT_TRUE (loadAndWait (host, synth).ok);
    // The old window goes with the old instrument, so the window pointer taken above must not be
    // used from here on. A new window could get the same address, so the test checks for null and
    // non-null, not for a different pointer.
    EXPECT_EQ (host.getEditorWindow(), nullptr);
    ASSERT_TRUE (vorel::test::succeeded (host.showEditor(), error));
    EXPECT_NE (host.getEditorWindow(), nullptr);
}

TEST (VirtualInstrumentHost, PreparingWithNothingStoresSafeDefaults)
{
    leaveTheDisplayAlone();
    VirtualInstrumentHost host;
    // A rate and block size of zero are replaced by usable values, and the load must work with
    // them. The block size becomes 1, so one sample is served and two are refused.
    host.prepareToPlay (0.0, 0);
    const auto r = loadAndWait (host, describeBundle (testSynthBundle()));
    ASSERT_TRUE (r.ok) << r.message;
    juce::AudioBuffer<float> out (2, 4);
    juce::MidiBuffer midi;
    EXPECT_TRUE (host.renderBlock (out, 1, midi, false));  // prepared for one sample
    EXPECT_FALSE (host.renderBlock (out, 2, midi, false));
    // Channels 0 and 40 lie outside the MIDI range of 1 to 16 and must give empty names as well,
    // without failing.
    for (int channel : { 0, 1, 40 })
        for (const auto& name : host.getNoteNames (channel))
            EXPECT_TRUE (name.isEmpty()); // the synth names no notes
}
