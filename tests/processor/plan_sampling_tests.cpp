/*
 * Checks the MIDI sampling recipe and the sampling plan built on it. Sanitising turns any recipe
 * into a normal form with limited, ordered values. A plan holds one global recipe, a selection of
 * keys and an entry per key that may override parts of the recipe; it is written to XML and read
 * back with limits applied. Asking for the effective settings of a key merges the global recipe
 * with that key's overrides. The tests compare fields one by one, and use whole-object equality
 * where nothing may be lost.
 */
#include "processor/SamplingPlan.h"

#include <gtest/gtest.h>

namespace
{
// Uses EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After
// a failed parse the caller still receives the null pointer.
std::unique_ptr<juce::XmlElement> parse (const char* text)
{
    auto xml = juce::parseXML (juce::String (text));
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

// Lists the selected notes in ascending order over the 128 MIDI notes, so a whole selection can be
// compared in one step.
std::vector<int> selectedNotes (const SamplingPlan& plan)
{
    std::vector<int> notes;
    for (int n = 0; n < 128; ++n)
        if (plan.selection[n])
            notes.push_back (n);
    return notes;
}
} // namespace

TEST (MidiSamplingSettings, Defaults)
{
    const vorel::MidiSamplingSettings s;
    EXPECT_EQ (s.midiNote, 36);
    // The note list mirrors midiNote in its first entry, and entries beyond midiNoteCount stay 0.
    // The velocity points are also 0 before sanitising, which fills in those of the layers in use.
    EXPECT_EQ (s.midiNotes[0], 36);
    EXPECT_EQ (s.midiNotes[1], 0);
    EXPECT_EQ (s.midiNoteCount, 1);
    EXPECT_EQ (s.midiChannel, 1);
    EXPECT_EQ (s.minimumVelocity, 1);
    EXPECT_EQ (s.maximumVelocity, 127);
    EXPECT_EQ (s.velocityLayers, 5);
    EXPECT_FALSE (s.customVelocityMap);
    EXPECT_EQ (s.velocityPoints[11], 0);
    EXPECT_EQ (s.repetitions, 5);
    EXPECT_EQ (s.noteLengthMs, 100);
    EXPECT_EQ (s.triggerIntervalMs, 1800);
    EXPECT_TRUE (s.monitor);
    EXPECT_TRUE (s.autoPreRun);
    EXPECT_EQ (s.renderMode, vorel::InstrumentRenderMode::automaticOffline);
}

TEST (MidiSamplingSettings, SanitiseClampsAndNormalises)
{
    vorel::MidiSamplingSettings s;
    s.midiNote = 200;
    // The list 64, 38, 64, 300 is limited to 127, sorted and freed of duplicates, which leaves 38,
    // 64, 127 and a count of 3. The separate midiNote of 200 is not kept: it becomes the first
    // entry of the list, 38.
    s.midiNoteCount = 4;
    s.midiNotes[0] = 64;
    s.midiNotes[1] = 38;
    s.midiNotes[2] = 64;
    s.midiNotes[3] = 300;
    s.midiChannel = 0;
    s.minimumVelocity = 0;
    s.maximumVelocity = 500;
    s.velocityLayers = 3;
    s.repetitions = 1;
    s.noteLengthMs = 5;
    s.triggerIntervalMs = 12;
    // Both flags come back as true, so sanitising forces them on instead of keeping what was set.
    s.monitor = false;
    s.autoPreRun = false;
    // A number outside the enumeration falls back to automatic offline rendering.
    s.renderMode = static_cast<vorel::InstrumentRenderMode> (7);

    const auto r = vorel::sanitiseMidiSamplingSettings (s);
    EXPECT_EQ (r.midiNoteCount, 3);
    EXPECT_EQ (r.midiNotes[0], 38);
    EXPECT_EQ (r.midiNotes[1], 64);
    EXPECT_EQ (r.midiNotes[2], 127);
    EXPECT_EQ (r.midiNote, 38);
    EXPECT_EQ (r.midiChannel, 1);
    EXPECT_EQ (r.minimumVelocity, 1);
    EXPECT_EQ (r.maximumVelocity, 127);
    // Without a custom map, the points are spread evenly over the velocity range. Three layers
    // over 1 to 127 give 1, 1 + 126 / 2 = 64, and 127.
    EXPECT_EQ (r.velocityPoints[0], 1);
    EXPECT_EQ (r.velocityPoints[1], 64);
    EXPECT_EQ (r.velocityPoints[2], 127);
    EXPECT_EQ (r.repetitions, 3); // at least the alternate-note count
    EXPECT_EQ (r.noteLengthMs, 10);
    EXPECT_EQ (r.triggerIntervalMs, 20);
    EXPECT_TRUE (r.monitor);
    EXPECT_TRUE (r.autoPreRun);
    EXPECT_EQ (r.renderMode, vorel::InstrumentRenderMode::automaticOffline);
    // Sanitising a second time must change nothing; otherwise settings would drift each time they
    // are stored and loaded.
    EXPECT_EQ (vorel::sanitiseMidiSamplingSettings (r), r);

    // With one layer there is no range to spread over, and the single point takes the maximum, 90.
    vorel::MidiSamplingSettings single;
    single.velocityLayers = 1;
    single.maximumVelocity = 90;
    EXPECT_EQ (vorel::sanitiseMidiSamplingSettings (single).velocityPoints[0], 90);
}

TEST (MidiSamplingSettings, CustomVelocityMap)
{
    vorel::MidiSamplingSettings s;
    s.customVelocityMap = true;
    s.minimumVelocity = 20;
    s.maximumVelocity = 100;
    s.velocityLayers = 4;
    // Limiting the points to 20..100 turns 90, 5, 90, 120 into 90, 20, 90, 100. Sorting gives 20,
    // 90, 90, 100, and the repeated 90 moves up to 91 because points must strictly increase.
    s.velocityPoints[0] = 90;
    s.velocityPoints[1] = 5;
    s.velocityPoints[2] = 90;
    s.velocityPoints[3] = 120;

    auto r = vorel::sanitiseMidiSamplingSettings (s);
    ASSERT_TRUE (r.customVelocityMap);
    EXPECT_EQ (r.velocityPoints[0], 20);
    EXPECT_EQ (r.velocityPoints[1], 90);
    EXPECT_EQ (r.velocityPoints[2], 91);
    EXPECT_EQ (r.velocityPoints[3], 100);
    EXPECT_EQ (r.minimumVelocity, 20);
    EXPECT_EQ (r.maximumVelocity, 100);

    // Five strictly increasing points cannot fit into a range of three velocities.
    s.minimumVelocity = 60;
    s.maximumVelocity = 62;
    s.velocityLayers = 5;
    r = vorel::sanitiseMidiSamplingSettings (s);
    // The custom map is dropped and the points are spread over the range again, so the first and
    // last are still 60 and 62.
    EXPECT_FALSE (r.customVelocityMap);
    EXPECT_EQ (r.velocityPoints[0], 60);
    EXPECT_EQ (r.velocityPoints[4], 62);
}

TEST (SamplingPlan, DefaultPlanWritesItsDefaults)
{
    const SamplingPlan plan;
    const auto xml = plan.writeXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "SAMPLING_PLAN");

