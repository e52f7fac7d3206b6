#include "ExportTestSupport.h"

#include "support/TestEnvironment.h"
#include "platform/SecureRandom.h"
#include "support/SignalGenerators.h"
#include "support/SpawnedProcess.h"

#include <cstdlib>
#include <sys/stat.h>

namespace vorel::test
{
talver::dki::WrappingKey installRandomPackageKey()
{
    talver::dki::WrappingKey key {};
    if (! platform::fillRandomBytes (key.data(), key.size()))
        throw std::runtime_error ("random source failed");

    static int counter = 0;
    const auto file = testRoot().getChildFile ("keys").getChildFile ("dki-test-" + juce::String (++counter) + ".key");
    file.getParentDirectory().createDirectory();
    file.replaceWithData (key.data(), key.size());
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    ::setenv ("VOREL_DKI_KEY_FILE", file.getFullPathName().toRawUTF8(), 1);
    return key;
}

void removePackageKey()
{
    ::setenv ("VOREL_DKI_KEY_FILE", testRoot().getChildFile ("keys").getChildFile ("missing.key").getFullPathName().toRawUTF8(), 1);
}

KeyLookup keyStoreWith (const talver::dki::WrappingKey& key)
{
    return [key] (std::uint32_t id) -> std::optional<talver::dki::WrappingKey>
    {
        if (id == 1)
            return key;
        return std::nullopt;
    };
}

juce::StringArray relativeFilesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        names.add (f.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}
ExportTestProcessor::ExportTestProcessor()
{
    for (int i = 0; i < kNumSlots; ++i)
        editSlot (i, [] (SlotSettings& slot) { slot.enabled = false; });
}

void ExportTestProcessor::installCells (int newColumns, int newRows, std::vector<std::pair<int, CellRecord>> placed)
{
    auto& store = getMatrixStore();
    getSession().editMatrix ([&] (MatrixStore::Contents& matrix)
                             {
                                 store.setSize (newColumns, newRows);
                                 matrix.cells.clear();
                                 matrix.positionTable.fill (-1);
                                 for (auto& [position, cell] : placed)
                                 {
                                     cell.sourceOrder = (juce::int32) matrix.cells.size();
                                     matrix.positionTable[(size_t) position] = (juce::int32) matrix.cells.size();
                                     matrix.cells.push_back (std::move (cell));
                                 }
                             },
                             false);
}

void ExportTestProcessor::installFullMatrix (int newColumns, int newRows, std::vector<CellRecord> list)
{
    std::vector<std::pair<int, CellRecord>> placed;
    size_t next = 0;
    for (int c = 0; c < newColumns; ++c)
        for (int r = 0; r < newRows && next < list.size(); ++r)
            placed.emplace_back (matrixPosition (c, r), std::move (list[next++]));
    installCells (newColumns, newRows, std::move (placed));
}

CellRecord makeTestCell (double sampleRate, int samples, const std::vector<TestSlotAudio>& slotAudio, float dynamicsGainDb)
{
    CellRecord cell;
    int channels = 0;
    for (const auto& s : slotAudio)
        channels += s.channels;

    cell.audio.setSize (channels, samples);
    cell.audio.clear();
    cell.slotChannelStarts.fill (-1);
    cell.sampleRate = sampleRate;
    cell.dynamicsGainDb = dynamicsGainDb;

    int next = 0;
    for (const auto& s : slotAudio)
    {
        cell.slotChannelStarts[(size_t) s.slot] = next;
        cell.slotChannelCounts[(size_t) s.slot] = s.channels;
        cell.slotAppliedEndSamples[(size_t) s.slot] = s.appliedEnd;
        for (int c = 0; c < s.channels; ++c)
        {
            DrumHit hit;
            hit.start = 10;
            hit.peak = s.peak;
            hit.decayMs = 40.0;
            hit.bodyHz = 180.0 + 40.0 * c;
            hit.seed = s.seed + (std::uint32_t) c;
            hit.lengthMs = 1000.0 * samples / sampleRate;
            addDrumHit (cell.audio.edit(), next + c, sampleRate, hit);
            // Scale so the channel's peak is exactly the requested one.
            const auto peak = peakOf (cell.audio.getReadPointer (next + c), samples);
            if (peak > 0.0f)
                cell.audio.applyGain (next + c, 0, samples, s.peak / peak);
        }
        next += s.channels;
    }
    return cell;
}

namespace
{
// A sox tool's answer (standard output, and standard error when asked); throws when there is none.
juce::String askSox (const juce::StringArray& command, bool withStdErr = false)
{
    const auto output = runCommand (command, 60000, withStdErr);
    if (output.isEmpty())
        throw std::runtime_error ("no answer from " + command.joinIntoString (" ").toStdString());
    return output;
}
} // namespace

SoxInfo soxInfo (const juce::File& file)
{
    SoxInfo info;
    const auto path = file.getFullPathName();
    info.rate = askSox ({ "soxi", "-r", path }).getIntValue();
    info.bits = askSox ({ "soxi", "-b", path }).getIntValue();
    info.channels = askSox ({ "soxi", "-c", path }).getIntValue();
    info.samples = askSox ({ "soxi", "-s", path }).getLargeIntValue();
    return info;
}

double soxMaxAmplitude (const juce::File& file)
{
    const auto text = askSox ({ "sox", file.getFullPathName(), "-n", "stat" }, true);
    double maximum = 0.0, minimum = 0.0;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (line.startsWith ("Maximum amplitude:"))
            maximum = line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
        if (line.startsWith ("Minimum amplitude:"))
            minimum = line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    }
    return std::max (std::abs (maximum), std::abs (minimum));
}

std::vector<std::vector<int>> readAudioFileInts (const juce::File& file)
{
    auto reader = openAudioReader (file);
    std::vector<std::vector<int>> channels (reader->numChannels, std::vector<int> ((size_t) reader->lengthInSamples));
    std::vector<int*> pointers;
    for (auto& c : channels)
        pointers.push_back (c.data());
    reader->read (pointers.data(), (int) pointers.size(), 0, (int) reader->lengthInSamples, false);
    return channels;
}
} // namespace vorel::test
