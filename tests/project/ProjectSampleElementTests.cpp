#include "CellTestUtils.h"
#include "ProjectTestUtils.h"

#include "project/ProjectBase64.h"
#include "project/ProjectSampleElement.h"
#include "project/XmlFieldArchiver.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vorel::project;
using namespace vorel::project::testing;

namespace
{
// Written, turned into text as the project writes it, and parsed back.
std::unique_ptr<juce::XmlElement> writtenSample (CellRecord cell)
{
    juce::XmlElement element ("SAMPLE");
    archiveSampleMetadata (element, cell, false);
    return juce::parseXML (element.toString());
}

std::string readSampleError (juce::XmlElement& element, bool virtualDefault = false)
{
    CellRecord cell;
    return thrownMessage ([&] { archiveSampleMetadata (element, cell, true, virtualDefault); });
}

juce::String encodedBlock (const juce::MemoryBlock& block) { return block.toBase64Encoding(); }

void replaceWaveformText (juce::XmlElement& sample, const juce::String& text)
{
    auto* waveforms = sample.getChildByName ("WAVEFORMS");
    waveforms->deleteAllChildElements();
    waveforms->addTextElement (text);
}
} // namespace

TEST (ProjectSampleElement, WriteThenReadReproducesEveryField)
{
    for (std::uint32_t seed : { 1u, 6u, 13u })
    {
        const auto original = makeTestCell (seed);
        auto element = writtenSample (original);
        ASSERT_NE (element, nullptr);

        CellRecord back;
        archiveSampleMetadata (*element, back, true);
        expectSameCell (original, back, false);
    }
}

TEST (ProjectSampleElement, WaveformBlockForm)
{
    auto element = writtenSample (makeTestCell (2));
    const auto* waveforms = element->getChildByName ("WAVEFORMS");
    ASSERT_NE (waveforms, nullptr);
    EXPECT_EQ (waveforms->getStringAttribute ("encoding"), "float32le-v1");
    const auto text = waveforms->getAllSubText();
    EXPECT_TRUE (text.startsWith ("40960."));
    EXPECT_EQ (text.length(), 6 + 54614);
    EXPECT_FALSE (element->hasAttribute ("slotWaveformMinimum_0_0"));
    EXPECT_TRUE (element->hasAttribute ("sourceFormat_9"));
    EXPECT_FALSE (element->hasAttribute ("audio"));
    EXPECT_FALSE (element->hasAttribute ("fixedPosition"));

    // The framework's own decoder agrees with ours.
    juce::MemoryBlock ours, theirs;
    ASSERT_TRUE (decodeBase64Block (text, waveformBlockBytes, ours));
    ASSERT_TRUE (theirs.fromBase64Encoding (text));
    EXPECT_EQ (ours, theirs);
}

TEST (ProjectSampleElement, LegacyWaveformAttributes)
{
    const auto original = makeTestCell (5);
    auto element = writtenSample (original);
    element->removeChildElement (element->getChildByName ("WAVEFORMS"), true);
    for (int s = 0; s < kNumSlots; ++s)
        for (int p = 0; p < kOverviewPoints; ++p)
        {
            const auto key = juce::String (s) + "_" + juce::String (p);
            element->setAttribute ("slotWaveformMinimum_" + key, formatDouble (original.slotWaveformMinimum[(size_t) s][(size_t) p]));
            element->setAttribute ("slotWaveformMaximum_" + key, formatDouble (original.slotWaveformMaximum[(size_t) s][(size_t) p]));
        }

    CellRecord back;
    archiveSampleMetadata (*element, back, true);
    expectSameCell (original, back, false);

    element->setAttribute ("slotWaveformMaximum_3_100", "nan");
    EXPECT_EQ (readSampleError (*element), "Invalid project number");
}