    // The order of the attributes is pinned as well as their names: 15 plan fields followed by the
    // 12 velocity points, 27 in all.
    const juce::StringArray expectedOrder { "valid", "selection", "current", "mode", "start", "end", "channel", "rr",
                                            "min", "max", "count", "custom", "length", "interval", "render", "v0",
                                            "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11" };
    ASSERT_EQ (xml->getNumAttributes(), expectedOrder.size());
    for (int i = 0; i < expectedOrder.size(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), expectedOrder[i]);

    EXPECT_EQ (xml->getStringAttribute ("valid"), "0");
    // The selection is compared as a hexadecimal number, so the test does not depend on how many
    // zeros are written.
    juce::BigInteger written;
    written.parseString (xml->getStringAttribute ("selection"), 16);
    EXPECT_TRUE (written.isZero()) << xml->getStringAttribute ("selection");
    EXPECT_EQ (xml->getStringAttribute ("current"), "36");
    EXPECT_EQ (xml->getStringAttribute ("mode"), "1");
    EXPECT_EQ (xml->getStringAttribute ("start"), "0");
    EXPECT_EQ (xml->getStringAttribute ("end"), "127");
    EXPECT_EQ (xml->getStringAttribute ("channel"), "1");
    EXPECT_EQ (xml->getStringAttribute ("rr"), "5");
    EXPECT_EQ (xml->getStringAttribute ("count"), "5");
    EXPECT_EQ (xml->getStringAttribute ("custom"), "0");
    EXPECT_EQ (xml->getStringAttribute ("length"), "100");
    EXPECT_EQ (xml->getStringAttribute ("interval"), "1800");
    EXPECT_EQ (xml->getStringAttribute ("render"), "0");
    EXPECT_EQ (xml->getStringAttribute ("v11"), "0");
    // Keys without any change get no child element, which keeps a default plan to a single tag.
    EXPECT_EQ (xml->getNumChildElements(), 0);
}

