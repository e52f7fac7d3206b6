#pragma once

// An editor in the test's own process on a prepared processor, with the clock and the key and mouse-button
// state under the test's control, and matrices filled with cells whose overviews look like drum hits.
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "hosting/VirtualInstrumentHost.h"
#include "processor/status_test_access.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <set>

namespace vorel::test
{
struct FakeClock : vorel::ui::Clock
{
    double nowMs() const override { return now; }
    double now = 50000.0;
};

struct FakeInput : vorel::ui::InputState
{
    bool isKeyDown (int keyCode) const override { return keysDown.count (keyCode) != 0; }
    bool isLeftMouseButtonDown() const override { return mouseDown; }
    std::set<int> keysDown;
    bool mouseDown = false;
};

// A cell holding `slots` mono slots whose peak is leadDb - 2 dB per slot and whose overview is a decaying
// burst (differently shaped per position).
inline CellRecord drumCell (int slots, float leadDb, int position, int samples = 4800)
{
    CellRecord cell;
    cell.slotChannelStarts.fill (-1);
    cell.audio.setSize (juce::jmax (1, slots), samples);
    cell.audio.clear();
    NoiseSource noise ((std::uint32_t) (17 + position));
    for (int s = 0; s < slots; ++s)
    {
        const auto i = (size_t) s;
        const float peak = std::pow (10.0f, (leadDb - 2.0f * (float) s) / 20.0f);
        cell.slotChannelStarts[i] = s;
        cell.slotChannelCounts[i] = 1;
        cell.slotPeaks[i] = peak;
        cell.slotRms[i] = 0.3f * peak;
        const double decay = 40.0 + 3.0 * (position % 17) + 9.0 * s;
        for (int k = 0; k < kOverviewPoints; ++k)
        {
            const float envelope = peak * (float) std::exp (-(double) k / decay);
            cell.slotWaveformMaximum[i][(size_t) k] = envelope * (0.55f + 0.45f * std::abs (noise.next()));
            cell.slotWaveformMinimum[i][(size_t) k] = -envelope * (0.55f + 0.45f * std::abs (noise.next()));
        }
        for (int n = 0; n < samples; ++n)
            cell.audio.setSample (s, n, peak * (float) std::exp (-(double) n / 600.0) * noise.next());
    }
    cell.peak = cell.slotPeaks[0];
    cell.rms = cell.slotRms[0];
    cell.sampleRate = 48000.0;
    return cell;
}

// Sets the matrix size and fills every position, quietest column first.
inline void fillDrumMatrix (VorelAudioProcessor& p, int columns, int rows, int slots)
{
    p.setMatrixSize (columns, rows);
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            ModelsTestAccess::addCell (p, drumCell (slots, -40.0f + 36.0f * (float) c / (float) juce::jmax (1, columns - 1) + 0.3f * (float) r,
                                                    matrixPosition (c, r)));
}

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
        harness.processor().waitForVirtualInstrumentTask();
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
    vorel::ui::ScopedEditorServices services { { &clock, &input, nullptr, nullptr } };
    ProcessorHarness harness;
    std::unique_ptr<VorelAudioProcessorEditor> editor;
};

// Where screenshots of tests are kept for looking at (VOREL_SCREENSHOT_DIR moves them).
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
} // namespace vorel::test
