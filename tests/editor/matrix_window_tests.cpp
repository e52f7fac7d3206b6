// The matrix as its user meets it: the real application on a JACK server (dummy backend) on a display of the
// test's own, driven by real X input. LEARN over a quiet floor, arm with the transport, play a 5 x 5
// performance in a scrambled order of levels; the 25 takes fill the matrix in the order they were played.
// Once the matrix is full the pass is in review: the takes lie in the order they were played, column by
// column. Clicking a cell plays that cell's take: what Vorel puts on its outputs is the hit filed there.
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/Screenshots.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vorel::test;

namespace
{
constexpr double rate = JackServer::sampleRate;
constexpr int hitCount = 25;
constexpr double spacingMs = 650.0;

// The hit of a level rank: quietest -28 dB, one dB apart, each a short burst of its own noise.
DrumHit hitOfRank (int rank)
{
    DrumHit h;
    h.peak = juce::Decibels::decibelsToGain (-28.0f + (float) rank);
    h.decayMs = 30.0;
    h.lengthMs = 360.0;
    h.bodyHz = 0.0;
    h.bodyMix = 0.0f;
    h.seed = 101u + (std::uint32_t) rank;
    return h;
}

// The 25 hits of the performance in the order they are played: the i-th has level rank (i x 7) mod 25.
std::vector<DrumHit> performanceHits (double startMs)
{
    std::vector<DrumHit> hits;
    for (int i = 0; i < hitCount; ++i)
    {
        auto h = hitOfRank ((i * 7) % hitCount);
        h.start = (int) std::lround ((startMs + i * spacingMs) * rate / 1000.0);
        hits.push_back (h);
    }
    return hits;
}

// One hit alone from its onset, for comparing with what Vorel plays.
std::vector<float> hitTemplate (DrumHit h)
{
    h.start = 0;
    std::vector<float> samples ((size_t) (rate * 0.2), 0.0f);
    addDrumHit (samples.data(), (int) samples.size(), rate, h);
    return samples;
}

// The best normalised correlation of the template with the recording around its first loud sample.
double matchAtOnset (const juce::AudioBuffer<float>& recording, const std::vector<float>& templ, int& onset)
{
    const float* x = recording.getReadPointer (0);
    const int n = recording.getNumSamples();
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (x[i]));
    onset = -1;
    for (int i = 0; i < n; ++i)
        if (std::abs (x[i]) > 0.25f * peak)
        {
            onset = i;
            break;
        }
    if (onset < 0 || peak <= 0.0f)
        return 0.0;
    const int length = (int) templ.size();
    double best = 0.0;
    for (int lag = -480; lag <= 480; ++lag)
    {
        const int start = onset + lag;
        if (start < 0 || start + length > n)
            continue;
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int k = 0; k < length; ++k)
        {
            xy += (double) x[start + k] * templ[(size_t) k];
            xx += (double) x[start + k] * x[start + k];
            yy += (double) templ[(size_t) k] * templ[(size_t) k];
        }
        if (xx > 0.0 && yy > 0.0)
            best = std::max (best, xy / std::sqrt (xx * yy));
    }
    return best;
}

// Cells whose level text is drawn: light pixels in the middle third of the cell (100 % scale).
bool cellShowsALevel (const juce::Image& window, int column, int row)
{
    const float gap = 527.0f / 532.0f * 4.0f;
    const float w = (527.0f - 4.0f * gap) / 5.0f, h = (463.0f - 4.0f * gap) / 5.0f;
    const float x = 163.0f + (w + gap) * (float) column, y = 76.0f + (h + gap) * (float) row;
    int light = 0;
    const juce::Image::BitmapData data (window, juce::Image::BitmapData::readOnly);
    for (int py = juce::roundToInt (y + h * 0.4f); py < juce::roundToInt (y + h * 0.6f); ++py)
        for (int px = juce::roundToInt (x + w * 0.3f); px < juce::roundToInt (x + w * 0.7f); ++px)
            if (data.getPixelColour (px, py).getBrightness() > 0.55f)
                ++light;
    return light > 12;
}

struct Clicker
{
    const XvfbDisplay& display;
    juce::Rectangle<int> window;

    void click (float designX, float designY) const
    {
        runCommand ({ "env", "DISPLAY=" + display.name(), "xdotool", "mousemove", juce::String (window.getX() + juce::roundToInt (designX)),
                      juce::String (window.getY() + juce::roundToInt (designY)), "click", "1" });
    }
};
} // namespace

