// The setup overlay's plan rules: key selection, scopes, inclusion, copy and paste, VV / RR edits, the
// settings START hands on and their refusals, loading from the processor or the settings file, and the
// inspector's readouts.
#include "setup/SamplingPlanEditor.h"

#include <gtest/gtest.h>

using vorel::setup::ProcessorSetup;
using vorel::setup::SamplingPlanEditor;
using vorel::setup::StoredSetup;

namespace
{
std::vector<int> keysOf (const juce::BigInteger& bits)
{
    std::vector<int> keys;
    for (int k = bits.findNextSetBit (0); k >= 0; k = bits.findNextSetBit (k + 1))
        keys.push_back (k);
    return keys;
}

SamplingPlanEditor loaded (const StoredSetup& stored = {}, int columns = 5, int rows = 5)
{
    SamplingPlanEditor e;
    ProcessorSetup p;
    p.columns = columns;
    p.rows = rows;
    e.load (p, stored);
    return e;
}

KeyDetectionSnapshot detectedOn (int channel, std::initializer_list<std::pair<int, int>> keysAndFloors, bool complete = true)
{
    KeyDetectionSnapshot d;
    d.channel = channel;
    d.complete = complete;
    for (auto [key, floor] : keysAndFloors)
    {
        d.keyStates[(size_t) key] = 2;
        d.velocityFloors[(size_t) key] = floor;
    }
    return d;
}

struct Click
{
    int key;
    bool ctrl = false, shift = false;
};
} // namespace

