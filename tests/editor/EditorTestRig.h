#pragma once

// An editor in the test's own process on a prepared processor, with the clock and the key and mouse-button
// state under the test's control, and matrices filled with cells whose overviews look like drum hits.
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "hosting/VirtualInstrumentHost.h"
#include "DrumCells.h"
#include "support/AppUnderTest.h"
#include "support/FakeEditorServices.h"
#include "support/ProcessorHarness.h"
#include "support/Screenshots.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <set>

namespace vorel::test
{
struct EditorRig
{
    explicit EditorRig (int inputChannels = 2)
        : harness (48000.0, 512, inputChannels)
    {
        vorel::VirtualInstrumentHost::setScanWorkerExecutable (applicationBinary());
        editor = std::make_unique<VorelAudioProcessorEditor> (harness.processor());
        editor->stopTimer(); // the test is the clock
        editor->setVisible (true);
    }
    ~EditorRig()
    {
        editor = nullptr;
        harness.session().getInstrumentControl().waitForVirtualInstrumentTask();
    }

    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            editor->timerCallback();
            clock.now += 4.0;
        }
    }
    void block (int n = 1) { tick (4 * n); }

    // One burst at the given peak on input 1 (slot 1), fed through the processor.
    void hit (float peakDb)
    {
        juce::AudioBuffer<float> burst (2, 4096);
        burst.clear();
        juce::FloatVectorOperations::fill (burst.getWritePointer (0), juce::Decibels::decibelsToGain (peakDb), 256);
        harness.feed (burst);
    }

    // The whole editor as it is drawn now.
    juce::Image draw()
    {
        juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
        return image;
    }

    // A mouse event at a design point (the scale applied), with modifiers and a click count.
    juce::MouseEvent mouseAt (juce::Point<float> design, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
    {
        const auto pixel = design * editor->getScaleFactor();
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        return juce::MouseEvent (source, pixel, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, editor.get(),
                                 editor.get(), juce::Time::getCurrentTime(), pixel, juce::Time::getCurrentTime(), clicks, false);
    }
    void click (juce::Point<float> design, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
    {
        const auto e = mouseAt (design, mods, clicks);
        input.mouseDown = true;
        editor->mouseDown (e);
        input.mouseDown = false;
        editor->mouseUp (e);
    }
    bool key (const juce::KeyPress& k) { return editor->keyPressed (k); }

    FakeClock clock;
    FakeInput input;
    FakeChoosers choosers;
    vorel::ui::ScopedEditorServices services { { &clock, &input, &choosers, nullptr } };
    ProcessorHarness harness;
    std::unique_ptr<VorelAudioProcessorEditor> editor;
};

} // namespace vorel::test
