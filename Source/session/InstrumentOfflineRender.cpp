// Offline render of the hosted instrument: on the background task the routed outputs are bounced,
// faster than real time, to one 24-bit WAV file per slot following the sampling schedule, then
// the bounces are analysed and imported into the matrix with the hits placed by the schedule.
#include "session/Session.h"

#include "processor/OfflineSchedule.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace
{
constexpr const char* bounceFolderName = "Vorel-VX-Offline-Bounce";
constexpr const char* noAudioText = "Offline render returned no audio on one or more routed outputs";
constexpr const char* writeFailedText = "Disk write failed during offline bounce";

// A fresh folder in the temporary folder, named as JUCE names a non-existent child with numbers in
// brackets. Created exclusively with mode 0700: an existing name (a folder, a file or a link) is
// never reused, the next number is tried instead.
vorel::Outcome<juce::File> createBounceFolder()
{
    const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (int number = 1; number < 100000; ++number)
    {
        const juce::String name = number == 1 ? juce::String (bounceFolderName)
                                              : juce::String (bounceFolderName) + "(" + juce::String (number) + ")";
        const auto folder = parent.getChildFile (name);
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0)
            return vorel::Outcome<juce::File>::ok (folder);
        if (errno != EEXIST)
            return vorel::failure ("Could not create the offline bounce folder: " + juce::String (std::strerror (errno)));
    }
    return vorel::failure ("Could not create the offline bounce folder: " + juce::String (std::strerror (EEXIST)));
}

struct BounceTrack
{
    int firstChannel = -1;
    int numChannels = 0;
    int slot = -1;
    float peak = 0.0f;
    juce::String name;
    juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> buffer;
    juce::FileOutputStream* stream = nullptr; // owned by the writer

    bool write (const juce::AudioBuffer<float>& source, int numSamples)
    {
        return writer != nullptr && writer->writeFromFloatArrays (source.getArrayOfReadPointers(), numChannels, numSamples);
    }

    // Completes the file; false when anything written did not reach it.
    bool close()
    {
        bool ok = writer == nullptr || writer->flush();
        if (stream != nullptr)
        {
            stream->flush();
            ok = ok && stream->getStatus().wasOk();
        }
        writer.reset();
        stream = nullptr;
        return ok;
    }
};
} // namespace

// The render's working state on the task thread.
struct vorel::InstrumentControl::OfflineBounce
{
    vorel::Session& p;
    vorel::MidiSamplingSettings settings;
    double rate = 44100.0;
    std::vector<BounceTrack> tracks;
    int leadTrack = 0;
    std::vector<ScheduledTrigger> schedule;
    juce::File folder;
    // The run renders into buffers of its own, with the engine's settings of its start.
    juce::AudioBuffer<float> renderBuffer { vorel::kInstrumentRenderChannels, juce::jmax (1, p.engine.getMaximumBlockSize()) };
    juce::MidiBuffer midi;
    vorel::EngineSettings engineSettings = p.makeEngineSettings();

    bool cancelled() const { return p.getInstrumentControl().cancelRequested.load(); }

    void progress (float, const juce::String& text) { p.getInstrumentControl().setVirtualInstrumentStatus (text); }

    // Folder, one open file per routed slot, and the rotation of the previous bounce folder.
    juce::String open()
    {
        juce::String err;
        const auto routing = p.buildInstrumentCaptureRouting();
        const auto created = createBounceFolder();
        if (created.failed())
            return created.getErrorMessage();
        folder = created.value();

        for (int slot = 0; slot < kNumSlots && err.isEmpty(); ++slot)
        {
            const int first = p.getInstrumentControl().slotInstrumentChannel[(size_t) slot].load();
            const int channels = routing.isCaptured (slot) ? routing.slotChannelCounts[(size_t) slot] : 0;
            if (first < 0 || channels <= 0)
                continue;
            BounceTrack track;
            track.firstChannel = first;
            track.numChannels = channels;
            track.slot = slot;
            track.name = p.getSlotStatus (slot).name;
            track.file = folder.getChildFile ("SL" + juce::String (slot + 1) + ".wav");

            auto stream = std::make_unique<juce::FileOutputStream> (track.file, 32768);
            if (stream->failedToOpen())
            {
                err = "Could not create " + track.file.getFileName();
                break;
            }
            auto* rawStream = stream.get();
            juce::WavAudioFormat wav;
            track.writer.reset (wav.createWriterFor (rawStream, rate, (unsigned int) channels, 24, {}, 0));
            if (track.writer == nullptr)
            {
                err = "Could not open " + track.file.getFileName() + " for offline rendering";
                break;
            }
            stream.release(); // the writer owns it now
            track.stream = rawStream;
            track.buffer.setSize (channels, renderBuffer.getNumSamples());
            if (slot == routing.leadSlot)
                leadTrack = (int) tracks.size();
            tracks.push_back (std::move (track));
        }
        if (err.isEmpty() && tracks.empty())
            err = "No instrument outputs are routed";
        if (err.isNotEmpty())
            return err;

        const std::lock_guard<std::mutex> g (p.getInstrumentControl().bounceMutex);
        if (p.getInstrumentControl().bounceFolder.isNotEmpty())
        {
            // A previous folder removed from outside may have given its name to this one.
            const juce::File previous (p.getInstrumentControl().bounceFolder);
            if (previous != folder && previous.isDirectory())
                previous.deleteRecursively();
        }
        p.getInstrumentControl().bounceFolder = folder.getFullPathName();
        return {};
    }

