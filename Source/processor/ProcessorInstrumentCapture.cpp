// The hosted instrument on the audio thread: its render clock, the capture of its outputs into
// takes at each sampling note-on, and the pre-run that measures it before sampling.
#include "processor/VorelAudioProcessor.h"

#include <cmath>
#include <thread>

namespace
{
constexpr float audibleLevel = 0.0000316228f; // -90 dBFS
constexpr float silentPeak = 0.00001f;        // -100 dBFS

int nearestSamples (double seconds, double rate) noexcept { return (int) std::nearbyint (seconds * rate); }
} // namespace

void VorelAudioProcessor::prepareInstrumentClock (double rate) { instrumentClock.setSampleRate (rate); }

// Advances the clock by one block. captureInstrumentBlock and trackInstrumentRenderBlock then
// match the reported events to the rendered audio by sample offset.
VorelAudioProcessor::InstrumentClockReport VorelAudioProcessor::renderInstrumentClock (int numSamples, juce::MidiBuffer& out)
{
    InstrumentClockReport report;
    // The next note waits while the take before it records, and while no take of the pool is free.
    const bool ready = ! capturing && (takeSlot >= 0 || takePool.hasFreeSlot());
    report.clock = instrumentClock.processBlock (numSamples, ready, out);
    report.allNotesOff = report.clock.allNotesOffSent;
    report.runEnded = report.clock.finished;
    report.preRunFinished = report.clock.preRunFinished;
    return report;
}

// Feeds one rendered block into the take being recorded, or into the pre-roll and level history
// between takes. Without a routed slot it returns before touching them.
void VorelAudioProcessor::captureInstrumentBlock (juce::AudioBuffer<float>& buffer, int numSamples,
                                                  const InstrumentClockReport& report)
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    if (buffer.getNumChannels() == 0 || n == 0)
        return;
    const auto routing = buildInstrumentCaptureRouting();
    const int total = routing.totalChannels;
    if (total <= 0)
        return;
    captureChannelCount = total;

    // Which instrument channel feeds each capture channel.
    std::array<int, kMaxCaptureChannels> source;
    // A capture channel left at -1 records silence, so the channel layout stays the same even if
    // the buffer has fewer channels than the route expects.
    source.fill (-1);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (! routing.isCaptured (slot))
            continue;
        const int first = slotInstrumentChannel[(size_t) slot].load (std::memory_order_relaxed);
        if (first < 0)
            continue;
        for (int j = 0; j < routing.slotChannelCounts[(size_t) slot]; ++j)
            if (first + j < buffer.getNumChannels())
                source[(size_t) (routing.slotChannelStarts[(size_t) slot] + j)] = first + j;
    }

    const double rate = captureSampleRate.load (std::memory_order_relaxed);
    // The onset search begins 5 ms before the earliest onset the pre-run measured. At 48000 Hz an
    // onset of 720 samples gives preRollSamples + 480, and one of 100 gives preRollSamples itself.
    const int searchStart = preRollSamples + juce::jmax (0, instrumentOnsetSamples.load() - nearestSamples (0.005, rate));
    const int lead = routing.leadSlot;
    std::array<float, kNumSlots> blockSlotLevels {};
    float blockFrameMax = 0.0f;
    std::array<float, kMaxCaptureChannels> frame {};
    int nextEvent = 0;

    for (int s = 0; s < n; ++s)
    {
        frame.fill (0.0f);
        for (int c = 0; c < total; ++c)
            if (source[(size_t) c] >= 0)
                frame[(size_t) c] = buffer.getSample (source[(size_t) c], s);
        std::array<float, kNumSlots> slotLevels {};
        const float frameLevel = measureCaptureFrame (routing, frame, slotLevels, blockSlotLevels);
        blockFrameMax = juce::jmax (blockFrameMax, frameLevel);
        const float leadLevel = (lead >= 0 && lead < kNumSlots) ? slotLevels[(size_t) lead] : 0.0f;

        bool noteOn = false;
        // Walks the events once alongside the samples, which relies on their offsets being in
        // ascending order. Test notes are consumed too but do not start a take.
        for (; nextEvent < report.clock.eventCount && report.clock.events[nextEvent].sampleOffset <= s; ++nextEvent)
            if (report.clock.events[nextEvent].sampleOffset == s && ! report.clock.events[nextEvent].testNote)
                noteOn = true;
        // Comes before the sample is stored, so that the note-on's own sample can go into the new
        // take instead of the pre-roll.
        if (noteOn && instrumentSamplingActive.load (std::memory_order_relaxed) && ! capturing)
            startTake (searchStart, &routing);

        if (capturing)
            appendTakeSample (frame.data(), total, leadLevel, frameLevel);
        else
        {
            writePreRoll (frame.data(), total);
            updateLevelHistory (leadLevel, lead, false);
        }
    }

    // Block maxima are gathered first, so the shared meters are raised once per block rather than
    // once per sample.
    raiseMeter (overallPeak, blockFrameMax);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        raiseMeter (slotPeaks[(size_t) slot], blockSlotLevels[(size_t) slot]);
        raiseMeter (slotHeldPeaks[(size_t) slot], blockSlotLevels[(size_t) slot]);
        raiseMeter (overlaySlotPeaks[(size_t) slot], blockSlotLevels[(size_t) slot]);
    }
}

