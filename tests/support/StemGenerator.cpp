/*
 * Builds synthetic multi-microphone drum recordings and writes them as audio files. A session
 * holds one list of hits, and each stem spec renders that same list with its own delay, gain and
 * noise, so the stems of a session share timing and differ as microphones do. Hit starts are
 * sample numbers, so a session must carry the sample rate its hits were made for. Two helpers work
 * on finished audio: one encodes a file through ffmpeg, the other measures the offset between two
 * signals.
 */
#include "support/StemGenerator.h"

#include <cmath>

namespace vorel::test
{
std::vector<DrumHit> groupedHits (int groups, int perGroup, double sampleRate, float firstGroupDb, float stepDb, double innerGapMs,
                                  double pauseMs, double startMs)
{
    std::vector<DrumHit> hits;
    double t = startMs;
    for (int g = 0; g < groups; ++g)
    {
        for (int h = 0; h < perGroup; ++h)
        {
            DrumHit hit;
            // The clock stays in fractional milliseconds and each start is rounded on its own, so
            // rounding errors do not add up. At 48000 Hz the default first start of 300 ms is
            // sample 14400.
            hit.start = (int) std::lround (t * sampleRate / 1000.0);
            hit.peak = juce::Decibels::decibelsToGain (firstGroupDb + stepDb * (float) g);
            hit.decayMs = 60.0;
            hit.lengthMs = 500.0;
            // Seeds count up across groups, so no two hits of the list share one: with 4 per
            // group, the second hit of the third group gets 31 + 9 = 40.
            hit.seed = 31u + (std::uint32_t) (g * perGroup + h);
            hits.push_back (hit);
            // The pause replaces the inner gap after a group's last hit. Two hits per group with
            // the default times start at 300, 900, 2700 and 3300 ms.
            t += h + 1 < perGroup ? innerGapMs : pauseMs;
        }
    }
    return hits;
}

double sessionLengthFor (const std::vector<DrumHit>& hits, double sampleRate, double tailSeconds)
{
    double last = 0.0;
    // Takes the latest start, so the list need not be sorted; an empty list gives just the tail.
    for (const auto& hit : hits)
        last = std::max (last, hit.start / sampleRate);
    return last + tailSeconds;
}

StemSession groupedStemSession (int groups, int perGroup, double sampleRate, float firstGroupDb, float stepDb)
{
    StemSession session;
    session.sampleRate = sampleRate;
    session.hits = groupedHits (groups, perGroup, sampleRate, firstGroupDb, stepDb);
    session.lengthSeconds = sessionLengthFor (session.hits, sampleRate);
    return session;
}

std::vector<StemSpec> kickSnareRoomStems()
{
    std::vector<StemSpec> specs (3);
    specs[0].name = "Kick In";
    specs[1].name = "Snare Top";
    specs[1].gain = 0.5f;
    specs[1].delaySamples = 24;
    specs[1].noiseSeed = 200;
    specs[2].name = "Room";
    specs[2].gain = 0.3f;
    specs[2].delaySamples = 150;
    specs[2].noiseSeed = 300;
    return specs;
}

std::vector<StemSpec> kickAndOverheadStems()
{
    std::vector<StemSpec> specs (2);
    specs[0].name = "Kick";
    specs[1].name = "Overhead";
    specs[1].channels = 2;
    specs[1].gain = 0.4f;
    return specs;
}

juce::AudioBuffer<float> renderStem (const StemSession& session, const StemSpec& spec)
{
    const int length = (int) std::lround (session.lengthSeconds * session.sampleRate);
    juce::AudioBuffer<float> audio (spec.channels, length);
    audio.clear();
    for (int c = 0; c < spec.channels; ++c)
    {
        addNoiseFloor (audio, c, spec.noiseFloorDb, spec.noiseSeed + (std::uint32_t) c);
        for (const auto& hit : session.hits)
        {
            auto channelHit = hit;
            // The factor 7 keeps a second channel off the next hit's seed: hit 31 gives 217 and
            // 218, hit 32 gives 224. The spec plays no part, so a hit has the same seed on every
            // stem.
            channelHit.seed = hit.seed * 7u + (std::uint32_t) c;
            addDrumHit (audio, c, session.sampleRate, channelHit, spec.delaySamples, spec.gain);
        }
    }
    return audio;
}

bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension ("aif;aiff"))
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (file.hasFileExtension ("flac"))
    {
        format = std::make_unique<juce::FlacAudioFormat>();
        bitsPerSample = juce::jmin (bitsPerSample, 24);
    }
    else
        format = std::make_unique<juce::WavAudioFormat>();

    // A JUCE output stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::Array<juce::File> writeStems (const juce::File& folder, const StemSession& session, const std::vector<StemSpec>& specs)
{
    juce::Array<juce::File> files;
    folder.createDirectory();
    for (const auto& spec : specs)
    {
        const auto file = folder.getChildFile (spec.name + spec.extension);
        // A stem that fails to write is left out, so the result can be shorter than the specs and
        // its indices then shift.
        if (writeAudioFile (file, renderStem (session, spec), session.sampleRate, spec.bitsPerSample))
            files.add (file);
    }
    return files;
}
juce::File encodeWithFfmpeg (const juce::File& source, const juce::String& extension, const juce::StringArray& codecArguments)
{
    const auto out = source.withFileExtension (extension);
    // Without -nostdin ffmpeg could read the test's terminal, and without -y it would not
    // overwrite an earlier output.
    juce::StringArray args { "/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", source.getFullPathName() };
    args.addArray (codecArguments);
    args.add (out.getFullPathName());
    juce::ChildProcess ffmpeg;
    if (! ffmpeg.start (args) || ! ffmpeg.waitForProcessToFinish (60000) || ffmpeg.getExitCode() != 0)
        return {};
    return out;
}

LagMatch bestLag (const float* a, int aSize, const float* b, int bSize, int from, int length, int reach)
{
    LagMatch best;
    for (int lag = -reach; lag <= reach; ++lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int i = juce::jmax (0, from); i < juce::jmin (aSize, from + length); ++i)
        {
            const int j = i + lag;
            // Pairs outside b are left out of all three sums, so the normalisation covers just the
            // overlap.
            if (j < 0 || j >= bSize)
                continue;
            ab += (double) a[i] * b[j];
            aa += (double) a[i] * a[i];
            bb += (double) b[j] * b[j];
        }
        // Silence counts as 0 instead of dividing by zero. Ties keep the earlier lag, so an
        // all-silent window reports -reach with correlation 0.
        const double r = aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
        if (r > best.correlation)
            best = { lag, r };
    }
    return best;
}
} // namespace vorel::test