    bool writeSilence (int length, int block)
    {
        juce::AudioBuffer<float> silence (2, juce::jmax (1, block));
        silence.clear();
        for (int done = 0; done < length;)
        {
            const int n = juce::jmin (silence.getNumSamples(), length - done);
            for (auto& track : tracks)
                if (! track.write (silence, n))
                    return false;
            done += n;
        }
        return true;
    }

    // The render loop: pre-run (nothing written), then every block of the armed run written to
    // every file, then the tail until the outputs are quiet or the limit is reached.
    juce::String render()
    {
        auto& render = renderBuffer;
        midi.ensureSize (4096);
        const int block = juce::jmax (1, render.getNumSamples());
        const juce::int64 quietNeeded = juce::jmax<juce::int64> (block, std::llround (0.35 * rate));
        const int leadIn = juce::jmax (1, (int) std::lround (0.02 * rate));
        juce::int64 tailLimit = 0; // set when sampling starts, from this run's pre-run
        juce::int64 position = 0, tail = 0, quietRun = 0, blocks = 0;
        bool leadInDone = false, scheduleDone = false;
        p.getInstrumentControl().setVirtualInstrumentStatus ("OFFLINE RENDER");

        while (! cancelled())
        {
            const bool wasPreRun = p.instrument.preRunActive.load();
            midi.clear();
            vorel::AudioEngine::InstrumentClockReport report;
            report.clock = p.instrument.clock.processBlock (block, true, midi);
            report.allNotesOff = report.clock.allNotesOffSent;
            report.runEnded = report.clock.finished;
            report.preRunFinished = report.clock.preRunFinished;

            if (! p.virtualInstrumentHost.renderBlock (render, block, midi, true))
                return "The instrument stopped producing render blocks";

            if (wasPreRun)
            {
                p.engine.trackInstrumentRenderBlock (render, block, report, engineSettings);
                // A silent output ends the run here: sampling it would only render silence.
                if (! p.instrument.preRunActive.load() && p.instrument.silentMask.load() != 0)
                    return noAudioText;
            }
            else if (p.instrument.samplingActive.load())
            {
                if (! leadInDone)
                {
                    const juce::int64 length = p.instrument.longestNoteSamples.load();
                    tailLimit = juce::jlimit<juce::int64> (std::llround (10.0 * rate), std::llround (60.0 * rate),
                                                           length + std::llround (3.0 * rate));
                    if (! writeSilence (leadIn, block))
                        return writeFailedText;
                    position += leadIn;
                    leadInDone = true;
                }
                for (int e = 0; e < report.clock.eventCount; ++e)
                {
                    const auto& event = report.clock.events[e];
                    if (! event.testNote && ! event.preRun)
                        schedule.push_back ({ position + event.sampleOffset, event.layer, event.roundRobin, event.velocity });
                }

                bool quiet = true;
                const bool silent = render.hasBeenCleared();
                for (auto& track : tracks)
                {
                    float blockPeak = 0.0f;
                    for (int c = 0; c < track.numChannels; ++c)
                    {
                        const int source = track.firstChannel + c;
                        if (! silent && source < render.getNumChannels())
                            track.buffer.copyFrom (c, 0, render, source, 0, block);
                        else
                            track.buffer.clear (c, 0, block);
                        blockPeak = juce::jmax (blockPeak, track.buffer.getMagnitude (c, 0, block));
                    }
                    track.peak = juce::jmax (track.peak, blockPeak);
                    if (! track.write (track.buffer, block))
                        return writeFailedText;
                    const float floor = p.instrument.noiseGain[(size_t) track.slot].load();
                    if (blockPeak > juce::jmax (floor * std::pow (10.0f, 0.3f), 1.0e-5f))
                        quiet = false;
                }
                position += block;
                if (scheduleDone)
                {
                    tail += block;
                    quietRun = quiet ? quietRun + block : 0;
                    if (quietRun >= quietNeeded || tail >= tailLimit)
                        break;
                }
            }
            if (report.clock.finished && ! report.clock.preRunFinished)
                scheduleDone = true;
            if (++blocks % 64 == 0)
                std::this_thread::yield();
        }
        return {};
    }