TEST (SetupPlanEditor, ClicksSelectToggleAndExtendFromTheAnchor)
{
    struct Case
    {
        const char* name;
        std::vector<Click> clicks;
        std::vector<int> selected;
        int anchor, current;
    };
    const Case cases[] = {
        { "plain", { { 40 } }, { 40 }, 40, 40 },
        { "plain replaces", { { 40 }, { 45 } }, { 45 }, 45, 45 },
        { "ctrl adds", { { 40 }, { 45, true } }, { 40, 45 }, 45, 45 },
        { "ctrl removes one of two", { { 40 }, { 45, true }, { 40, true } }, { 45 }, 40, 45 },
        { "ctrl keeps the only key", { { 40 }, { 40, true } }, { 40 }, 40, 40 },
        { "shift below the anchor", { { 40 }, { 36, false, true } }, { 36, 37, 38, 39, 40 }, 40, 36 },
        { "shift again keeps the anchor", { { 40 }, { 36, false, true }, { 45, false, true } }, { 40, 41, 42, 43, 44, 45 }, 40, 45 },
        { "clamped keys", { { 200 } }, { 127 }, 127, 127 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto e = loaded();
        for (const auto& click : c.clicks)
            e.clickKey (click.key, { click.ctrl, click.shift });
        EXPECT_EQ (keysOf (e.getSelection()), c.selected);
        EXPECT_EQ (e.getCurrentKey(), c.anchor);
        EXPECT_TRUE (e.isScopeSelected());
        // The summary moves the current note onto the selection when it left it.
        e.selectionSummary ({}, {});
        EXPECT_EQ (e.getCurrentNote(), c.current);
    }
}

TEST (SetupPlanEditor, ScopesIncludeCopyPasteAndRoundRobinSteps)
{
    auto e = loaded();
    KeyDetectionSnapshot none;

    // RR steps stay within 1..12, in the global settings while the scope is GLOBAL.
    for (int i = 0; i < 20; ++i)
        e.stepRoundRobins (+1);
    EXPECT_EQ (e.getPlan().settings.repetitions, 12);
    for (int i = 0; i < 20; ++i)
        e.stepRoundRobins (-1);
    EXPECT_EQ (e.getPlan().settings.repetitions, 1);
    e.stepRoundRobins (+1);

    // A key of its own: 3 layers at 20, 60, 100 and 4 round robins.
    e.clickKey (50, {});
    e.applyVelocityMap (true, { 20, 60, 100 }, 3, 20, 100, none);
    e.stepRoundRobins (+1); // from the global 2 to 3
    e.stepRoundRobins (+1);
    EXPECT_TRUE (e.getPlan().notes[50].ownVelocity);
    EXPECT_EQ (e.getPlan().notes[50].ownRR, 4);
    EXPECT_EQ (e.getPlan().settings.repetitions, 2);
    e.copy();
    ASSERT_TRUE (e.isClipboardFilled());

    // Paste onto three keys, one of them excluded: the map and RR go over, the inclusion stays.
    e.clickKey (60, {});
    e.includeSelected (false);
    e.clickKey (61, { true, false });
    e.clickKey (62, { true, false });
    e.paste();
    for (int k : { 60, 61, 62 })
    {
        SCOPED_TRACE (k);
        const auto s = e.getPlan().getEffectiveSettings (k);
        EXPECT_TRUE (e.getPlan().notes[k].ownVelocity);
        EXPECT_EQ (s.velocityLayers, 3);
        EXPECT_EQ (s.velocityPoints[1], 60);
        EXPECT_EQ (s.repetitions, 4);
    }
    EXPECT_EQ (e.getPlan().notes[60].include, -1);
    EXPECT_EQ (e.getPlan().notes[61].include, 0);

    // Alt-drag copy onto a plain key.
    e.copyKeySettings (50, 70);
    EXPECT_EQ (e.getPlan().getEffectiveSettings (70).velocityPoints[2], 100);
    EXPECT_EQ (e.getPlan().notes[70].ownRR, 4);

    // SET GLOBAL: overrides go first and the scope stays; then the scope turns GLOBAL; then nothing.
    e.setGlobal();
    EXPECT_TRUE (e.isScopeSelected());
    EXPECT_FALSE (e.getPlan().notes[61].ownVelocity);
    EXPECT_EQ (e.getPlan().notes[61].ownRR, 0);
    EXPECT_TRUE (e.getPlan().notes[50].ownVelocity); // not selected
    e.setGlobal();
    EXPECT_FALSE (e.isScopeSelected());
    e.setGlobal();
    EXPECT_FALSE (e.isScopeSelected());

    // A background click clears the selection and the scope, once.
    e.clickKey (50, {});
    EXPECT_TRUE (e.clearSelection());
    EXPECT_TRUE (e.getSelection().isZero());
    EXPECT_FALSE (e.clearSelection());
}

TEST (SetupPlanEditor, StartRefusesExcludedAndBadAlternateSelections)
{
    struct Case
    {
        const char* name;
        int mode;
        std::vector<int> keys;
        std::vector<int> excluded;
        const char* refusal;
    };
    std::vector<int> twelve, thirteen;
    for (int k = 40; k < 52; ++k)
        twelve.push_back (k);
    thirteen = twelve;
    thirteen.push_back (52);
    const Case cases[] = {
        { "single excluded", 1, { 40 }, { 40 }, "CURRENT NOTE IS EXCLUDED / INCLUDE IT TO SAMPLE" },
        { "single", 1, { 40 }, {}, "" },
        { "alternate one key", 2, { 40 }, {}, "ALTERNATE: SELECT 2 TO 12 NOTES" },
        { "alternate thirteen", 2, thirteen, {}, "ALTERNATE: SELECT 2 TO 12 NOTES" },
        { "alternate excluded before count", 2, { 40 }, { 40 }, "ALTERNATE SELECTION CONTAINS EXCLUDED KEYS" },
        { "alternate twelve", 2, twelve, {}, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto e = loaded();
        for (int k : c.excluded)
        {
            e.clickKey (k, {});
            e.includeSelected (false);
        }
        e.clickKey (c.keys[0], {});
        for (size_t i = 1; i < c.keys.size(); ++i)
            e.clickKey (c.keys[i], { true, false });
        e.selectionSummary ({}, {});
        e.setSamplingMode (c.mode);
        EXPECT_EQ (e.startRefusal(), juce::String (c.refusal));
    }

    // Twelve alternate notes: every note gets a round robin, with the global map.
    auto e = loaded ({}, 4, 3);
    e.clickKey (40, {});
    e.applyVelocityMap (true, { 10, 20 }, 2, 10, 20, {}); // the first key's own map is not used in ALTERNATE
    for (int k = 41; k < 52; ++k)
        e.clickKey (k, { true, false });
    e.setSamplingMode (2);
    ASSERT_TRUE (e.startRefusal().isEmpty());
    const auto s = e.buildSamplingSettings();
    EXPECT_EQ (s.midiNoteCount, 12);
    EXPECT_EQ (s.midiNotes[0], 40);
    EXPECT_EQ (s.midiNotes[11], 51);
    EXPECT_GE (s.repetitions, 12);
    EXPECT_EQ (s.velocityLayers, 4);
    EXPECT_FALSE (s.customVelocityMap);
    EXPECT_TRUE (s.monitor && s.autoPreRun);
}

TEST (SetupPlanEditor, SingleStartUsesTheKeysOwnMapAndTheTimingControls)
{
    auto e = loaded();
    e.clickKey (38, {});
    e.applyVelocityMap (true, { 30, 90 }, 2, 30, 90, {});
    e.stepRoundRobins (-1); // 5 -> 4 for this key
    e.setNoteLengthMs (4000);
    EXPECT_EQ (e.getTriggerIntervalMs(), 4010); // raised past the note
    e.setNoteLengthMs (200);
    EXPECT_EQ (e.getTriggerIntervalMs(), 4010); // and left there
    e.setRenderModeId (3);
    ASSERT_TRUE (e.startRefusal().isEmpty());
    const auto s = e.buildSamplingSettings();
    EXPECT_EQ (s.midiNote, 38);
    EXPECT_EQ (s.midiNoteCount, 1);
    EXPECT_EQ (s.velocityLayers, 2);
    EXPECT_TRUE (s.customVelocityMap);
    EXPECT_EQ (s.velocityPoints[0], 30);
    EXPECT_EQ (s.velocityPoints[1], 90);
    EXPECT_EQ (s.repetitions, 4);
    EXPECT_EQ (s.noteLengthMs, 200);
    EXPECT_EQ (s.triggerIntervalMs, 4010);
    EXPECT_EQ (s.renderMode, vorel::InstrumentRenderMode::realTime);

    // The stored plan carries the controls.
    const auto plan = e.planToStore();
    EXPECT_TRUE (plan.valid);
    EXPECT_EQ (plan.current, 38);
    EXPECT_EQ (plan.settings.renderMode, vorel::InstrumentRenderMode::realTime);
    EXPECT_EQ (plan.settings.noteLengthMs, 200);
}

TEST (SetupPlanEditor, LoadingReadsTheFileOnlyWhereThePlanIsSilent)
{
    struct Case
    {
        const char* name;
        StoredSetup stored;
        std::vector<int> selected;
        int current;
    };
    StoredSetup mixedTokens;
    mixedTokens.midiNotes = "40,x,300,41";
    StoredSetup many;
    many.midiNotes = "1,2,3,4,5,6,7,8,9,10,11,12,13,14";
    StoredSetup high;
    high.midiNote = 200;
    StoredSetup negative;
    negative.midiNote = -5;
    const Case cases[] = {
        { "defaults", {}, { 36 }, 36 },
        { "tokens", mixedTokens, { 0, 40, 41 }, 0 },
        { "twelve at most", many, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, 1 },
        { "note 200", high, { 127 }, 127 },
        { "negative note", negative, { 0 }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto e = loaded (c.stored);
        EXPECT_EQ (keysOf (e.getSelection()), c.selected);
        EXPECT_EQ (e.getCurrentNote(), c.current);
        EXPECT_EQ (e.getCurrentKey(), c.current);
        EXPECT_TRUE (e.getPlan().valid);
    }

    // Render mode ids are clamped; a custom map needs as many stored points as layers.
    StoredSetup s;
    s.renderMode = 0;
    EXPECT_EQ (loaded (s).getRenderModeId(), 1);
    s.renderMode = 7;
    EXPECT_EQ (loaded (s).getRenderModeId(), 3);
    s.velocityCustom = true;
    s.velocityPoints = "10,20,30";
    EXPECT_FALSE (loaded (s, 5).loadedMapCustom);
    EXPECT_TRUE (loaded (s, 3).loadedMapCustom);

    // The matrix size gives VV and RR; a fresh plan takes them and an even map.
    const auto fresh = loaded ({}, 7, 3);
    EXPECT_EQ (fresh.getPlan().settings.velocityLayers, 7);
    EXPECT_EQ (fresh.getPlan().settings.repetitions, 3);
    EXPECT_FALSE (fresh.getPlan().settings.customVelocityMap);

    // A kept plan wins over the file; with audio from an instrument the processor's notes win.
    SamplingPlan kept;
    kept.valid = true;
    kept.selection.setBit (62);
    kept.current = 62;
    kept.mode = 2;
    kept.settings.midiChannel = 4;
    kept.settings.noteLengthMs = 300;
    kept.settings.renderMode = vorel::InstrumentRenderMode::offline;
    ProcessorSetup p;
    p.plan = kept;
    p.fromProcessor = true;
    p.settings.midiNoteCount = 2;
    p.settings.midiNotes[0] = 45;
    p.settings.midiNotes[1] = 48;
    SamplingPlanEditor e;
    StoredSetup file;
    file.midiNotes = "70";
    file.channel = 9;
    e.load (p, file);
    EXPECT_EQ (keysOf (e.getSelection()), std::vector<int> ({ 62 }));
    EXPECT_EQ (e.getChannel(), 4);
    EXPECT_EQ (e.getSamplingMode(), 2);
    EXPECT_EQ (e.getNoteLengthMs(), 300);
    EXPECT_EQ (e.getRenderModeId(), 2);
    kept.valid = false;
    p.plan = kept;
    e.load (p, file);
    EXPECT_EQ (keysOf (e.getSelection()), std::vector<int> ({ 45, 48 }));
}

TEST (SetupPlanEditor, DetectionOnTheGlobalChannelDrivesInclusionAndTheInspector)
{
    auto e = loaded();
    const auto detection = detectedOn (1, { { 36, 1 }, { 38, 10 }, { 40, 40 } });
    EXPECT_TRUE (e.isKeyIncluded (38, detection));
    EXPECT_FALSE (e.isKeyIncluded (39, detection));

    // Global view: three by detection, then one excluded by hand and one included without audio.
    auto view = e.refresh (detection);
    EXPECT_EQ (view.inspectorStatus, "3 INCLUDED  /  3 DETECTED  /  0 MANUAL  /  0 EXCLUDED");
    EXPECT_EQ (view.hint, "READY TO SAMPLE");
    EXPECT_EQ (view.keyLabel, "GLOBAL  /  DEFAULTS");
    e.clickKey (40, {});
    e.includeSelected (false);
    e.clickKey (50, {});
    e.includeSelected (true);
    view = e.refresh (detection);
    EXPECT_EQ (view.keyLabel, "D3 / 50");
    EXPECT_EQ (view.inspectorStatus, "MANUALLY INCLUDED  /  GLOBAL VV / RR");
    EXPECT_EQ (view.hint, "MANUALLY INCLUDED WITHOUT DETECTED AUDIO");
    EXPECT_EQ (view.includedKeysStatus, juce::String (juce::CharPointer_UTF8 ("25 PLANNED TRIGGERS  /  VV 5 \xc3\x97 RR 5  /  CH 1")));
    EXPECT_EQ (view.gridSummary, juce::String (juce::CharPointer_UTF8 ("VV: 1 \xc2\xb7 32 \xc2\xb7 64 \xc2\xb7 96 \xc2\xb7 127")));
    e.clearSelection();
    view = e.refresh (detection);
    EXPECT_EQ (view.inspectorStatus, "3 INCLUDED  /  3 DETECTED  /  1 MANUAL  /  1 EXCLUDED");
    EXPECT_EQ (view.hint, "1 INCLUDED KEYS HAVE NO DETECTED AUDIO");
    EXPECT_EQ (view.keyMapStatus, juce::String (juce::CharPointer_UTF8 ("RANGE C2\xe2\x80\x93" "D3  /  0 CUSTOM KEYS  /  CH 1")));

    // A custom map below the key's audible floor is flagged.
    e.clickKey (38, {});
    e.applyVelocityMap (true, { 5, 60 }, 2, 5, 60, detection);
    view = e.refresh (detection);
    EXPECT_EQ (view.keyMapStatus, "AUDIO DETECTED  /  MIN AUDIBLE VEL 10");
    EXPECT_EQ (view.hint, "VV POINTS BELOW MIN AUDIBLE VELOCITY 10");
    EXPECT_EQ (e.selectionSummary ({}, detection), "D2 / 38  /  AUDIO DETECTED  /  MIN AUDIBLE VEL 10");

    // Another channel: the results no longer count; back on channel 1 they do again.
    e.setChannel (2);
    EXPECT_FALSE (e.isKeyIncluded (36, detection));
    EXPECT_EQ (e.refresh (detection).keyMapStatus, "NO AUDIO DETECTED");
    e.setChannel (1);
    EXPECT_TRUE (e.isKeyIncluded (36, detection));

    // Two keys with different maps are mixed; ALTERNATE forces the global scope.
    e.clickKey (36, { true, false });
    view = e.refresh (detection);
    EXPECT_TRUE (view.mixed);
    EXPECT_EQ (view.vvReadout, "--");
    EXPECT_EQ (view.hint, "MULTIPLE CUSTOM VV/RR MAPS SELECTED");
    EXPECT_FALSE (view.copyEnabled);
    e.setSamplingMode (2);
    view = e.refresh (detection);
    EXPECT_TRUE (view.globalScope);
    EXPECT_FALSE (view.mixed);
}
