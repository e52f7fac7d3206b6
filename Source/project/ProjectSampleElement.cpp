/*
 * Maps a cell's metadata to the attributes of one XML element and back, with one sequence of steps
 * serving both directions. Plain fields go through XmlFieldArchiver; values that need their own
 * fallback or check are handled by hand between them. The waveform curves travel as one encoded
 * block in a child element. Order matters where a check uses a field read earlier. A failed check
 * throws, and the cell may then be partly overwritten.
 */
#include "ProjectSampleElement.h"

#include "ProjectBase64.h"
#include "XmlFieldArchiver.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vorel::project
{
namespace
{
[[noreturn]] void fail (const char* message) { throw std::runtime_error (message); }

bool isKnownBitDepth (int bits)
{
    // Zero is accepted because it is also the value given to a slot without the attribute; the
    // negative forms exist only for 32 and 64.
    switch (bits)
    {
        case 0: case 8: case 16: case 24: case 32: case 64: case -32: case -64: return true;
        default: return false;
    }
}

void writeWaveforms (juce::XmlElement& element, const CellRecord& cell)
{
    // The block starts uninitialised, so the loops must fill it exactly: waveformBlockBytes has to
    // equal four bytes for every value of both curve sets. The order is all minimum curves, then
    // all maximum curves, and the reader depends on it.
    juce::MemoryBlock block (waveformBlockBytes, false);
    auto* out = static_cast<std::uint32_t*> (block.getData());
    size_t k = 0;
    for (const auto* curves : { &cell.slotWaveformMinimum, &cell.slotWaveformMaximum })
        for (const auto& curve : *curves)
            for (const auto value : curve)
            {
                std::uint32_t bits;
                std::memcpy (&bits, &value, 4);
                out[k++] = juce::ByteOrder::swapIfBigEndian (bits);
            }

    auto* child = element.createNewChildElement ("WAVEFORMS");
    child->setAttribute ("encoding", waveformEncoding);
    // JUCE's own text form, with the byte count and a dot in front, is not standard Base64, so the
    // decoder has to expect the same form.
    child->addTextElement (block.toBase64Encoding());
}

void readWaveforms (const juce::XmlElement& child, CellRecord& cell)
{
    // A missing label is refused just like a different one, so the block is never decoded on a
    // guess.
    if (! child.hasAttribute ("encoding") || child.getStringAttribute ("encoding") != waveformEncoding)
        fail ("Unsupported waveform encoding");

    const auto text = child.getAllSubText();
    juce::MemoryBlock block;
    // The length is tested before decoding, which bounds the work for an overlong text. The exact
    // size test keeps the loops below from reading past the block.
    if (text.length() > maxWaveformTextLength || ! decodeBase64Block (text, waveformBlockBytes, block)
        || block.getSize() != waveformBlockBytes)
        fail ("Invalid waveform block");

    const auto* in = static_cast<const std::uint32_t*> (block.getData());
    size_t k = 0;
    for (auto* curves : { &cell.slotWaveformMinimum, &cell.slotWaveformMaximum })
        for (auto& curve : *curves)
            for (auto& value : curve)
            {
                const auto bits = juce::ByteOrder::swapIfBigEndian (in[k++]);
                float v;
                std::memcpy (&v, &bits, 4);
                // Any bit pattern can come out of the block, so NaN and infinity are stopped here
                // before they reach the cell.
                if (! std::isfinite (v))
                    fail ("Invalid waveform value");
                value = v;
            }
}
} // namespace

void archiveSampleMetadata (juce::XmlElement& element, CellRecord& cell, bool reading,
                            bool virtualInstrumentWhenMissing)
{
    XmlFieldArchiver a (element, reading);

    a.visit ("slotNames", cell.slotNames);
    a.visit ("slotChannelStarts", cell.slotChannelStarts);
    a.visit ("slotChannelCounts", cell.slotChannelCounts);
    a.visit ("slotPeaks", cell.slotPeaks);
    a.visit ("slotRms", cell.slotRms);

    if (reading)
    {
        // Without the child element the curves come from two plain attributes, a form this
        // function reads but does not write. When both are present, the child wins.
        if (const auto* child = element.getChildByName ("WAVEFORMS"))
            readWaveforms (*child, cell);
        else
        {
            a.visit ("slotWaveformMinimum", cell.slotWaveformMinimum);
            a.visit ("slotWaveformMaximum", cell.slotWaveformMaximum);
        }
    }
    else
    {
        writeWaveforms (element, cell);
    }

    a.visit ("peak", cell.peak);
    a.visit ("rms", cell.rms);
    a.visit ("sampleRate", cell.sampleRate);

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        // Each slot has its own attribute, from "sourceFormat_0" on. A missing one gives 0, while
        // a present one with an unknown depth fails the whole read.
        const auto key = "sourceFormat_" + juce::String (slot);
        auto& format = cell.sourceFormat[(size_t) slot];
        if (! reading)
            element.setAttribute (key, (int) format);
        else if (! element.hasAttribute (key))
            format = 0;
        else if (const auto bits = parseInt32Saturated (element.getStringAttribute (key)); isKnownBitDepth (bits))
            format = bits;
        else
            fail ("Invalid source bit depth");
    }

    // A missing attribute takes the caller's choice, so the caller decides what an element that
    // says nothing about its source means.
    if (! reading)
        element.setAttribute ("virtualInstrumentSource", cell.virtualInstrumentSource ? "1" : "0");
    else if (element.hasAttribute ("virtualInstrumentSource"))
        cell.virtualInstrumentSource = element.getBoolAttribute ("virtualInstrumentSource");
    else
        cell.virtualInstrumentSource = virtualInstrumentWhenMissing;

    a.visit ("sourceOrder", cell.sourceOrder);
    a.visit ("punchRecorded", cell.punchRecorded);
    a.visit ("appliedOffsetSamples", cell.appliedOffsetSamples);
    a.visit ("appliedFadeOutSamples", cell.appliedFadeOutSamples);
    a.visit ("slotAppliedEndSamples", cell.slotAppliedEndSamples);
    a.visit ("slotDetectedEndSamples", cell.slotDetectedEndSamples);
    a.visit ("slotAppliedFadeOutSamples", cell.slotAppliedFadeOutSamples);
    a.visit ("requestedOffsetMs", cell.requestedOffsetMs);
    a.visit ("requestedManualEnd", cell.requestedManualEnd);
    a.visit ("requestedEndMs", cell.requestedEndMs);
    a.visit ("requestedFadeOutMs", cell.requestedFadeOutMs);
    a.visit ("requestedSlotFadeOutMs", cell.requestedSlotFadeOutMs);
    a.visit ("requestedFadeCurve", cell.requestedFadeCurve);
    a.visit ("requestedSlotFadeCurve", cell.requestedSlotFadeCurve);
    a.visit ("requestedAutoEndThresholdDb", cell.requestedAutoEndThresholdDb);
    a.visit ("requestedAutoEndPadMs", cell.requestedAutoEndPadMs);
    a.visit ("liveSourceStartSearchSample", cell.liveSourceStartSearchSample);
    a.visit ("sourceZeroStartSample", cell.sourceZeroStartSample);

    // Must stay after the visit of sourceZeroStartSample, because the anchor is compared with the
    // value just read. With a zero start of 480, the anchors -1 and 480 pass and 481 throws; a
    // missing attribute gives -1.
    if (! reading)
        element.setAttribute ("autoTrimZeroStartSample", (int) cell.autoTrimZeroStartSample);
    else if (! element.hasAttribute ("autoTrimZeroStartSample"))
        cell.autoTrimZeroStartSample = -1;
    else
    {
        const auto anchor = parseInt32Saturated (element.getStringAttribute ("autoTrimZeroStartSample"));
        if (anchor != -1 && anchor != cell.sourceZeroStartSample)
            fail ("Invalid Auto Trim anchor");
        cell.autoTrimZeroStartSample = anchor;
    }

    a.visit ("sourceLeadSlot", cell.sourceLeadSlot);
    a.visit ("layerNormalizationGain", cell.layerNormalizationGain);

    if (! reading)
        element.setAttribute ("dynamicsGainDb", formatDouble ((double) cell.dynamicsGainDb));
    else if (! element.hasAttribute ("dynamicsGainDb"))
        cell.dynamicsGainDb = 0.0f;
    else
    {
        // The value is narrowed to float before the checks, so they judge exactly what is stored.
        // The range includes its ends: -120 passes and 120.5 throws.
        const auto gain = (float) parseDouble (element.getStringAttribute ("dynamicsGainDb"));
        if (! std::isfinite (gain) || std::abs (gain) > 120.0f)
            fail ("Invalid dynamics gain");
        cell.dynamicsGainDb = gain;
    }

    a.visit ("preserveAutomaticTailToBoundary", cell.preserveAutomaticTailToBoundary);
}

} // namespace vorel::project
