/*
 * Checks how a session's settings are written to XML, read back and limited on the way in. Several
 * tests hand a literal state to readBack, which lets a harness's session read it and write it out
 * again, so the expected values are compared with normalised attribute text. The host-block tests
 * go through the processor's binary block instead and use stateText to compare whole sessions as
 * one string. Some processing settings exist twice, as requested and as applied values, and a
 * number of the checks depend on keeping the two apart.
 */
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using vorel::test::ProcessorHarness;

namespace
{
// Everything goes on one line, so two sessions can be compared with a single string equality and a
// mismatch prints both states in full.
juce::String stateText (const vorel::Session& p)
{
    return p.writeStateXml()->toString (juce::XmlElement::TextFormat().singleLine());
}

// Callers dereference the result, so the text has to be well-formed XML. When it isn't, the failed
// check prints the text.
std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

// Reads `text` into a fresh processor and returns the state it writes back.
std::unique_ptr<juce::XmlElement> readBack (ProcessorHarness& h, const juce::String& text)
{
    // The harness stays with the caller and its session keeps what was read, so a test can query
    // getters afterwards or read a second state over the first.
    auto xml = parse (text);
    // True means that the root tag was accepted. Values out of range inside the element are
    // corrected, not refused, as the limit tests show.
    EXPECT_TRUE (h.session().readStateXml (*xml));
    return h.session().writeStateXml();
}

// Finds a slot by its position among the children, not by its "index" attribute. That works on
// written states because the writer puts out the slots in order. The pointer belongs to `state`
// and is null when there is no SLOTS child or the position is past the end.
const juce::XmlElement* slotElement (const juce::XmlElement& state, int index)
{
    auto* slots = state.getChildByName ("SLOTS");
    return slots != nullptr ? slots->getChildElement (index) : nullptr;
}

// A processor with every setting moved away from its default.
void changeEverything (vorel::Session& p)
{
    // The size comes before the record range because a velocity end of 6 fits in 7 columns but not
    // in the default 5.
    p.setMatrixSize (7, 4);
    p.setRecordRange (1, 6, 1, 3);
    p.setRetriggerMs (140);
    p.setUiScalePreset (2);
    p.setPreviewBpm (96);
    p.setPreviewDivision (32);
    p.setSampleStartOffsetMs (-12);
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-47.3f);
    p.setAutoEndThresholdDb (9);
    p.setAutoEndPadMs (250);
    // Copies the requested processing settings to the applied ones. The offset of -12 and the pad
    // of 250 are now applied, and the two setters after this line change only the requested side
    // to 3 and 400. Moving the commit to the end would make both sides equal and hide a reader
    // that mixes them up.
    p.commitProcessingSettings();
    p.setSampleStartOffsetMs (3);
    p.setAutoEndPadMs (400);
    p.setSlotInputChannel (1, 4, true);
    p.setSlotInputChannel (2, 9, false);
    p.setSlotName (2, "Snare Top");
    p.setSlotOutputGain (2, -7.25f);
    // The toggles flip whatever is there, so the values checked later hold only if this helper
    // runs once on a session still at its defaults.
    p.toggleSlotPolarity (2);
    p.toggleSlotMute (1);
    p.toggleSlotSolo (2, false);
    p.toggleSlotEnabled (1);
    p.setSampleFadeCurve (1);
    p.setSlotTailManual (3, true);
    p.setSlotTailEndMs (3, 640);
    // A fade of 90 ms is shorter than the manual tail of 640 ms, so the rule that cuts a fade to
    // its tail leaves it alone.
    p.setSlotFadeOutMs (3, 90);
    p.setSlotFadeCurve (3, 2);
    p.setLeadSlot (2);

    // The plan carries values at two levels, a channel in its own settings and a round-robin count
    // on note 50, so the round trip covers the nested data as well.
    SamplingPlan plan;
    plan.valid = true;
    plan.current = 48;
    plan.selection.setBit (48);
    plan.notes[50].ownRR = 4;
    plan.settings.midiChannel = 10;
    plan.settings = vorel::sanitiseMidiSamplingSettings (plan.settings);
    plan.notes[50].settings = vorel::sanitiseMidiSamplingSettings (plan.notes[50].settings);
    p.setSamplingPlan (plan);
}
} // namespace

