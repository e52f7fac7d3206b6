#pragma once

#include "export/dki/DkiFormat.h"
#include "DkiTestReader.h"

#include "processor/VorelAudioProcessor.h"
#include "support/AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace vorel::test
{
// Writes a fresh random wrapping key for key ID 1 (mode 0600) and points VOREL_DKI_KEY_FILE at it.
talver::dki::WrappingKey installRandomPackageKey();
// Points VOREL_DKI_KEY_FILE at a file that does not exist.
void removePackageKey();

// Key lookup for the test reader that knows only the given key under ID 1.
KeyLookup keyStoreWith (const talver::dki::WrappingKey& key);

// Names of all files below the folder, relative to it, sorted (hidden ones included).
juce::StringArray relativeFilesBelow (const juce::File& folder);

// A processor whose matrix and slots a test can set directly.
class ExportTestProcessor : public VorelAudioProcessor
{
public:
    ExportTestProcessor();

    // Places cells at matrix positions (column + 12 x row); the matrix gets the given size.
    void installCells (int columns, int rows, std::vector<std::pair<int, CellRecord>> placed);
    // Fills every position of a columns x rows matrix with the cells in layer-major order.
    void installFullMatrix (int columns, int rows, std::vector<CellRecord> cells);

    // Changes a slot's settings through the session.
    template <typename Fn>
    void editSlot (int index, Fn&& fn)
    {
        auto settings = getSession().getSlotSettings (index);
        fn (settings);
        getSession().setSlotSettings (index, settings);
    }
    void setReviewing (bool on) { getSession().restoreReviewState (on, getSession().getCaptureMode()); }
    void setCaptureMode (vorel::CaptureMode mode) { getSession().restoreReviewState (getSession().isReviewing(), mode); }
    // A matrix edit leaves changes to export.
    void setUnexported() { getSession().editMatrix ([] (MatrixStore::Contents&) {}, false); }
    // Runs a function under the matrix lock (to change the matrix mid-export).
    template <typename Fn>
    void withMatrix (Fn&& fn)
    {
        getSession().editMatrix ([&fn] (MatrixStore::Contents& matrix) { fn (matrix.cells, matrix.positionTable); }, false);
    }
};

// One slot's share of a test cell: its channel count and the hit that fills it.
struct TestSlotAudio
{
    int slot = 0;
    int channels = 1;
    float peak = 0.5f;
    std::uint32_t seed = 11;
    int appliedEnd = 0;  // 0: whole buffer
};

// A cell whose slots sit side by side in `audio`, each a decaying hit of the given peak.
CellRecord makeTestCell (double sampleRate, int samples, const std::vector<TestSlotAudio>& slotAudio,
                         float dynamicsGainDb = 0.0f);

// soxi's answer for one file: rate, bits, channels and sample count.
struct SoxInfo
{
    int rate = 0;
    int bits = 0;
    int channels = 0;
    juce::int64 samples = 0;
};
SoxInfo soxInfo (const juce::File& file);
// sox's maximum absolute amplitude of the file.
double soxMaxAmplitude (const juce::File& file);

// Reads an audio file as left-justified 32-bit ints (JUCE's reader; readAudioFile reads it as float).
std::vector<std::vector<int>> readAudioFileInts (const juce::File& file);
} // namespace vorel::test