TEST (SamplingPlan, TagIsMatchedIgnoringCase)
{
    // With the attribute absent, a matching tag alone makes the plan valid. This differs from a
    // default plan, which writes its flag as 0.
    auto lower = parse ("<sampling_plan current=\"40\"/>");
    const auto plan = readSamplingPlan (lower.get());
    EXPECT_TRUE (plan.valid);
    EXPECT_EQ (plan.current, 40);

    // With a foreign tag none of the attributes count, not even valid="1", and the result is a
    // default plan with current at 36. A null element gives an invalid plan too.
    auto other = parse ("<SAMPLING current=\"40\" valid=\"1\"/>");
    const auto fallback = readSamplingPlan (other.get());
    EXPECT_FALSE (fallback.valid);
    EXPECT_EQ (fallback.current, 36);
    EXPECT_TRUE (fallback.selection.isZero());
    EXPECT_FALSE (readSamplingPlan (nullptr).valid);
}

TEST (SamplingPlan, ReadClampsItsFields)
{
    struct Case
    {
        const char* xml;
        int current, mode, start, end;
    };
    // An end below the start is raised to it, so 100 and 20 become 100 and 100. An unknown mode
    // falls back to 1 and is not limited to 2, while notes are held within 0..127.
    const Case cases[] = {
        { "<SAMPLING_PLAN start=\"100\" end=\"20\"/>", 36, 1, 100, 100 },
        { "<SAMPLING_PLAN current=\"300\" mode=\"5\"/>", 127, 1, 0, 127 },
        { "<SAMPLING_PLAN current=\"-4\" mode=\"2\" start=\"-10\" end=\"999\"/>", 0, 2, 0, 127 },
        { "<SAMPLING_PLAN start=\"200\"/>", 36, 1, 127, 127 },
    };
    for (const auto& c : cases)
    {
        auto xml = parse (c.xml);
        const auto plan = readSamplingPlan (xml.get());
        EXPECT_EQ (plan.current, c.current) << c.xml;
        EXPECT_EQ (plan.mode, c.mode) << c.xml;
        EXPECT_EQ (plan.start, c.start) << c.xml;
        EXPECT_EQ (plan.end, c.end) << c.xml;
    }
}

TEST (SamplingPlan, Selection)
{
    auto none = parse ("<SAMPLING_PLAN current=\"50\" selection=\"\"/>");
    EXPECT_EQ (selectedNotes (readSamplingPlan (none.get())), std::vector<int> { 50 });

    SamplingPlan plan;
    plan.selection.setBit (36);
    plan.selection.setBit (38);
    plan.selection.setBit (127);
    const auto written = plan.writeXml();
    const auto back = readSamplingPlan (written.get());
    EXPECT_EQ (selectedNotes (back), (std::vector<int> { 36, 38, 127 }));

    // Only the first 32 hexadecimal digits (128 notes) are read.
    auto tooLong = parse ("<SAMPLING_PLAN selection=\"1000000000000000000000000000000005\"/>");
    EXPECT_EQ (selectedNotes (readSamplingPlan (tooLong.get())), (std::vector<int> { 124 }));
}

TEST (SamplingPlan, NoteChildren)
{
    // Children with a pitch of 128 or without a pitch are skipped, and so is the OTHER tag, while
    // the lower-case note counts. That leaves keys 40, 41 and 42 as the three changed ones.
    auto xml = parse ("<SAMPLING_PLAN>"
                      "<NOTE pitch=\"128\" include=\"1\"/>"
                      "<NOTE include=\"1\"/>"
                      "<note pitch=\"40\" include=\"5\" ownChannel=\"20\" ownRR=\"13\" ownVelocity=\"1\" min=\"30\"/>"
                      "<NOTE pitch=\"41\" include=\"-7\" ownChannel=\"-2\"/>"
                      "<NOTE pitch=\"42\" include=\"1\"/><NOTE pitch=\"42\" include=\"-1\"/>"
                      "<OTHER pitch=\"43\" include=\"1\"/>"
                      "</SAMPLING_PLAN>");
    const auto plan = readSamplingPlan (xml.get());

    int nonPlain = 0;
    for (const auto& note : plan.notes)
        nonPlain += note.isPlain() ? 0 : 1;
    EXPECT_EQ (nonPlain, 3);

    // The include value is reduced to its sign, so 5 becomes 1 and -7 becomes -1. The channel
    // override is held within 0..16 and the round robins stop at 12.
    EXPECT_EQ (plan.notes[40].include, 1);
    EXPECT_EQ (plan.notes[40].ownChannel, 16);
    EXPECT_EQ (plan.notes[40].ownRR, 12);
    EXPECT_TRUE (plan.notes[40].ownVelocity);
    EXPECT_EQ (plan.notes[40].settings.minimumVelocity, 30);
    EXPECT_EQ (plan.notes[41].include, -1);
    EXPECT_EQ (plan.notes[41].ownChannel, 0);
    EXPECT_EQ (plan.notes[42].include, -1); // a later child overwrites
    EXPECT_TRUE (plan.notes[43].isPlain());
}