//==============================================================================
void VorelAudioProcessor::resetPreRunMeasurement() noexcept
{
    preRunNoteActive = false;
    preRunFinishPending = false;
    preRunNoteSample = 0;
    preRunFirstAudible = -1;
    preRunLastAudible = -1;
    // maxTakeSamples means that no note has been heard yet; finishInstrumentPreRun turns it into
    // an onset of 0.
    preRunEarliestStart = maxTakeSamples;
    preRunLongestNote = 0;
    // Starting values for a running minimum and maximum. A minimum still at 1 later counts as not
    // measured.
    preRunMinRms.fill (1.0f);
    preRunMaxPeak.fill (0.0f);
}

// Adds the note's figures to the run's totals if it was heard. First and last audible samples of
// 480 and 48479 give a length of 48000. Calling it again without a new note changes nothing.
void VorelAudioProcessor::closePreRunNote() noexcept
{
    if (preRunNoteActive && preRunFirstAudible >= 0 && preRunLastAudible >= preRunFirstAudible)
    {
        preRunEarliestStart = juce::jmin (preRunEarliestStart, preRunFirstAudible);
        preRunLongestNote = juce::jmax (preRunLongestNote, preRunLastAudible - preRunFirstAudible + 1);
    }
    preRunNoteActive = false;
}

// Measures a pre-run block in two passes: block levels per slot for noise and silence, then sample
// by sample for the onset and length of the current note.
void VorelAudioProcessor::trackInstrumentRenderBlock (juce::AudioBuffer<float>& buffer, int numSamples,
                                                      const InstrumentClockReport& report)
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    const auto routing = buildInstrumentCaptureRouting();
    if (routing.totalChannels <= 0)
        return;

    struct Span
    {
        int first = -1, count = 0;
    };
    std::array<Span, kNumSlots> spans {};
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (! routing.isCaptured (slot))
            continue;
        const int first = slotInstrumentChannel[(size_t) slot].load (std::memory_order_relaxed);
        const int count = juce::jmin (routing.slotChannelCounts[(size_t) slot], buffer.getNumChannels() - first);
        if (first < 0 || count <= 0)
            continue;
        spans[(size_t) slot] = { first, count };
        float rms = 0.0f, peak = 0.0f;
        for (int c = first; c < first + count && n > 0; ++c)
        {
            rms = juce::jmax (rms, buffer.getRMSLevel (c, 0, n));
            peak = juce::jmax (peak, buffer.getMagnitude (c, 0, n));
        }
        // Blocks before the first pre-run note are left out, so the silence ahead of it does not
        // pull the noise figure down.
        if (preRunNoteActive)
            preRunMinRms[(size_t) slot] = juce::jmin (preRunMinRms[(size_t) slot], rms);
        preRunMaxPeak[(size_t) slot] = juce::jmax (preRunMaxPeak[(size_t) slot], peak);
    }

    int nextEvent = 0;
    for (int s = 0; s < n; ++s)
    {
        // A new pre-run note closes the one before it, so a note's measurement runs up to the next
        // note-on and includes its release tail.
        for (; nextEvent < report.clock.eventCount && report.clock.events[nextEvent].sampleOffset <= s; ++nextEvent)
            if (report.clock.events[nextEvent].preRun)
            {
                closePreRunNote();
                preRunNoteActive = true;
                preRunNoteSample = 0;
                preRunFirstAudible = -1;
                preRunLastAudible = -1;
            }
        if (! preRunNoteActive)
            continue;
        float level = 0.0f;
        for (const auto& span : spans)
            for (int c = span.first; c < span.first + span.count; ++c)
                level = juce::jmax (level, std::abs (buffer.getSample (c, s)));
        // The last audible position moves with each sample at or above the limit, so quiet gaps
        // inside a note count towards its length.
        if (level >= audibleLevel)
        {
            if (preRunFirstAudible < 0)
                preRunFirstAudible = preRunNoteSample;
            preRunLastAudible = preRunNoteSample;
        }
        ++preRunNoteSample;
    }

    if (report.preRunFinished)
    {
        closePreRunNote();
        // The audio thread never waits for the clock's lock: a busy lock finishes the pre-run in
        // the next block instead.
        const bool audioThread = captureStateOwner.load() == std::this_thread::get_id();
        preRunFinishPending = ! finishInstrumentPreRun (! audioThread);
    }
}