TEST (ProjectSampleElement, WaveformBlockRefusals)
{
    const auto base = writtenSample (makeTestCell (3));

    juce::MemoryBlock shortBlock (40956, true);
    juce::MemoryBlock nanBlock (waveformBlockBytes, true);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy (static_cast<char*> (nanBlock.getData()) + 4 * 777, &nan, 4);
    juce::MemoryBlock infBlock (waveformBlockBytes, true);
    const auto inf = std::numeric_limits<float>::infinity();
    std::memcpy (static_cast<char*> (infBlock.getData()) + 4 * 10239, &inf, 4);
    const auto good = base->getChildByName ("WAVEFORMS")->getAllSubText();

    struct Case
    {
        const char* label;
        std::function<void (juce::XmlElement&)> change;
        std::string message;
    };
    const std::vector<Case> cases {
        { "other encoding", [] (auto& e) { e.getChildByName ("WAVEFORMS")->setAttribute ("encoding", "float32be-v1"); }, "Unsupported waveform encoding" },
        { "no encoding", [] (auto& e) { e.getChildByName ("WAVEFORMS")->removeAttribute ("encoding"); }, "Unsupported waveform encoding" },
        { "40956 bytes", [&] (auto& e) { replaceWaveformText (e, encodedBlock (shortBlock)); }, "Invalid waveform block" },
        { "too long", [&] (auto& e) { replaceWaveformText (e, good + juce::String::repeatedString (" ", 81920)); }, "Invalid waveform block" },
        { "count without data", [] (auto& e) { replaceWaveformText (e, "40960.AAAA"); }, "Invalid waveform block" },
        { "huge count", [] (auto& e) { replaceWaveformText (e, "99999999999999."); }, "Invalid waveform block" },
        { "negative count", [] (auto& e) { replaceWaveformText (e, "-5.AAAA"); }, "Invalid waveform block" },
        { "no dot", [] (auto& e) { replaceWaveformText (e, "40960"); }, "Invalid waveform block" },
        { "nan value", [&] (auto& e) { replaceWaveformText (e, encodedBlock (nanBlock)); }, "Invalid waveform value" },
        { "infinite value", [&] (auto& e) { replaceWaveformText (e, encodedBlock (infBlock)); }, "Invalid waveform value" },
        { "bit depth 12", [] (auto& e) { e.setAttribute ("sourceFormat_3", 12); }, "Invalid source bit depth" },
        { "anchor 500 / 480", [] (auto& e) { e.setAttribute ("autoTrimZeroStartSample", 500); }, "Invalid Auto Trim anchor" },
        { "anchor -2", [] (auto& e) { e.setAttribute ("autoTrimZeroStartSample", -2); }, "Invalid Auto Trim anchor" },
        { "gain 120.5", [] (auto& e) { e.setAttribute ("dynamicsGainDb", "120.5"); }, "Invalid dynamics gain" },
        { "gain -121", [] (auto& e) { e.setAttribute ("dynamicsGainDb", "-121"); }, "Invalid dynamics gain" },
        { "gain nan", [] (auto& e) { e.setAttribute ("dynamicsGainDb", "nan"); }, "Invalid dynamics gain" },
        { "peak inf", [] (auto& e) { e.setAttribute ("peak", "inf"); }, "Invalid project number" },
        { "rate nan", [] (auto& e) { e.setAttribute ("sampleRate", "nan"); }, "Invalid project number" },
    };
    for (const auto& c : cases)
    {
        auto element = std::make_unique<juce::XmlElement> (*base);
        c.change (*element);
        EXPECT_EQ (readSampleError (*element), c.message) << c.label;
    }
}

TEST (ProjectSampleElement, DirectlyReadAttributes)
{
    const auto base = writtenSample (makeTestCell (4));
    const auto readWith = [&] (const std::function<void (juce::XmlElement&)>& change, bool virtualDefault = false)
    {
        juce::XmlElement element (*base);
        change (element);
        CellRecord cell;
        archiveSampleMetadata (element, cell, true, virtualDefault);
        return cell;
    };

    EXPECT_EQ (readWith ([] (auto& e) { e.setAttribute ("sourceFormat_3", -32); }).sourceFormat[3], -32);
    EXPECT_EQ (readWith ([] (auto& e) { e.removeAttribute ("sourceFormat_0"); }).sourceFormat[0], 0);
    EXPECT_EQ (readWith ([] (auto& e) { e.removeAttribute ("autoTrimZeroStartSample"); }).autoTrimZeroStartSample, -1);
    EXPECT_EQ (readWith ([] (auto& e) { e.setAttribute ("autoTrimZeroStartSample", 480); }).autoTrimZeroStartSample, 480);
    EXPECT_EQ (readWith ([] (auto& e) { e.setAttribute ("dynamicsGainDb", "120"); }).dynamicsGainDb, 120.0f);
    EXPECT_EQ (readWith ([] (auto& e) { e.removeAttribute ("dynamicsGainDb"); }).dynamicsGainDb, 0.0f);

    const auto withoutVirtual = [] (auto& e) { e.removeAttribute ("virtualInstrumentSource"); };
    EXPECT_TRUE (readWith (withoutVirtual, true).virtualInstrumentSource);
    EXPECT_FALSE (readWith (withoutVirtual, false).virtualInstrumentSource);
    EXPECT_TRUE (readWith ([] (auto& e) { e.setAttribute ("virtualInstrumentSource", " yes"); }).virtualInstrumentSource);
    EXPECT_FALSE (readWith ([] (auto& e) { e.setAttribute ("virtualInstrumentSource", "0"); }, true).virtualInstrumentSource);
}