TEST (SamplingPlan, RoundTrip)
{
    SamplingPlan plan;
    plan.valid = true;
    plan.settings.midiChannel = 10;
    plan.settings.repetitions = 8;
    plan.settings.velocityLayers = 3;
    plan.settings.customVelocityMap = true;
    plan.settings.velocityPoints[0] = 20;
    plan.settings.velocityPoints[1] = 70;
    plan.settings.velocityPoints[2] = 120;
    plan.settings.minimumVelocity = 20;
    plan.settings.maximumVelocity = 120;
    plan.settings.noteLengthMs = 250;
    plan.settings.triggerIntervalMs = 3000;
    plan.settings.renderMode = vorel::InstrumentRenderMode::realTime;
    // Sanitising before writing puts the derived fields into normal form, so the comparison after
    // reading tests storage and not normalisation. The key settings below get the same treatment.
    plan.settings = vorel::sanitiseMidiSamplingSettings (plan.settings);
    plan.current = 60;
    plan.mode = 2;
    plan.start = 24;
    plan.end = 96;
    plan.selection.setBit (60);
    plan.selection.setBit (0);

    // A note whose only change is its round robins is written with all its settings.
    plan.notes[38].ownRR = 3;
    plan.notes[38].settings = vorel::sanitiseMidiSamplingSettings (plan.notes[38].settings);
    plan.notes[45].include = -1;
    plan.notes[45].ownVelocity = true;
    plan.notes[45].ownChannel = 4;
    plan.notes[45].settings.minimumVelocity = 40;
    plan.notes[45].settings = vorel::sanitiseMidiSamplingSettings (plan.notes[45].settings);

    const auto xml = plan.writeXml();
    ASSERT_EQ (xml->getNumChildElements(), 2);
    // Children follow the order of the keys, so the first belongs to 38 and the second to 45.
    const auto* note = xml->getChildElement (0);
    EXPECT_EQ (note->getTagName(), "NOTE");
    EXPECT_EQ (note->getIntAttribute ("pitch"), 38);
    // The 21 recipe attributes come first: nine fields from channel to render, and 12 velocity
    // points. The key's own five follow, starting with pitch at index 21.
    EXPECT_EQ (note->getNumAttributes(), 21 + 5);
    EXPECT_EQ (note->getAttributeName (0), "channel");
    EXPECT_EQ (note->getAttributeName (21), "pitch");

    const auto back = readSamplingPlan (xml.get());
    EXPECT_TRUE (back == plan);

    // And through text, as it is stored.
    auto reparsed = juce::parseXML (xml->toString());
    EXPECT_TRUE (readSamplingPlan (reparsed.get()) == plan);
}

TEST (SamplingPlan, CopyAndMove)
{
    SamplingPlan plan;
    plan.selection.setBit (70);
    plan.notes[70].include = 1;
    SamplingPlan copy = plan;
    // Changing the copy must leave the original alone, so the selection may not be shared between
    // plans.
    copy.selection.setBit (71);
    EXPECT_FALSE (plan.selection[71]);
    EXPECT_TRUE (copy.notes[70].include == 1);

    SamplingPlan moved = std::move (copy);
    EXPECT_TRUE (moved.selection[70]);
    EXPECT_TRUE (moved.selection[71]);
}

