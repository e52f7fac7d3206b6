// Stem imports and project saves give the same bytes whatever the number of compute threads, and
// the same bytes as the sequential code did before the heavy jobs were spread over the cores: each
// fixture's saved project is pinned by a digest of the whole file. When the processing or the
// project format changes on purpose, the new digests are printed by the failing test.
#include "processor/VorelAudioProcessor.h"
#include "support/Parallel.h"
#include "support/ProcessorHarness.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include "support/Said.h"

using namespace vorel::test;

namespace
{
constexpr double rate = 48000.0;

std::string digestOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes));
    std::uint64_t h = 1469598103934665603ull; // FNV-1a, 64 bits
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        h ^= (std::uint8_t) bytes[i];
        h *= 1099511628211ull;
    }
    char text[32];
    std::snprintf (text, sizeof (text), "%016" PRIx64 ":%zu", h, bytes.getSize());
    return text;
}

struct Fixture
{
    const char* name;
    int groups, perGroup;
    bool stereoRoom;
    unsigned int lead;
    bool reviewed;
    bool normalise;
    const char* expected; // digest of the saved project
};

juce::Array<juce::File> writeFixtureStems (const Fixture& f)
{
    const auto session = groupedStemSession (f.groups, f.perGroup, rate, -3.0f, -6.0f / (float) std::max (1, f.groups - 2));
    auto specs = kickSnareRoomStems();
    specs[2].channels = f.stereoRoom ? 2 : 1;
    return writeStems (freshFolder (f.name), session, specs);
}

// Imports the fixture with the given thread limit and saves it; the saved file's digest.
std::string importAndSave (const Fixture& f, const juce::Array<juce::File>& files, int threads)
{
    vorel::support::setComputeThreadLimit (threads);
    ProcessorHarness harness (rate, 512, 2);
    auto& processor = harness.session();
    juce::String message;
    if (f.reviewed)
    {
        vorel::Session::OfflineImportAnalysis analysis;
        EXPECT_TRUE (vorel::test::succeeded (processor.getStemImporter().analyzeStems (files, f.lead, analysis, {}), message)) << message;
        analysis.normalizeVelocityLayers = f.normalise;
        analysis.updateNormalizationGains();
        EXPECT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (analysis.sourceFiles, f.lead, {}, nullptr, &analysis), message)) << message;
    }
    else
    {
        EXPECT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (files, f.lead, {}, nullptr, nullptr), message)) << message;
    }
    const auto project = freshFolder (juce::String (f.name) + "-saved").getChildFile ("session.vorel");
    EXPECT_TRUE (vorel::test::succeeded (processor.getProjectFiles().writeProject (project, juce::XmlElement ("EDITOR")), message)) << message;
    vorel::support::setComputeThreadLimit (0);
    return digestOf (project);
}
} // namespace

TEST (ImportSaveDigest, SameBytesWhateverTheThreadCountAndAsBefore)
{
    const Fixture fixtures[] = {
        { "grouped-reviewed", 3, 4, false, 1, true, true, "46deec49758347c0:15542523" },
        { "grouped-direct", 3, 4, false, 0, false, false, "06dc09475862fae2:15334528" },
        { "stereo-room-reviewed", 4, 6, true, 0, true, false, "e49e18dc37a0c11e:37578306" },
    };

    for (const auto& f : fixtures)
    {
        SCOPED_TRACE (f.name);
        const auto files = writeFixtureStems (f);
        const auto single = importAndSave (f, files, 1);
        EXPECT_EQ (single, f.expected) << "digest of " << f.name << ": " << single;
        for (const int threads : { 2, 0 })
            EXPECT_EQ (importAndSave (f, files, threads), single) << threads << " threads";
    }
}