// Turns the measurements into the settings of the real run. It returns false only when it may not
// wait and a lock is busy; nothing has been published by then, so the caller can simply try again.
bool VorelAudioProcessor::finishInstrumentPreRun (bool mayWait)
{
    vorel::MidiSamplingSettings settings;
    if (mayWait)
    {
        const juce::SpinLock::ScopedLockType g (renderSettingsLock);
        settings = renderSettings;
    }
    else
    {
        const juce::SpinLock::ScopedTryLockType g (renderSettingsLock);
        if (! g.isLocked())
            return false;
        settings = renderSettings;
    }

    const double rate = juce::jmax (captureSampleRate.load(), 1.0);
    const int lengthMs = (int) std::nearbyint ((double) preRunLongestNote * 1000.0 / rate);
    // Leaves 100 ms after the longest note. With a requested 1000 ms and a longest note of 2000 ms
    // the spacing is 2100.
    const int spacing = juce::jmax (settings.triggerIntervalMs, lengthMs + 100);
    // The 10 second cap applies unless the note length needs more room. For a spacing of 2100, a
    // note length of 1500 keeps 2100, while 3000 raises the interval to 3010.
    const int interval = spacing >= settings.noteLengthMs + 10 ? juce::jmin (spacing, 10000) : settings.noteLengthMs + 10;
    settings.triggerIntervalMs = interval;

    const auto routing = buildInstrumentCaptureRouting();
    int silent = 0, audible = 0;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (! routing.isCaptured (slot))
            continue;
        // Only captured slots are judged, so an unused slot cannot hold up the run.
        if (preRunMaxPeak[(size_t) slot] < silentPeak)
            silent |= 1 << slot;
        else
            audible |= 1 << slot;
    }
    // Sampling starts only if no captured slot stayed silent. The clock is started before the
    // results are stored, because a failed try must leave them untouched for the next attempt.
    if (silent == 0)
    {
        if (mayWait)
            instrumentClock.startSampling (settings);
        else if (! instrumentClock.tryStartSampling (settings))
            return false;
    }

    instrumentOnsetSamples.store (preRunEarliestStart < maxTakeSamples ? preRunEarliestStart : 0);
    instrumentLongestNoteSamples.store (preRunLongestNote);
    instrumentSpacingMs.store (interval);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const float rms = preRunMinRms[(size_t) slot];
        // The gain is kept between 0.000001 and 0.1. A measured 0.5 is stored as 0.1, and the
        // untouched starting value of 1 falls back to 0.000001.
        instrumentNoiseGain[(size_t) slot].store (rms >= 0.000001f && rms < 1.0f ? juce::jmin (rms, 0.1f) : 0.000001f);
    }
    instrumentSilentMask.store (silent);
    instrumentAudibleMask.store (audible);
    instrumentPreRunActive.store (false);

    // A silent slot ends the run here, and its bit in instrumentSilentMask lets
    // getVirtualSamplingStatus name it. The result is still true because the pre-run itself is
    // complete and must not be repeated.
    if (silent != 0)
    {
        instrumentSamplingActive.store (false);
        armed.store (false);
        punchMode.store (0);
        captureMode.store (0);
        return true;
    }
    instrumentSamplingActive.store (true);
    armed.store (true);
    return true;
}