TEST (SamplingPlan, EffectiveSettingsOfAKey)
{
    SamplingPlan plan;
    plan.settings.midiChannel = 10;
    plan.settings.minimumVelocity = 20;
    plan.settings.maximumVelocity = 100;
    plan.settings.velocityLayers = 4;
    plan.settings.repetitions = 3;
    // A second note in the global recipe, which the effective settings of a single key must not
    // carry over.
    plan.settings.midiNotes[1] = 40;
    plan.settings.midiNoteCount = 2;
    plan.settings.noteLengthMs = 250;
    plan.settings.renderMode = vorel::InstrumentRenderMode::realTime;

    // A plain key takes the global recipe on its own note only.
    const auto plain = plan.getEffectiveSettings (38);
    EXPECT_EQ (plain.midiNote, 38);
    EXPECT_EQ (plain.midiNotes[0], 38);
    EXPECT_EQ (plain.midiNotes[1], 0);
    EXPECT_EQ (plain.midiNoteCount, 1);
    EXPECT_EQ (plain.minimumVelocity, 20);
    EXPECT_EQ (plain.velocityLayers, 4);
    EXPECT_EQ (plain.repetitions, 3);
    EXPECT_EQ (plain.midiChannel, 10);
    EXPECT_EQ (plain.noteLengthMs, 250);
    EXPECT_EQ (plain.renderMode, vorel::InstrumentRenderMode::realTime);

    // Own velocities and round robins replace the global ones; the channel override takes no part.
    auto& own = plan.notes[127];
    own.ownVelocity = true;
    // This channel and the repetitions of 11 below are decoys. The result keeps the global channel
    // 10, and takes its repetitions from ownRR, 7.
    own.ownChannel = 3;
    own.ownRR = 7;
    own.settings.minimumVelocity = 60;
    own.settings.maximumVelocity = 90;
    own.settings.velocityLayers = 3;
    own.settings.customVelocityMap = true;
    own.settings.velocityPoints[0] = 60;
    own.settings.velocityPoints[1] = 75;
    own.settings.velocityPoints[2] = 90;
    own.settings.repetitions = 11;
    // Key 200 is limited to 127, so it finds the overrides set above.
    const auto e = plan.getEffectiveSettings (200);
    EXPECT_EQ (e.midiNote, 127);
    EXPECT_EQ (e.minimumVelocity, 60);
    EXPECT_EQ (e.maximumVelocity, 90);
    EXPECT_EQ (e.velocityLayers, 3);
    EXPECT_TRUE (e.customVelocityMap);
    EXPECT_EQ (e.velocityPoints[1], 75);
    EXPECT_EQ (e.repetitions, 7);
    EXPECT_EQ (e.midiChannel, 10);
    EXPECT_EQ (e, vorel::sanitiseMidiSamplingSettings (e));

    // ownRR 0 keeps the global repetitions; key -5 is key 0.
    plan.notes[0].ownRR = 0;
    EXPECT_EQ (plan.getEffectiveSettings (-5).repetitions, 3);
    EXPECT_EQ (plan.getEffectiveSettings (-5).midiNote, 0);
}

TEST (SamplingPlan, InclusionAndCopiedOverrides)
{
    SamplingPlan plan;
    plan.notes[10].include = 1;
    plan.notes[11].include = -1;
    // An include of 1 or -1 decides alone, whatever the default; only 0 follows the default.
    for (const bool byDefault : { false, true })
    {
        EXPECT_TRUE (plan.isIncluded (10, byDefault));
        EXPECT_FALSE (plan.isIncluded (11, byDefault));
        EXPECT_EQ (plan.isIncluded (12, byDefault), byDefault);
    }
    // Note 500 is limited to 127 here too, as in the effective settings.
    plan.notes[127].include = 1;
    EXPECT_TRUE (plan.isIncluded (500, false));

    plan.settings.repetitions = 4;
    plan.settings.velocityLayers = 6;
    plan.notes[50].ownVelocity = true;
    plan.notes[50].settings.minimumVelocity = 30;
    plan.notes[50].settings.maximumVelocity = 80;
    plan.notes[50].settings.velocityLayers = 2;
    plan.notes[61].settings.noteLengthMs = 400;
    // The source key has no round robins of its own, so the global 4 is written into the target as
    // an explicit override. Only velocities and round robins are copied: the target keeps its note
    // length of 400 and its own note, 61.
    plan.copyKeyOverrides (50, 61);
    const auto& to = plan.notes[61];
    EXPECT_TRUE (to.ownVelocity);
    EXPECT_EQ (to.ownRR, 4);
    EXPECT_EQ (to.settings.minimumVelocity, 30);
    EXPECT_EQ (to.settings.maximumVelocity, 80);
    EXPECT_EQ (to.settings.velocityLayers, 2);
    EXPECT_EQ (to.settings.noteLengthMs, 400);
    EXPECT_EQ (plan.getEffectiveSettings (61).velocityLayers, 2);
    EXPECT_EQ (plan.getEffectiveSettings (61).midiNote, 61);

    // A plain key copies the global recipe as its own.
    plan.copyKeyOverrides (70, 71);
    // Key 71 now owns these values, so its effective velocities and round robins come from its own
    // entry and not from the global recipe.
    EXPECT_TRUE (plan.notes[71].ownVelocity);
    EXPECT_EQ (plan.notes[71].settings.velocityLayers, 6);
    EXPECT_EQ (plan.notes[71].ownRR, 4);
}
