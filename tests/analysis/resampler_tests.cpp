/*
 * Checks the rate converter against exact lengths, ideal signals and two other converters, the
 * plain one in resampler_reference and soxr. Near a buffer's ends the kernel reaches past the
 * samples, so the sine, level, tone and soxr checks leave out a margin there, while the comparison
 * with the plain converter covers every output sample. The last two tests cover the pair form,
 * which converts a stereo and a mono buffer in place and on refusal must leave both as they were.
 */
#include "analysis/Resampler.h"
#include "ResamplerReference.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <limits>
#include <random>


namespace
{
constexpr double pi = 3.14159265358979323846;

// Each channel starts 0.3 rad after the one before, so the channels differ and a mix-up between
// them shows.
juce::AudioBuffer<float> makeSine (int channels, int length, double frequency, double rate, double amplitude = 0.5)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, (float) (amplitude * std::sin (2.0 * pi * frequency * i / rate + 0.3 * c)));
    return buffer;
}

juce::AudioBuffer<float> makeNoise (int channels, int length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, uniform (random));
    return buffer;
}


// Signal-to-error ratio of the converted sine against the ideal sine at the target rate, away from the ends.
double sineSnrDb (double frequency, double sourceRate, double targetRate)
{
    const int length = (int) sourceRate; // one second
    const auto input = makeSine (1, length, frequency, sourceRate);
    const auto output = resampleBuffer (input, sourceRate, targetRate);
    const auto shape = resamplerKernelShape (sourceRate, targetRate);
    // The kernel reaches halfWidth input samples to each side, and targetRate / sourceRate turns
    // that into output samples. From 44100 to 48000 this is (34 + 2) * 1.0884 = 39.2, rounded up
    // to 40, plus 2: 42 samples are skipped at each end.
    const int margin = (int) std::ceil ((shape.halfWidth + 2) * targetRate / sourceRate) + 2;

    double signal = 0.0, error = 0.0;
    for (int j = margin; j < output.getNumSamples() - margin; ++j)
    {
        // Output sample j belongs at time j / targetRate, with no delay term, so even a shift by a
        // fraction of a sample counts as error.
        const double ideal = 0.5 * std::sin (2.0 * pi * frequency * j / targetRate);
        const double e = (double) output.getSample (0, j) - ideal;
        signal += ideal * ideal;
        error += e * e;
    }
    return 10.0 * std::log10 (signal / error);
}
} // namespace

TEST (Resampler, KernelShapeAndLengthsFollowTheRates)
{
    struct Case
    {
        double source, target;
        int halfWidth, taps, outputLength;
        double cutoff;
    };
    // Each half width equals 32 / cutoff rounded up: 32 / 0.8728125 = 36.7 gives 37, and taps is 2
    // * 37 + 1 = 75. The cutoff is 0.95, times target / source when the rate goes down. Lengths
    // are 1000 * target / source rounded to nearest, so 918.75 gives 919.
    const Case cases[] = {
        { 44100.0, 48000.0, 34, 69, 1088, 0.95 },
        { 48000.0, 44100.0, 37, 75, 919, 0.8728125 },
        { 96000.0, 48000.0, 68, 137, 500, 0.475 },
        { 768000.0, 8000.0, 3234, 6469, 10, 0.95 * 8000.0 / 768000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " -> " + juce::String (c.target));
        const auto shape = resamplerKernelShape (c.source, c.target);
        EXPECT_NEAR (shape.cutoff, c.cutoff, 1e-12);
        EXPECT_EQ (shape.halfWidth, c.halfWidth);
        EXPECT_EQ (shape.taps, c.taps);

        const auto output = resampleBuffer (makeNoise (2, 1000, 1), c.source, c.target);
        EXPECT_EQ (output.getNumChannels(), 2);
        EXPECT_EQ (output.getNumSamples(), c.outputLength);
    }
}

TEST (Resampler, EveryKernelPhaseSumsToOne)
{
    const auto shape = resamplerKernelShape (48000.0, 44100.0);
    const auto table = buildResamplerKernelTable (shape);
    // The table holds one row of taps for each of 1025 phases, 1024 steps plus the end point, so
    // row p starts at p * taps. The loops below index by this layout.
    ASSERT_EQ (table.size(), (size_t) 1025 * (size_t) shape.taps);

    for (int p = 0; p <= 1024; ++p)
    {
        // A row that sums to one passes a constant at its own level; sums that varied by phase
        // would make the output level ripple.
        double sum = 0.0;
        for (int k = 0; k < shape.taps; ++k)
            sum += table[(size_t) p * (size_t) shape.taps + (size_t) k];
        EXPECT_NEAR (sum, 1.0, 1e-5) << "phase " << p;
    }
    // Phase 0 is centred on tap W (the sinc's peak), phase 1024 one input sample later.
    const float* first = table.data();
    const float* last = table.data() + (size_t) 1024 * (size_t) shape.taps;
    EXPECT_EQ (std::max_element (first, first + shape.taps) - first, shape.halfWidth);
    EXPECT_EQ (std::max_element (last, last + shape.taps) - last, shape.halfWidth + 1);
}