    juce::String closeFiles()
    {
        bool ok = true;
        for (auto& track : tracks)
            ok = track.close() && ok;
        return ok ? juce::String() : juce::String (writeFailedText);
    }

    // Analysis and import; committed tells whether the matrix was replaced.
    juce::String import (bool& committed)
    {
        juce::Array<juce::File> files;
        int silentMask = 0;
        for (const auto& track : tracks)
        {
            files.add (track.file);
            if (track.peak < 1.0e-6f)
                silentMask |= 1 << track.slot;
        }
        p.instrument.silentMask.store (silentMask);
        if (silentMask != 0)
            return noAudioText;

        const auto onProgress = [this] (float fraction, const juce::String& text) { progress (fraction, text); };
        OfflineImportAnalysis analysis;
        p.getInstrumentControl().setVirtualInstrumentStatus ("OFFLINE ANALYSIS");
        const auto stop = [this] { return cancelled(); };
        if (const auto analysed = p.getStemImporter().analyzeStems (files, (unsigned int) leadTrack, analysis, onProgress, stop);
            analysed.failed())
            return cancelled() ? juce::String() : "Offline analysis failed: " + analysed.getErrorMessage();
        if (cancelled())
            return {};

        if (auto mismatch = vorel::offline::checkScheduleCount (schedule.size(), settings.velocityLayers, settings.repetitions);
            mismatch.isNotEmpty())
            return mismatch;

        analysis.hits = vorel::offline::rebuildHitsFromSchedule (analysis.hits, schedule, settings.triggerIntervalMs,
                                                                 p.instrument.onsetSamples.load(), rate, analysis.leadLengthSamples);
        analysis.velocityColumns = settings.velocityLayers;
        analysis.roundRobinRows = settings.repetitions;
        analysis.layoutConfidence = 1.0f;
        analysis.midiScheduleAuthoritative = true;
        if (const int interval = p.instrument.spacingMs.load(); interval >= 1)
            analysis.automaticRetriggerMs = interval;

        p.getInstrumentControl().setVirtualInstrumentStatus ("BUILDING MATRIX");
        if (const auto imported = p.getStemImporter().importStems (analysis.sourceFiles, (unsigned int) analysis.leadFileIndex,
                                                                   onProgress, nullptr, &analysis, stop);
            imported.failed())
        {
            if (cancelled())
                return {};
            const auto& message = imported.getErrorMessage();
            auto err = "Could not build the matrix: " + message;
            if (message.contains ("instrument returned usable audio"))
                err << ". Try increasing VELOCITY MIN above " << settings.minimumVelocity << " and run again";
            return err;
        }
        committed = true;
        adoptImportedSlots (analysis);
        return {};
    }

