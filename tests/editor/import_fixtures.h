#pragma once

// What the import tests share: generated stems, hand-made analyses and the editor in the test's process.
#include "analysis/ImportRecords.h"
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/ImportAnalysisComponent.h"
#include "hosting/VirtualInstrumentHost.h"
#include "support/FakeEditorServices.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace vorel::test
{
// One kit recorded by three microphones (a mono kick microphone that leads, a stereo overhead pair and a mono
// room microphone a little later): five levels of four hits each, and a ghost note after the third level.
// The analysis takes the ghost note for a hit (21 hits, 3 x 7); without it the hits fit 5 x 4.
inline constexpr int importGhostNote = 12;

inline StemSession importTestSession()
{
    StemSession session;
    session.sampleRate = 48000.0;
    session.hits = groupedHits (5, 4, session.sampleRate, -30.0f, 6.0f);
    // The stray hit: a ghost note in the pause after the third level.
    DrumHit stray = session.hits[11];
    stray.start += (int) (0.6 * session.sampleRate);
    stray.peak = juce::Decibels::decibelsToGain (-33.0f);
    stray.seed = 97;
    session.hits.insert (session.hits.begin() + 12, stray);
    session.lengthSeconds = sessionLengthFor (session.hits, session.sampleRate);
    return session;
}

inline std::vector<StemSpec> importTestMicrophones (const juce::String& extension)
{
    StemSpec kick, overhead, room;
    kick.name = "Kick In";
    overhead.name = "Overheads";
    overhead.channels = 2;
    overhead.gain = 0.5f;
    overhead.delaySamples = 96;
    overhead.noiseSeed = 200;
    room.name = "Room";
    room.gain = 0.3f;
    room.delaySamples = 480;
    room.noiseSeed = 300;
    for (auto* spec : { &kick, &overhead, &room })
        spec->extension = extension;
    return { kick, overhead, room };
}

inline juce::Array<juce::File> writeImportTestStems (const juce::File& folder, const juce::String& extension)
{
    return writeStems (folder, importTestSession(), importTestMicrophones (extension));
}

// An analysis made by hand: `count` hits 0.5 s apart from 0.25 s, filed column by column into
// layers x rows cells (hits beyond the cells are extras), a lead overview of 2000 points per second.
inline OfflineImportAnalysis handMadeAnalysis (int layers, int rows, int count, const juce::File& lead = {})
{
    OfflineImportAnalysis a;
    a.sourceFiles.add (lead == juce::File() ? juce::File ("/nonexistent/Kick In.wav") : lead);
    a.leadFileIndex = 0;
    a.velocityColumns = layers;
    a.roundRobinRows = rows;
    a.layoutConfidence = 0.8f;
    a.sampleRate = 48000.0;
    const double duration = 0.25 + 0.5 * count + 0.5;
    for (int k = 0; k < count; ++k)
    {
        ImportHit h;
        h.timeSeconds = 0.25 + 0.5 * k;
        h.sourceSample = (int64_t) std::llround (h.timeSeconds * a.sampleRate);
        h.velocityColumn = k < layers * rows ? k / rows : 0;
        h.roundRobinRow = k < layers * rows ? k % rows : 0;
        h.included = k < layers * rows;
        h.automaticExtra = ! h.included;
        h.peakDb = h.linkedPeakDb = -30.0f + 6.0f * (float) h.velocityColumn;
        h.dynamicsDb = h.peakDb - 3.0f;
        h.impactScore = 40.0f;
        a.hits.push_back (h);
    }
    StemOverview overview;
    overview.name = "Kick In.wav";
    overview.durationSeconds = duration;
    overview.valid = true;
    const int n = (int) std::lround (2000.0 * duration);
    overview.minima.assign ((size_t) n, 0.0f);
    overview.maxima.assign ((size_t) n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / 2000.0;
        const double since = std::fmod (t + 0.25, 0.5);
        const float v = (float) std::exp (-since * 20.0);
        overview.minima[(size_t) i] = -v;
        overview.maxima[(size_t) i] = v;
    }
    a.stemOverviews.push_back (overview);
    a.updateNormalizationGains();
    return a;
}

// The editor in the test's own process (its timer stopped), with a review opened through it.
struct ReviewRig
{
    ReviewRig()
    {
        vorel::VirtualInstrumentHost::setScanWorkerExecutable (applicationBinary());
        editor = std::make_unique<VorelAudioProcessorEditor> (harness.processor());
        editor->stopTimer();
    }
    ~ReviewRig()
    {
        editor = nullptr;
        harness.processor().getJobs().waitUntilIdle (10000);
        harness.processor().getSession().getInstrumentControl().waitForVirtualInstrumentTask();
    }

    vorel::ui::ImportAnalysisComponent& open (OfflineImportAnalysis analysis)
    {
        editor->onImportAnalysisFinished (true, "ANALYSIS READY", analysis);
        return *editor->getImportReview();
    }
    vorel::ui::ImportAnalysisComponent* review() { return editor->getImportReview(); }

    FakeClock clock;
    vorel::ui::ScopedEditorServices services { { &clock, nullptr, nullptr, nullptr } };
    ProcessorHarness harness { 48000.0, 512, 2 };
    std::unique_ptr<VorelAudioProcessorEditor> editor;
};
} // namespace vorel::test