TEST (Resampler, RefusesBadInputWithAnEmptyBuffer)
{
    const auto input = makeNoise (2, 256, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The accepted range is 8000 to 768000 Hz, so the first two lie 1 Hz outside. NaN needs its
    // own entry because ordered comparisons with it are false, so testing only for too low or too
    // high would let it through.
    const double badRates[] = { 7999.0, 768001.0, inf, -inf, nan, 0.0 };

    for (double rate : badRates)
    {
        SCOPED_TRACE (rate);
        // The pair of equal bad rates matters because nearly equal rates otherwise return a copy
        // of the input: the range check has to win over that shortcut.
        for (auto [source, target] : { std::pair { rate, 48000.0 }, std::pair { 48000.0, rate }, std::pair { rate, rate } })
        {
            const auto out = resampleBuffer (input, source, target);
            EXPECT_EQ (out.getNumChannels(), 0);
            EXPECT_EQ (out.getNumSamples(), 0);
        }
    }

    EXPECT_EQ (resampleBuffer (juce::AudioBuffer<float>(), 44100.0, 48000.0).getNumChannels(), 0);
    EXPECT_EQ (resampleBuffer (juce::AudioBuffer<float> (2, 0), 44100.0, 48000.0).getNumChannels(), 0);
    EXPECT_EQ (resampleBuffer (juce::AudioBuffer<float> (0, 10), 44100.0, 48000.0).getNumSamples(), 0);

    // The limits themselves are accepted.
    EXPECT_EQ (resampleBuffer (input, 8000.0, 768000.0).getNumSamples(), 256 * 96);
}

TEST (Resampler, NearlyEqualRatesGiveAnUnchangedCopy)
{
    const auto input = makeNoise (3, 500, 3);
    EXPECT_TRUE (vorel::test::sameSamples (resampleBuffer (input, 44100.0, 44100.4), input));
    EXPECT_TRUE (vorel::test::sameSamples (resampleBuffer (input, 44100.4, 44100.0), input));
    EXPECT_EQ (resampleBuffer (input, 44100.0, 44100.5).getNumSamples(), 500); // converted, same rounded length
}

TEST (Resampler, OneSampleNeverShrinksBelowOneOutputSample)
{
    juce::AudioBuffer<float> input (1, 1);
    input.setSample (0, 0, 1.0f);
    // One sample at 768000 Hz is 1/96 of a sample at 8000 Hz, which would round to zero, so the
    // length is held at one or more.
    const auto out = resampleBuffer (input, 768000.0, 8000.0);
    ASSERT_EQ (out.getNumSamples(), 1);
    EXPECT_TRUE (std::isfinite (out.getSample (0, 0)));
}

TEST (Resampler, ConstantInputKeepsItsLevelAwayFromTheEnds)
{
    for (auto [source, target] : { std::pair { 44100.0, 48000.0 }, std::pair { 48000.0, 44100.0 }, std::pair { 96000.0, 48000.0 } })
    {
        SCOPED_TRACE (juce::String (source) + " -> " + juce::String (target));
        juce::AudioBuffer<float> input (1, 4000);
        input.clear();
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (0, i, 0.5f);

        const auto out = resampleBuffer (input, source, target);
        const auto shape = resamplerKernelShape (source, target);
        const int margin = (int) std::ceil ((shape.halfWidth + 1) * target / source) + 1;
        for (int j = margin; j < out.getNumSamples() - margin; ++j)
            ASSERT_NEAR (out.getSample (0, j), 0.5f, 1e-6) << "sample " << j;

        // The kernel is cut by the buffer's start: the first output is attenuated, not renormalised.
        EXPECT_LT (out.getSample (0, 0), 0.49f);
    }
}

TEST (Resampler, SinesComeThroughCleanly)
{
    // In both directions the cutoff lies at 0.95 * 22050 = 20947 Hz, well above either tone, so
    // the filter should leave them alone and any error comes from the conversion itself.
    for (double frequency : { 1000.0, 10000.0 })
        for (auto [source, target] : { std::pair { 44100.0, 48000.0 }, std::pair { 48000.0, 44100.0 } })
        {
            const double snr = sineSnrDb (frequency, source, target);
            EXPECT_GE (snr, 100.0) << frequency << " Hz, " << source << " -> " << target;
        }
}

TEST (Resampler, RejectsA23kHzToneWhenGoingTo44k1)
{
    // 23000 Hz fits below the source's limit of 24000 Hz but not the target's 22050 Hz. What the
    // filter lets through folds back to 44100 - 23000 = 21100 Hz, and the energy sum catches it
    // there.
    const auto input = makeSine (1, 48000, 23000.0, 48000.0, 1.0);
    const auto out = resampleBuffer (input, 48000.0, 44100.0);
    const int margin = 200;
    double energy = 0.0;
    int count = 0;
    for (int j = margin; j < out.getNumSamples() - margin; ++j, ++count)
        energy += (double) out.getSample (0, j) * out.getSample (0, j);
    const double rmsDb = 10.0 * std::log10 (energy / count);
    // A sine of amplitude 1 has an RMS of sqrt (0.5), or -3.01 dB. This figure comes from an
    // amplitude and takes the factor 20; the one above comes from a mean square and takes 10.
    const double inputRmsDb = 20.0 * std::log10 (std::sqrt (0.5));
    EXPECT_LE (rmsDb - inputRmsDb, -70.0);
}

TEST (Resampler, MatchesLibsoxrInLengthAndTiming)
{
    for (auto [source, target] : { std::pair { 44100.0, 48000.0 }, std::pair { 48000.0, 44100.0 }, std::pair { 96000.0, 48000.0 } })
    {
        SCOPED_TRACE (juce::String (source) + " -> " + juce::String (target));
        const int n = 20000;
        const auto input = makeNoise (1, n, 7);
        const auto ours = resampleBuffer (input, source, target);

        // The spare 1000 samples leave soxr room to write more than ours, so a longer result shows
        // in done instead of being cut off.
        std::vector<float> theirs ((size_t) ours.getNumSamples() + 1000);
        size_t done = 0;
        const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto error = soxr_oneshot (source, target, 1, input.getReadPointer (0), (size_t) n, nullptr, theirs.data(), theirs.size(), &done,
                                         &io, &quality, nullptr);
        ASSERT_EQ (error, nullptr);
        EXPECT_EQ ((int) done, ours.getNumSamples());

        // Cross-correlation peaks at lag 0 and the two agree closely.
        const int length = std::min ((int) done, ours.getNumSamples());
        int bestLag = 0;
        double bestCorrelation = -1.0;
        // The sums stay 200 samples clear of both ends, so j + lag remains inside theirs for these
        // lags. A positive best lag would mean that soxr's output comes later than ours.
        for (int lag = -20; lag <= 20; ++lag)
        {
            double xy = 0.0, xx = 0.0, yy = 0.0;
            for (int j = 200; j < length - 200; ++j)
            {
                const double x = ours.getSample (0, j), y = theirs[(size_t) (j + lag)];
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
            const double r = xy / std::sqrt (xx * yy);
            if (r > bestCorrelation)
            {
                bestCorrelation = r;
                bestLag = lag;
            }
        }
        EXPECT_EQ (bestLag, 0);
        EXPECT_GT (bestCorrelation, 0.99);
    }
}

// The cached tables and the vectorised loop stay within 1e-6 of the plain implementation on every
// sample: at both ends (where the kernel is cut), in the interior, for short and odd-length inputs,
// for loud input and for several channels; the same call repeated (a cached table) gives the same.
TEST (Resampler, StaysWithinOneMillionthOfThePlainImplementation)
{
    struct Case
    {
        double source, target;
        int channels, length;
        float amplitude;
    };
    // The inputs of 40 samples and of 1 sample are shorter than the 69 and 75 taps, so the kernel
    // never fits inside them. From 768000 to 8000 it has 6469 taps, and 40000 samples leave room
    // for complete kernels. The step from 47999.6 to 48000.6 is 1 Hz, enough to be converted
    // rather than copied.
    const Case cases[] = {
        { 44100.0, 48000.0, 2, 20011, 0.5f },  { 48000.0, 44100.0, 1, 20000, 0.5f },  { 96000.0, 48000.0, 3, 9001, 0.5f },
        { 48000.0, 96000.0, 2, 8000, 1.0f },   { 44100.0, 96000.0, 1, 7777, 0.5f },   { 96000.0, 44100.0, 2, 12000, 0.5f },
        { 48000.0, 88200.0, 1, 5000, 0.5f },   { 192000.0, 44100.0, 1, 9000, 0.9f },  { 22050.0, 48000.0, 1, 3000, 0.5f },
        { 44100.0, 44100.5, 1, 4000, 0.5f },   { 47999.6, 48000.6, 1, 3000, 0.5f },   { 8000.0, 768000.0, 1, 300, 0.5f },
        { 768000.0, 8000.0, 1, 40000, 0.5f },  { 44100.0, 48000.0, 1, 40, 0.5f },     { 48000.0, 44100.0, 2, 1, 0.5f },
        { 32000.0, 48000.0, 10, 4000, 0.25f }, { 44100.0, 88200.0, 1, 30001, 1.0f }, { 88200.0, 44100.0, 2, 30000, 1.0f },
        { 48000.0, 96000.0, 1, 96000, 1.0f },  { 96000.0, 48000.0, 1, 96001, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " -> " + juce::String (c.target) + ", " + juce::String (c.channels) + " x "
                      + juce::String (c.length));
        auto input = makeNoise (c.channels, c.length, (unsigned) c.length);
        // makeNoise stays within 0.5, so twice the amplitude is the gain that fills the wanted
        // range: 0.9 gives a gain of 1.8.
        input.applyGain (2.0f * c.amplitude);
        const auto expected = resampler_reference::resampleBuffer (input, c.source, c.target);

        for (int repeat = 0; repeat < 2; ++repeat)
        {
            const auto actual = resampleBuffer (input, c.source, c.target);
            ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
            ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
            double worst = 0.0;
            for (int ch = 0; ch < actual.getNumChannels(); ++ch)
                for (int j = 0; j < actual.getNumSamples(); ++j)
                    worst = std::max (worst, (double) std::abs (actual.getSample (ch, j) - expected.getSample (ch, j)));
            EXPECT_LE (worst, 1e-6);
        }
    }
}

TEST (ResamplerPair, ConvertsStereoAndMonoTogether)
{
    auto stereo = makeSine (2, 1000, 440.0, 44100.0);
    auto mono = makeSine (1, 1000, 880.0, 44100.0);
    juce::AudioBuffer<float> joined (3, 1000);
    joined.copyFrom (0, 0, stereo, 0, 0, 1000);
    joined.copyFrom (1, 0, stereo, 1, 0, 1000);
    joined.copyFrom (2, 0, mono, 0, 0, 1000);
    const auto expected = resampleBuffer (joined, 44100.0, 48000.0);

    ASSERT_TRUE (resampleBufferPair (stereo, mono, 44100.0, 48000.0));
    ASSERT_EQ (stereo.getNumChannels(), 2);
    ASSERT_EQ (mono.getNumChannels(), 1);
    ASSERT_EQ (stereo.getNumSamples(), 1088);
    ASSERT_EQ (mono.getNumSamples(), 1088);
    for (int j = 0; j < 1088; ++j)
    {
        // Equality is exact here: the pair must give the very samples of the joined three-channel
        // conversion, not merely close ones.
        ASSERT_EQ (stereo.getSample (0, j), expected.getSample (0, j));
        ASSERT_EQ (stereo.getSample (1, j), expected.getSample (1, j));
        ASSERT_EQ (mono.getSample (0, j), expected.getSample (2, j));
    }
}

TEST (ResamplerPair, RefusalsLeaveBothBuffersUntouched)
{
    const auto stereoBefore = makeNoise (2, 300, 11);
    const auto monoBefore = makeNoise (1, 300, 12);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* name;
        double source, target;
        int monoLength;
        bool expected;
    };
    // The flag is the return value, not whether samples changed: rates within 0.5 Hz return true
    // and leave the buffers alone. Here that check comes before the range check, so 7999 to 7999
    // is accepted, while resampleBuffer refuses the same pair.
    const Case cases[] = {
        { "rates within 0.5 Hz", 44100.0, 44100.4, 300, true },
        { "equal bad rates still count as equal", 7999.0, 7999.0, 300, true },
        { "rate below range", 7999.0, 48000.0, 300, false },
        { "rate above range", 44100.0, 768001.0, 300, false },
        { "not a number", nan, 48000.0, 300, false },
        { "shorter mono buffer", 44100.0, 48000.0, 299, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto stereo = stereoBefore;
        juce::AudioBuffer<float> mono (1, c.monoLength);
        mono.copyFrom (0, 0, monoBefore, 0, 0, c.monoLength);
        const auto monoCopy = mono;

        EXPECT_EQ (resampleBufferPair (stereo, mono, c.source, c.target), c.expected);
        EXPECT_TRUE (vorel::test::sameSamples (stereo, stereoBefore));
        EXPECT_TRUE (vorel::test::sameSamples (mono, monoCopy));
    }

    juce::AudioBuffer<float> single (1, 300), mono (1, 300);
    // The first buffer needs two channels; one channel is refused although rates and lengths are
    // fine.
    EXPECT_FALSE (resampleBufferPair (single, mono, 44100.0, 48000.0));
}