TEST (MatrixWindow, LearnArmRecordAFiveByFiveMatrixAndAuditionItsCells)
{
    XvfbDisplay display (1920, 1300);
    JackServer jack (testRoot());
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();

    AppUnderTest app (freshFolder ("home"), display, jack);
    app.setUiSetting ("uiScalePreset", "0");
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow();
    ASSERT_EQ (window.getWidth(), 700) << app.homeFolder().getChildFile ("app.log").loadFileAsString();

    JackTestClient player (jack, "vorelplayer", 1, 2);
    ASSERT_TRUE (player.isOpen());
    ASSERT_TRUE (waitFor ([&] { return player.connectTo ("Vorel"); }, 10000)) << jack.logFile().loadFileAsString();
    juce::Thread::sleep (800);
    const Clicker mouse { display, window };
    const auto folder = screenshotFolder();

    const auto empty = app.grabWindow (folder.getChildFile ("matrix-empty.png"));
    ASSERT_TRUE (empty.isValid());
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
            EXPECT_FALSE (cellShowsALevel (empty, c, r)) << "empty cell " << c << ", " << r;

    // LEARN over 6.5 s of a quiet floor (learning takes 5 s).
    Performance quiet;
    quiet.sampleRate = rate;
    quiet.noiseFloorDb = -72.0f;
    quiet.lengthSamples = (int) (6.5 * rate);
    player.play (render (quiet));
    juce::Thread::sleep (300);
    mouse.click (251 + 217 / 2, 50);
    ASSERT_TRUE (player.waitUntilPlayed (10000));

    // Arm, then play the performance.
    mouse.click (84 + 36, 284 + 14);
    juce::Thread::sleep (400);
    Performance perf;
    perf.sampleRate = rate;
    perf.noiseFloorDb = -72.0f;
    perf.hits = performanceHits (300.0);
    perf.lengthSamples = (int) ((300.0 + hitCount * spacingMs + 1500.0) * rate / 1000.0);
    player.play (render (perf));
    juce::Thread::sleep ((int) (300.0 + 11.4 * spacingMs));
    const auto recording = app.grabWindow (folder.getChildFile ("matrix-recording.png"));
    ASSERT_TRUE (player.waitUntilPlayed (30000));
    juce::Thread::sleep (1200);

    const auto full = app.grabWindow (folder.getChildFile ("matrix-full.png"));
    ASSERT_TRUE (full.isValid());
    int filled = 0;
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
            filled += cellShowsALevel (full, c, r) ? 1 : 0;
    EXPECT_EQ (filled, 25) << "every take has its cell";
    if (recording.isValid())
    {
        int shown = 0;
        for (int c = 0; c < 5; ++c)
            for (int r = 0; r < 5; ++r)
                shown += cellShowsALevel (recording, c, r) ? 1 : 0;
        EXPECT_GT (shown, 5) << "takes appear while the performance plays";
        EXPECT_LT (shown, 25);
    }

    // Each take lies where the placement of a recording pass under review puts it: the k-th take at column
    // k / 5, row k % 5. A click on the cell plays it: the output is that hit and no other, at its level.
    std::vector<std::vector<float>> templates;
    for (int rank = 0; rank < hitCount; ++rank)
        templates.push_back (hitTemplate (hitOfRank (rank)));
    const float gap = 527.0f / 532.0f * 4.0f;
    const float w = (527.0f - 4.0f * gap) / 5.0f, h = (463.0f - 4.0f * gap) / 5.0f;
    const std::pair<int, int> auditioned[] = { { 0, 0 }, { 4, 4 }, { 2, 1 }, { 1, 3 }, { 3, 0 } };
    for (const auto& [column, row] : auditioned)
    {
        SCOPED_TRACE ("cell " + std::to_string (column) + ", " + std::to_string (row));
        player.clearRecording();
        mouse.click (163.0f + (w + gap) * (float) column + w / 2, 76.0f + (h + gap) * (float) row + h / 4);
        juce::Thread::sleep (900);
        const auto out = player.recorded();
        ASSERT_GT (out.getNumSamples(), (int) (0.5 * rate));
        const int expected = ((column * 5 + row) * 7) % hitCount; // the level rank of the hit played k-th
        int onset = -1;
        const double match = matchAtOnset (out, templates[(size_t) expected], onset);
        ASSERT_GE (onset, 0) << "the click played nothing";
        EXPECT_GT (match, 0.9) << "the output is the hit filed here";
        int bestRank = -1;
        double best = 0.0;
        for (int rank = 0; rank < hitCount; ++rank)
        {
            int other = -1;
            if (const double m = matchAtOnset (out, templates[(size_t) rank], other); m > best)
            {
                best = m;
                bestRank = rank;
            }
        }
        EXPECT_EQ (bestRank, expected) << "the hit of level rank " << bestRank << " plays here (" << best << ")";
        const float peak = out.getMagnitude (0, 0, out.getNumSamples());
        const auto& own = templates[(size_t) expected];
        float hitPeak = 0.0f;
        for (auto v : own)
            hitPeak = std::max (hitPeak, std::abs (v));
        // Previews play at the preview voices' gain of 0.85 (-1.4 dB).
        EXPECT_NEAR (juce::Decibels::gainToDecibels (peak), juce::Decibels::gainToDecibels (0.85f * hitPeak), 0.5f)
            << "played at its own level";
        EXPECT_TRUE (std::abs (out.getMagnitude (1, 0, out.getNumSamples()) - peak) < 0.01f) << "both outputs";
    }
    EXPECT_EQ (app.quitWithoutSaving(), 0);
}