TEST (PluginState, WriterOrderAndFormat)
{
    ProcessorHarness h;
    const auto state = h.session().writeStateXml();
    ASSERT_EQ (state->getTagName(), "VOREL_STATE");

    // The order is part of the expected format. Inserting, renaming or moving an attribute in the
    // writer has to be matched here.
    const juce::StringArray order { "schemaVersion", "columns", "rows", "clampVelocityStart", "clampVelocityEnd",
                                    "clampRoundRobinStart", "clampRoundRobinEnd", "retriggerMs", "leadSlot",
                                    "uiScalePreset", "previewBpm", "previewDivision", "sampleStartOffsetMs",
                                    "appliedSampleStartOffsetMs", "sampleFadeOutMs", "sampleFadeCurve",
                                    "manualNoiseFloorEnabled", "manualNoiseFloorDb", "autoEndThresholdDb",
                                    "autoEndPadMs", "appliedManualNoiseFloorEnabled", "appliedManualNoiseFloorDb",
                                    "appliedAutoEndThresholdDb", "appliedAutoEndPadMs" };
    // Stops the test on a different count, since the loop only walks the expected names and would
    // miss an extra attribute at the end.
    ASSERT_EQ (state->getNumAttributes(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (state->getAttributeName (i), order[i]);

    // Compared as text to pin the number format: integers are plain, decibel values keep one
    // decimal even when whole, and booleans are 0 or 1.
    EXPECT_EQ (state->getStringAttribute ("schemaVersion"), "5");
    EXPECT_EQ (state->getStringAttribute ("manualNoiseFloorDb"), "-60.0");
    EXPECT_EQ (state->getStringAttribute ("manualNoiseFloorEnabled"), "0");
    EXPECT_EQ (state->getStringAttribute ("clampVelocityEnd"), "5");

    // The position of the children matters below, where the slots are fetched as child 1. Stopping
    // here keeps those lookups from running on a state with another shape.
    ASSERT_EQ (state->getNumChildElements(), 2);
    EXPECT_EQ (state->getChildElement (0)->getTagName(), "SAMPLING_PLAN");
    EXPECT_EQ (state->getChildElement (1)->getTagName(), "SLOTS");

    const auto* slots = state->getChildElement (1);
    ASSERT_EQ (slots->getNumChildElements(), kNumSlots);
    // The last slot shows that "index" counts from zero while default names count from one, so
    // index 9 is called SLOT10. Its input of -1 means that no channel is assigned.
    const auto* slot = slots->getChildElement (9);
    EXPECT_EQ (slot->getTagName(), "SLOT");
    const juce::StringArray slotOrder { "index", "name", "enabled", "solo", "muted", "stereo", "input", "gainDb",
                                        "outputGainDb", "polarityInverted", "tailManual", "tailEndMs", "fadeOutMs",
                                        "fadeCurve", "appliedTailManual", "appliedTailEndMs", "appliedFadeOutMs",
                                        "appliedFadeCurve", "noiseFloorDb", "noiseFloorLearned" };
    ASSERT_EQ (slot->getNumAttributes(), slotOrder.size());
    for (int i = 0; i < slotOrder.size(); ++i)
        EXPECT_EQ (slot->getAttributeName (i), slotOrder[i]);
    EXPECT_EQ (slot->getStringAttribute ("index"), "9");
    EXPECT_EQ (slot->getStringAttribute ("name"), "SLOT10");
    EXPECT_EQ (slot->getStringAttribute ("input"), "-1");
    EXPECT_EQ (slot->getStringAttribute ("noiseFloorDb"), "-80.0");
    EXPECT_EQ (slot->getStringAttribute ("gainDb"), "0.0");
}

TEST (PluginState, EverySettingRoundTripsThroughTheHostBlock)
{
    ProcessorHarness a;
    changeEverything (a.session());
    const auto written = stateText (a.session());
    // Guards the test itself: if the changes had no effect, the comparison after loading would
    // pass even with a reader that ignores everything.
    EXPECT_NE (written, stateText (ProcessorHarness().session()));

    juce::MemoryBlock block;
    a.processor().getStateInformation (block);
    // Nine bytes are overhead, so anything larger holds some text and the reads and subtractions
    // below stay in range.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    // The block starts with a four-byte marker and a four-byte text length, both little-endian,
    // followed by the UTF-8 text and a closing zero byte. The length excludes the 8 header bytes
    // and the zero, so a block of 1000 bytes stores 991.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const juce::String text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_FALSE (text.containsChar ('\n'));

    ProcessorHarness b;
    b.processor().setStateInformation (block.getData(), (int) block.getSize());
    // Equal text covers each written attribute at once, but it can't reveal a setting that the
    // writer leaves out on both sides. The getter checks below close that gap with literal values.
    EXPECT_EQ (stateText (b.session()), written);

    auto& p = b.session();
    EXPECT_EQ (p.getColumns(), 7);
    EXPECT_EQ (p.getRows(), 4);
    EXPECT_TRUE ((p.getRecordRange() == RecordRange { 1, 6, 1, 3 }));
    EXPECT_EQ (p.getRetriggerMs(), 140);
    EXPECT_EQ (p.getUiScalePreset(), 2);
    EXPECT_EQ (p.getPreviewBpm(), 96);
    EXPECT_EQ (p.getPreviewDivision(), 32);
    // The requested offset and the applied one must come back separately, here 3 and -12. For the
    // pad, the flag picks the side: false gives the requested 400, true the applied 250.
    EXPECT_EQ (p.getSampleStartOffsetMs(), 3);
    EXPECT_EQ (p.getAppliedSampleStartOffsetMs(), -12);
    EXPECT_EQ (p.getAutoEndPadMs (false), 400);
    EXPECT_EQ (p.getAutoEndPadMs (true), 250);
    EXPECT_FLOAT_EQ (p.getProcessingSettings (true).manualNoiseFloorDb, -47.3f);
    // The pending flag follows from requested and applied values that still differ after loading.
    EXPECT_TRUE (p.hasPendingProcessingChanges());
    EXPECT_EQ (p.getSlotSettings (1).inputChannel, 4);
    EXPECT_TRUE (p.getSlotSettings (1).stereo);
    EXPECT_FALSE (p.getSlotSettings (1).enabled);
    EXPECT_TRUE (p.getSlotSettings (1).muted);
    EXPECT_EQ (p.getSlotSettings (2).name, "Snare Top");
    EXPECT_FLOAT_EQ (p.getSlotSettings (2).outputGainDb, -7.25f);
    EXPECT_TRUE (p.getSlotSettings (2).polarityInverted);
    EXPECT_TRUE (p.getSlotSettings (2).solo);
    EXPECT_EQ (p.getEffectiveLeadSlot(), 2);
    const auto tail = p.getSlotTailSettings (3, false);
    EXPECT_TRUE (tail.tailManual);
    EXPECT_EQ (tail.tailEndMs, 640);
    EXPECT_EQ (tail.fadeOutMs, 90);
    EXPECT_EQ (tail.fadeCurve, 2);
    EXPECT_EQ (p.getSampleFadeCurve(), 1);
    const auto plan = p.getSamplingPlan();
    EXPECT_TRUE (plan.valid);
    EXPECT_EQ (plan.current, 48);
    EXPECT_EQ (plan.notes[50].ownRR, 4);
    EXPECT_EQ (plan.settings.midiChannel, 10);
}

TEST (PluginState, RootTag)
{
    ProcessorHarness h;
    auto& p = h.session();
    const auto before = stateText (p);

    // The columns attribute would be valid in a proper state, so unchanged text shows that the
    // root tag is checked before anything is taken over.
    auto foreign = parse ("<PROJECT columns=\"9\"/>");
    EXPECT_FALSE (p.readStateXml (*foreign));
    EXPECT_EQ (stateText (p), before);

    // The root tag is matched without regard to case, and a state without a schemaVersion is still
    // read.
    auto lower = parse ("<vorel_state columns=\"9\" rows=\"2\"/>");
    EXPECT_TRUE (p.readStateXml (*lower));
    EXPECT_EQ (p.getColumns(), 9);
    EXPECT_EQ (p.getRows(), 2);
}

TEST (PluginState, MalformedOrForeignHostBlocksChangeNothing)
{
    ProcessorHarness source;
    // A size unlike the default makes an accepted block visible: if one of the damaged copies were
    // read, the text would no longer equal `before`.
    source.session().setMatrixSize (9, 9);
    juce::MemoryBlock good;
    source.processor().getStateInformation (good);

    ProcessorHarness h;
    auto& p = h.session();
    const auto before = stateText (p);

    // Each case starts from its own copy of the good block, so damage from one case never carries
    // over to the next.
    auto withBytes = [&] (std::function<void (juce::MemoryBlock&)> change) {
        juce::MemoryBlock b (good);
        change (b);
        return b;
    };
    // A correctly packed block whose XML parses, so it gets through the unpacking and is turned
    // down only for its root tag.
    juce::MemoryBlock foreignRoot;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER_STATE"), foreignRoot);

    // The cases break the block at successive layers: too short for any text, wrong marker, zero
    // length, a length that promises more text than is there, unparsable text, and finally a
    // foreign root. XOR with a non-zero value is sure to change the marker byte.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> blocks {
        { "eight bytes", withBytes ([] (juce::MemoryBlock& b) { b.setSize (8); }) },
        { "other magic", withBytes ([] (juce::MemoryBlock& b) { static_cast<juce::uint8*> (b.getData())[0] ^= 0x5a; }) },
        { "length zero", withBytes ([] (juce::MemoryBlock& b) { static_cast<juce::uint32*> (b.getData())[1] = 0; }) },
        { "truncated text", withBytes ([] (juce::MemoryBlock& b) { b.setSize (b.getSize() / 2); }) },
        { "not XML", withBytes ([] (juce::MemoryBlock& b) {
              auto* bytes = static_cast<char*> (b.getData());
              // Header and final zero byte stay as they were, so the content of the text is the
              // only thing wrong.
              for (size_t i = 8; i + 1 < b.getSize(); ++i)
                  bytes[i] = '#';
          }) },
        { "foreign root", foreignRoot },
    };

    for (const auto& [name, block] : blocks)
    {
        h.processor().setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (stateText (p), before) << name;
    }
    // A null pointer has to be turned down even though the size claims 100 bytes.
    h.processor().setStateInformation (nullptr, 100);
    EXPECT_EQ (stateText (p), before);

    // The untouched block still loads into the same processor. That proves the refusals came from
    // the damage, and that they left the processor usable.
    h.processor().setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_EQ (p.getColumns(), 9);
}

// A state without schemaVersion counts as older than version 3. Its applied attributes are ignored
// and the requested values are committed in their place.
TEST (PluginState, OlderStatesCommitTheirRequestedSettings)
{
    ProcessorHarness h;
    auto& p = h.session();
    auto state = readBack (h, "<VOREL_STATE sampleStartOffsetMs=\"7\" autoEndPadMs=\"500\" "
                              "appliedSampleStartOffsetMs=\"-20\" appliedAutoEndPadMs=\"20\">"
                              "<SLOTS><SLOT index=\"0\" tailManual=\"1\" tailEndMs=\"400\" appliedTailManual=\"0\"/>"
                              "</SLOTS></VOREL_STATE>");
    // The applied offset is the requested 7, not the -20 in the text. The slot follows the same
    // rule: its appliedTailManual of 0 gives way to the requested 1.
    EXPECT_EQ (p.getAppliedSampleStartOffsetMs(), 7);
    EXPECT_EQ (p.getAutoEndPadMs (true), 500);
    EXPECT_TRUE (p.getSlotTailSettings (0, true).tailManual);
    EXPECT_FALSE (p.hasPendingProcessingChanges());

    // From version 3 on the applied values are kept as written.
    readBack (h, "<VOREL_STATE schemaVersion=\"3\" sampleStartOffsetMs=\"7\" appliedSampleStartOffsetMs=\"-20\"/>");
    // The requested 7 and the applied -20 now stay apart, which is what leaves a change pending.
    EXPECT_EQ (p.getAppliedSampleStartOffsetMs(), -20);
    EXPECT_TRUE (p.hasPendingProcessingChanges());
}

TEST (PluginState, TopLevelLimits)
{
    // One input and one attribute to look at. An input may appear twice to check two results, such
    // as a requested value and its applied counterpart.
    struct Case
    {
        const char* attributes;
        const char* name;
        const char* expected;
    };
    // Numbers are read leniently: blanks and a plus sign may lead, trailing letters are dropped,
    // and "abc" counts as 0, which the lower limit then raises to 20. Most values out of range
    // move to the nearest limit, but an infinite noise floor returns to its default of -60.0 and
    // lead slot 12 becomes 0. With 4 columns, the missing velocity end is limited to 4 instead of
    // its default 5.
    const Case cases[] = {
        { "previewDivision=\"8\"", "previewDivision", "16" },
        { "previewDivision=\"32\"", "previewDivision", "32" },
        { "previewBpm=\"10\"", "previewBpm", "40" },
        { "previewBpm=\"  +250xyz\"", "previewBpm", "250" },
        { "uiScalePreset=\"7\"", "uiScalePreset", "2" },
        { "retriggerMs=\"5\"", "retriggerMs", "20" },
        { "retriggerMs=\"900\"", "retriggerMs", "500" },
        { "retriggerMs=\"abc\"", "retriggerMs", "20" },
        { "sampleStartOffsetMs=\"-80\"", "sampleStartOffsetMs", "-50" },
        { "sampleStartOffsetMs=\"-80\"", "appliedSampleStartOffsetMs", "-50" },
        { "schemaVersion=\"5\" sampleStartOffsetMs=\"-80\" appliedSampleStartOffsetMs=\"30\"", "appliedSampleStartOffsetMs", "20" },
        { "manualNoiseFloorDb=\"0\"", "manualNoiseFloorDb", "-10.0" },
        { "manualNoiseFloorDb=\"-18.3\"", "manualNoiseFloorDb", "-18.3" },
        { "manualNoiseFloorDb=\"inf\"", "manualNoiseFloorDb", "-60.0" },
        { "manualNoiseFloorEnabled=\" yes\"", "manualNoiseFloorEnabled", "1" },
        { "manualNoiseFloorEnabled=\"no\"", "manualNoiseFloorEnabled", "0" },
        { "autoEndThresholdDb=\"40\"", "autoEndThresholdDb", "36" },
        { "autoEndPadMs=\"-1\"", "autoEndPadMs", "0" },
        { "columns=\"0\" rows=\"20\"", "columns", "1" },
        { "columns=\"0\" rows=\"20\"", "rows", "12" },
        { "columns=\"4\" clampVelocityStart=\"2\"", "clampVelocityEnd", "4" },
        { "leadSlot=\"12\"", "leadSlot", "0" },
    };

    for (const auto& c : cases)
    {
        // A new harness for each case, so nothing read earlier can affect the result.
        ProcessorHarness h;
        const auto state = readBack (h, juce::String ("<VOREL_STATE ") + c.attributes + "/>");
        EXPECT_EQ (state->getStringAttribute (c.name), c.expected) << c.attributes;
    }
}

TEST (PluginState, SlotElements)
{
    ProcessorHarness h;
    // Indices 10 and -1 and the entry with no index match no slot and must be skipped; the loop at
    // the end would catch them landing somewhere. With no schemaVersion, applied values follow the
    // requested ones.
    const auto state = readBack (h, "<VOREL_STATE sampleFadeOutMs=\"400\"><SLOTS>"
                                    "<SLOT index=\"10\" name=\"TEN\"/>"
                                    "<SLOT index=\"-1\" name=\"NEG\"/>"
                                    "<SLOT name=\"NONE\"/>"
                                    "<SLOT index=\"1\" name=\"  Kick In  \" stereo=\"1\" input=\"31\"/>"
                                    "<SLOT index=\"2\" name=\"\" input=\"45\"/>"
                                    "<SLOT index=\"3\" name=\"sl4\" input=\"-3\"/>"
                                    "<SLOT index=\"4\" name=\"first\"/><OTHER index=\"4\" name=\"Overhead\"/>"
                                    "<SLOT index=\"5\" outputGainDb=\"12\" gainDb=\"-6\" noiseFloorDb=\"-20\"/>"
                                    "<SLOT index=\"6\" outputGainDb=\"-90\" noiseFloorDb=\"-120\" noiseFloorLearned=\"0\"/>"
                                    "</SLOTS></VOREL_STATE>");

    auto attr = [&] (int slot, const char* name) { return slotElement (*state, slot)->getStringAttribute (name); };

    EXPECT_EQ (attr (1, "name"), "Kick In");
    // Channels run from 0 to 31. A stereo slot also uses the next channel, so its first can be at
    // most 30, while the mono slot below may stop at 31.
    EXPECT_EQ (attr (1, "input"), "30");
    EXPECT_EQ (attr (1, "stereo"), "1");
    EXPECT_EQ (attr (2, "name"), "SLOT3");
    EXPECT_EQ (attr (2, "input"), "31");
    // Not only an empty name falls back to the default; "sl4" on this slot does too.
    EXPECT_EQ (attr (3, "name"), "SLOT4");
    // Negative inputs are written back unchanged rather than turned into -1.
    EXPECT_EQ (attr (3, "input"), "-3");
    EXPECT_EQ (attr (4, "name"), "Overhead"); // a later child overwrites, whatever its tag
    EXPECT_EQ (attr (5, "outputGainDb"), "6.0");
    // The gainDb of -6 in the text is not taken over; the writer still puts out 0.0.
    EXPECT_EQ (attr (5, "gainDb"), "0.0");
    EXPECT_EQ (attr (5, "noiseFloorDb"), "-30.0");
    // A noise floor without the "learned" attribute counts as learned. An explicit 0 wins on slot
    // 6, and slot 1, which has neither attribute, stays unlearned.
    EXPECT_EQ (attr (5, "noiseFloorLearned"), "1");
    EXPECT_EQ (attr (6, "outputGainDb"), "-68.0");
    EXPECT_EQ (attr (6, "noiseFloorDb"), "-96.0");
    EXPECT_EQ (attr (6, "noiseFloorLearned"), "0");
    EXPECT_EQ (attr (1, "noiseFloorLearned"), "0");

    // Addressed slots without "fadeOutMs" take the global fade; unaddressed ones are reset.
    EXPECT_EQ (attr (1, "fadeOutMs"), "400");
    EXPECT_EQ (attr (1, "appliedFadeOutMs"), "400");
    // These slots keep a fade of 150 even though the global fade is 400, since only addressed
    // slots inherit it.
    for (int unaddressed : { 0, 7, 8, 9 })
    {
        EXPECT_EQ (attr (unaddressed, "fadeOutMs"), "150") << unaddressed;
        EXPECT_EQ (attr (unaddressed, "name"), defaultSlotName (unaddressed)) << unaddressed;
        // Slot 0 is the one slot with an input by default.
        EXPECT_EQ (attr (unaddressed, "input"), unaddressed == 0 ? "0" : "-1") << unaddressed;
        EXPECT_EQ (attr (unaddressed, "noiseFloorLearned"), "0") << unaddressed;
    }
}

// A manual tail caps the fade, because a fade can't be longer than the tail it ends. With an
// automatic tail the fade keeps its own value.
TEST (PluginState, SlotTailLimits)
{
    struct Case
    {
        const char* slot;
        const char* fade;
        const char* appliedFade;
    };
    // Requested and applied fades are each cut to their own tail. A missing applied fade starts
    // from the requested one after that was limited: 4000 is cut to 300, and 300 stays although
    // the applied tail is automatic. In the last case 2000 passes on the requested side, then the
    // applied tail of 100 cuts it to 100.
    const Case cases[] = {
        { "tailManual=\"1\" tailEndMs=\"300\" fadeOutMs=\"4000\"", "300", "300" },
        { "tailManual=\"0\" tailEndMs=\"300\" fadeOutMs=\"4000\"", "4000", "4000" },
        { "tailManual=\"1\" tailEndMs=\"9000\" fadeOutMs=\"7000\"", "5000", "5000" },
        { "tailManual=\"1\" tailEndMs=\"5\" fadeOutMs=\"3\"", "10", "10" },
        { "tailManual=\"1\" tailEndMs=\"300\" fadeOutMs=\"4000\" appliedTailManual=\"0\"", "300", "300" },
        { "tailManual=\"1\" tailEndMs=\"300\" fadeOutMs=\"250\" appliedTailManual=\"0\" appliedFadeOutMs=\"900\"", "250", "900" },
        { "tailManual=\"0\" fadeOutMs=\"2000\" appliedTailManual=\"1\" appliedTailEndMs=\"100\"", "2000", "100" },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness h;
        // Version 5 makes the reader honour the applied attributes in the text.
        const auto state = readBack (h, juce::String ("<VOREL_STATE schemaVersion=\"5\"><SLOTS><SLOT index=\"0\" ")
                                            + c.slot + "/></SLOTS></VOREL_STATE>");
        EXPECT_EQ (slotElement (*state, 0)->getStringAttribute ("fadeOutMs"), c.fade) << c.slot;
        EXPECT_EQ (slotElement (*state, 0)->getStringAttribute ("appliedFadeOutMs"), c.appliedFade) << c.slot;
    }

    ProcessorHarness h;
    const auto curves = readBack (h, "<VOREL_STATE sampleFadeCurve=\"2\"><SLOTS><SLOT index=\"0\"/>"
                                     "<SLOT index=\"1\" fadeCurve=\"7\"/></SLOTS></VOREL_STATE>");
    // Slot 0 has no curve and inherits the global 2. An invalid 7 becomes 0, not the global value,
    // and the unaddressed slot 2 is 0 as well.
    EXPECT_EQ (slotElement (*curves, 0)->getStringAttribute ("fadeCurve"), "2");
    EXPECT_EQ (slotElement (*curves, 1)->getStringAttribute ("fadeCurve"), "0");
    EXPECT_EQ (slotElement (*curves, 2)->getStringAttribute ("fadeCurve"), "0");

    // The global fade is limited for the state and its slots, the raw value for a slot's default.
    const auto fades = readBack (h, "<VOREL_STATE sampleFadeOutMs=\"5\"><SLOTS><SLOT index=\"0\"/>"
                                    "<SLOT index=\"1\" tailManual=\"1\" tailEndMs=\"40\"/></SLOTS></VOREL_STATE>");
    // The minimum of 10 replaces 5 here. Slot 1 has a manual tail of 40, which is long enough not
    // to cut the fade further.
    EXPECT_EQ (fades->getStringAttribute ("sampleFadeOutMs"), "10");
    EXPECT_EQ (slotElement (*fades, 0)->getStringAttribute ("fadeOutMs"), "10");
    EXPECT_EQ (slotElement (*fades, 1)->getStringAttribute ("fadeOutMs"), "10");
}

TEST (PluginState, SamplingPlanChild)
{
    ProcessorHarness h;
    auto& p = h.session();
    // The child's tag is matched without regard to case, like the root's.
    readBack (h, "<VOREL_STATE><sampling_plan current=\"61\" valid=\"1\"/></VOREL_STATE>");
    EXPECT_EQ (p.getSamplingPlan().current, 61);
    EXPECT_TRUE (p.getSamplingPlan().valid);

    // Without the child the plan returns to its defaults.
    readBack (h, "<VOREL_STATE/>");
    // The same session still held note 61 from the first read, so these values show that reading
    // replaces the plan and doesn't merge into it.
    EXPECT_EQ (p.getSamplingPlan().current, 36);
    EXPECT_FALSE (p.getSamplingPlan().valid);
}