    // The import put the lead track on slot 0 and the others after it; names, routes and noise
    // references move the same way, so each slot's audio, route and floor stay together.
    void adoptImportedSlots (const OfflineImportAnalysis& analysis)
    {
        std::vector<const BounceTrack*> order { &tracks[(size_t) leadTrack] };
        for (size_t t = 0; t < tracks.size(); ++t)
            if ((int) t != leadTrack)
                order.push_back (&tracks[t]);
        const int count = juce::jmin ((int) order.size(), (int) kNumSlots);

        std::array<int, kNumSlots> bus, first, channels;
        bus.fill (-1);
        first.fill (-1);
        channels.fill (0);
        for (int j = 0; j < count; ++j)
        {
            const int slot = order[(size_t) j]->slot;
            bus[(size_t) j] = p.getInstrumentControl().instrumentRouteBus[(size_t) slot].load();
            first[(size_t) j] = p.getInstrumentControl().slotInstrumentChannel[(size_t) slot].load();
            channels[(size_t) j] = p.getInstrumentControl().slotInstrumentChannelCount[(size_t) slot].load();
        }
        int mask = 0;
        for (int j = 0; j < kNumSlots; ++j)
        {
            p.getInstrumentControl().instrumentRouteBus[(size_t) j].store (bus[(size_t) j]);
            p.getInstrumentControl().slotInstrumentChannel[(size_t) j].store (first[(size_t) j]);
            p.getInstrumentControl().slotInstrumentChannelCount[(size_t) j].store (channels[(size_t) j]);
            float floor = 0.0f;
            if (j < count)
            {
                const float db = p.importNoiseFloorDb[(size_t) j];
                floor = gainFromDb (db);
                mask |= 1 << j;
            }
            p.instrument.noiseGain[(size_t) j].store (floor);
        }
        // A slot a track moved away from gives its name up, so the name can follow the track; a
        // default name stays the default of whichever slot holds the track.
        for (const auto* track : order)
            if (track->slot >= count)
                p.setSlotName (track->slot, {});
        for (int j = 0; j < count; ++j)
        {
            const auto* track = order[(size_t) j];
            p.setSlotName (j, track->name == defaultSlotName (track->slot) ? juce::String() : track->name);
        }

        p.sourceMode.store (SourceMode::virtualInstrument);
        p.instrument.spacingMs.store (analysis.automaticRetriggerMs);
        p.instrument.audibleMask.store (mask);
        p.instrument.silentMask.store (0);
        p.captureMode.store (CaptureMode::live);
        p.armEngine (false);
        p.instrument.samplingFinished.store (true);
    }
};

juce::Result vorel::InstrumentControl::startOfflineRenderTask (const vorel::MidiSamplingSettings& settings, bool autoMode)
{
    const Session::Operation operation (session);
    juce::String error;
    try
    {
        const std::lock_guard<std::mutex> g (taskMutex);
        virtualTask = std::async (std::launch::async, [this, settings, autoMode] { runOfflineRender (settings, autoMode); });
        return juce::Result::ok();
    }
    catch (const std::exception& e)
    {
        error = "Could not start offline render: " + juce::String (e.what());
    }
    catch (...)
    {
        error = "Could not start offline render";
    }
    setVirtualInstrumentError (error);
    return juce::Result::fail (error);
}

void vorel::InstrumentControl::runOfflineRender (vorel::MidiSamplingSettings settings, bool)
{
    {
        const std::lock_guard<std::mutex> job (instrument.mutex);
        OfflineBounce run { session, settings, juce::jmax (1.0, session.engine.getSampleRate()), {}, 0, {}, {} };
        juce::String err;
        bool committed = false;
        try
        {
            err = run.open();
            if (err.isEmpty())
                err = run.render();
            instrument.samplingActive.store (false);
            instrument.preRunActive.store (false);
            // Nothing records from here on: the import switches the source mode while the audio
            // callback may still see it, and an armed live capture must not take that block.
            session.armEngine (false);
            instrument.clock.stop();
            // Closing the writers completes the bounce files.
            const auto closed = run.closeFiles();
            if (err.isEmpty())
                err = closed;
            if (err.isEmpty() && ! run.cancelled())
                err = run.import (committed);
        }
        catch (const std::exception& e)
        {
            err = "Offline render failed: " + juce::String (e.what());
        }
        catch (...)
        {
            err = "Offline render failed inside the instrument";
        }
        run.closeFiles();

        // A cancel that came after the new matrix was committed is too late: the run has finished.
        const bool cancelled = run.cancelled() && ! committed;
        setVirtualInstrumentStatus ({});
        if (cancelled)
            instrument.samplingFinished.store (false);
        else if (err.isNotEmpty())
        {
            setVirtualInstrumentError (err);
            instrument.samplingFinished.store (false);
            session.armEngine (false);
            session.captureMode.store (CaptureMode::live);
        }
        else
        {
            // A stop that came after the commit may have cleared it; the run has finished all the same.
            setVirtualInstrumentError ({});
            instrument.samplingFinished.store (committed);
        }
        instrument.samplingActive.store (false);
        instrument.preRunActive.store (false);
        instrument.clock.stop();
        taskDone.store (true);
    }
}
