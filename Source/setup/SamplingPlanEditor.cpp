/*
 * Holds the sampling plan being edited together with the control values around it, and turns both
 * into settings for a run and texts for the inspector. After load, edits such as stepRoundRobins
 * and applyVelocityMap go to the global settings or to the selected keys, depending on
 * scopeSelected. Note length, interval, mode and selection live beside the plan until
 * writeControls puts them in, so a plan to be saved comes from planToStore. A refresh belongs
 * after an edit, because it recomputes the counts, the velocity range and the mixed flag that the
 * controls rely on.
 */
#include "setup/SamplingPlanEditor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace vorel::setup
{
namespace
{
const juce::String dot (juce::CharPointer_UTF8 (" \xc2\xb7 "));
const juce::String times (juce::CharPointer_UTF8 (" \xc3\x97 "));
const juce::String enDash (juce::CharPointer_UTF8 ("\xe2\x80\x93"));

int clampKey (int key) noexcept { return juce::jlimit (0, 127, key); }

juce::String joinedPoints (const vorel::MidiSamplingSettings& s, int count)
{
    juce::StringArray parts;
    for (int i = 0; i < juce::jlimit (0, 12, count); ++i)
        parts.add (juce::String (s.velocityPoints[i]));
    return parts.joinIntoString (dot);
}

// The channel and the velocity limits aren't compared, so keys that differ only in those don't
// count as mixed.
bool sameMap (const vorel::MidiSamplingSettings& a, const vorel::MidiSamplingSettings& b)
{
    if (a.customVelocityMap != b.customVelocityMap || a.velocityLayers != b.velocityLayers || a.repetitions != b.repetitions)
        return false;
    for (int i = 0; i < 12; ++i)
        if (a.velocityPoints[i] != b.velocityPoints[i])
            return false;
    return true;
}

// Leaves the repetitions alone, since paste hands those over separately as ownRR.
void copyVelocityMap (const vorel::MidiSamplingSettings& from, vorel::MidiSamplingSettings& to)
{
    to.minimumVelocity = from.minimumVelocity;
    to.maximumVelocity = from.maximumVelocity;
    to.velocityLayers = from.velocityLayers;
    to.customVelocityMap = from.customVelocityMap;
    for (int i = 0; i < 12; ++i)
        to.velocityPoints[i] = from.velocityPoints[i];
}

juce::String keyRange (int low, int high)
{
    if (low < 0 || high < 0)
        return "--";
    return noteName (low) + enDash + noteName (high);
}

// Counts a channel of its own as well, which the keyboard's hasOwnSettings doesn't.
bool isCustomKey (const SamplingPlanNote& note) noexcept
{
    return note.ownVelocity || note.ownRR >= 1 || note.ownChannel >= 1;
}

// Counts over a set of keys for the inspector lines.
struct KeyCounts
{
    // In the fields for lowest and highest keys -1 means none was found, and keyRange prints that
    // as "--".
    int included = 0, detected = 0, manual = 0, excluded = 0, custom = 0, includedUndetected = 0;
    int plannedTriggers = 0, lowestIncluded = -1, highestIncluded = -1, lowest = -1, highest = -1;
};
} // namespace

// Combo box ids start at 1, because JUCE uses 0 for no selection.
int renderModeComboId (InstrumentRenderMode mode) noexcept { return toInt (mode) + 1; }
InstrumentRenderMode renderModeFromComboId (int id) noexcept { return instrumentRenderModeFromInt (id - 1); }

juce::String noteName (int key)
{
    return juce::MidiMessage::getMidiNoteName (clampKey (key), true, true, 4);
}

juce::String noteLabel (int key)
{
    return noteName (key) + " / " + juce::String (clampKey (key));
}

int snapToInterval (double value, int minimum, int maximum, int interval)
{
    // NaN or infinity can't be converted to an int further down, so it falls back to the minimum.
    if (! std::isfinite (value))
        value = minimum;
    // Steps count from the minimum, not from zero, and halves normally round to the even step.
    // With a minimum and interval of 10, both 125 (11.5 steps) and 135 (12.5 steps) give 130.
    const double steps = std::nearbyint ((value - minimum) / interval);
    return juce::jlimit (minimum, maximum, minimum + (int) steps * interval);
}

//==============================================================================
void SamplingPlanEditor::setMatrixCounts (int columns, int rows)
{
    // Twelve is the number of entries in velocityPoints, so this limit also keeps later indexing
    // by vvCount in range.
    vvCount = juce::jlimit (1, 12, columns);
    rrCount = juce::jlimit (1, 12, rows);
}

void SamplingPlanEditor::setVelocityValues (int minimum, int maximum, int count)
{
    velocityMinimum = juce::jlimit (1, 127, minimum);
    velocityMaximum = juce::jlimit (1, 127, maximum);
    vvCount = juce::jlimit (1, 12, count);
}

// The interval has to leave at least 10 ms after the note. A length of 500 lifts an interval of
// 400 to 510, while a shorter length doesn't pull the interval back down.
void SamplingPlanEditor::setNoteLengthMs (double value)
{
    noteLengthMs = snapToInterval (value, 10, 5000, 10);
    if (triggerIntervalMs < noteLengthMs + 10)
        triggerIntervalMs = snapToInterval (noteLengthMs + 10, 20, 10000, 10);
}

void SamplingPlanEditor::setTriggerIntervalMs (double value) { triggerIntervalMs = snapToInterval (value, 20, 10000, 10); }

void SamplingPlanEditor::setRenderModeId (int id) { renderModeId = (id >= 1 && id <= 3) ? id : 1; }

// Reads the controls from the processor or, failing that, from the stored setup, and lets a valid
// plan override part of them at the end. The matrix counts come first because the check of the
// stored velocity map needs vvCount.
void SamplingPlanEditor::load (const ProcessorSetup& processor, const StoredSetup& stored)
{
    const bool fromProcessor = processor.fromProcessor;
    const auto& ps = processor.settings;
    setMatrixCounts (processor.columns, processor.rows);

    // Selection: the processor's notes, or the stored list (twelve at most), else the single note.
    selection.clear();
    if (fromProcessor)
    {
        for (int i = 0; i < juce::jlimit (0, 12, ps.midiNoteCount); ++i)
            if (ps.midiNotes[i] >= 0)
                selection.setBit (clampKey (ps.midiNotes[i]));
    }
    else
    {
        juce::StringArray tokens;
        tokens.addTokens (stored.midiNotes, ",", {});
        for (const auto& token : tokens)
        {
            const int n = token.getIntValue();
            if (n >= 0 && n < 128 && selection.countNumberOfSetBits() < 12)
                selection.setBit (n);
        }
    }
    // From here on at least one key is selected, so that lowestSelected can supply the current
    // note.
    if (selection.isZero())
        selection.setBit (clampKey (fromProcessor ? ps.midiNote : stored.midiNote));
    currentNote = lowestSelected();

    channel = juce::jlimit (1, 16, fromProcessor ? ps.midiChannel : stored.channel);
    velocityMinimum = juce::jlimit (1, 127, fromProcessor ? ps.minimumVelocity : stored.velocityMin);
    velocityMaximum = juce::jlimit (1, 127, fromProcessor ? ps.maximumVelocity : stored.velocityMax);

    loadedMapPoints = {};
    if (fromProcessor)
    {
        for (int i = 0; i < 12; ++i)
            loadedMapPoints[(size_t) i] = ps.velocityPoints[i];
        loadedMapCustom = ps.customVelocityMap;
    }
    else
    {
        juce::StringArray tokens;
        tokens.addTokens (stored.velocityPoints, ",", {});
        tokens.removeEmptyStrings (false);
        for (int i = 0; i < juce::jmin (12, tokens.size()); ++i)
            loadedMapPoints[(size_t) i] = tokens[i].getIntValue();
        // A stored custom map counts only if it has a point for each layer: three stored points
        // with a vvCount of 4 don't qualify.
        loadedMapCustom = stored.velocityCustom && vvCount <= tokens.size();
    }

    setNoteLengthMs (fromProcessor ? ps.noteLengthMs : stored.noteLengthMs);
    triggerIntervalMs = snapToInterval (fromProcessor ? ps.triggerIntervalMs : stored.triggerIntervalMs, 20, 10000, 10);
    renderModeId = juce::jlimit (1, 3, fromProcessor ? renderModeComboId (ps.renderMode) : stored.renderMode);
    samplingMode = single;

    batchStart = juce::jlimit (0, 127, stored.batchStart);
    // The lower limit is batchStart, so the range can't run backwards: 60 to 40 becomes 60 to 60.
    batchEnd = juce::jlimit (batchStart, 127, stored.batchEnd);
    if (stored.batchFolder.isNotEmpty())
        batchFolder = stored.batchFolder;

    plan = processor.plan;
    // Without a valid plan a new one is built from the controls just read. Its map isn't custom
    // and its points are zeroed, and what was read stays in loadedMapPoints and loadedMapCustom.
    if (! plan.valid)
    {
        plan.valid = true;
        auto& g = plan.settings;
        g.midiChannel = channel;
        g.minimumVelocity = velocityMinimum;
        g.maximumVelocity = velocityMaximum;
        g.velocityLayers = vvCount;
        g.repetitions = rrCount;
        g.customVelocityMap = false;
        std::fill (std::begin (g.velocityPoints), std::end (g.velocityPoints), 0);
        g.noteLengthMs = noteLengthMs;
        g.triggerIntervalMs = triggerIntervalMs;
        g.renderMode = renderModeFromComboId (renderModeId);
        commitControlsToPlan();
    }
    else
    {
        // The plan's values replace those read above. The matrix counts and the velocity range
        // stay as they are, since refresh takes them from the plan anyway.
        selection = plan.selection;
        currentNote = clampKey (plan.current);
        channel = juce::jlimit (1, 16, plan.settings.midiChannel);
        noteLengthMs = snapToInterval (plan.settings.noteLengthMs, 10, 5000, 10);
        triggerIntervalMs = snapToInterval (plan.settings.triggerIntervalMs, 20, 10000, 10);
        setRenderModeId (renderModeComboId (plan.settings.renderMode));
        // Any stored mode other than ALTERNATE becomes SINGLE.
        plan.mode = plan.mode == alternate ? alternate : single;
        samplingMode = plan.mode;
        batchStart = juce::jlimit (0, 127, plan.start);
        batchEnd = juce::jlimit (batchStart, 127, plan.end);
    }
    currentKey = currentNote;
}

// Leaves out the channel and the VV and RR values, because setChannel, applyVelocityMap and
// stepRoundRobins write those into the plan at the moment of the edit.
void SamplingPlanEditor::writeControls (SamplingPlan& target) const
{
    target.valid = true;
    target.selection = selection;
    target.current = currentNote;
    target.mode = samplingMode;
    target.start = batchStart;
    target.end = batchEnd;
    target.settings.noteLengthMs = noteLengthMs;
    target.settings.triggerIntervalMs = triggerIntervalMs;
    target.settings.renderMode = renderModeFromComboId (renderModeId);
}

void SamplingPlanEditor::commitControlsToPlan() { writeControls (plan); }

// Works on a copy, so saving doesn't change the plan being edited.
SamplingPlan SamplingPlanEditor::planToStore() const
{
    auto copy = plan;
    writeControls (copy);
    return copy;
}

// SINGLE samples the current note with its effective settings, including its overrides. ALTERNATE
// takes the global settings for the whole selection, so overrides of single keys play no part.
vorel::MidiSamplingSettings SamplingPlanEditor::buildSamplingSettings() const
{
    auto s = samplingMode == single ? plan.getEffectiveSettings (currentNote) : plan.settings;
    s.midiNote = currentNote;
    std::fill (std::begin (s.midiNotes), std::end (s.midiNotes), 0);
    s.midiNoteCount = 0;
    if (samplingMode == alternate)
        forEachSelected ([&s] (int k) {
            // The note list holds twelve entries, so further keys are dropped. startRefusal turns
            // such a selection down.
            if (s.midiNoteCount < 12)
                s.midiNotes[s.midiNoteCount++] = k;
        });
    // In ALTERNATE an empty selection falls back to the current note, so the list always has at
    // least one entry.
    if (s.midiNoteCount == 0 || samplingMode != alternate)
    {
        s.midiNotes[0] = currentNote;
        s.midiNoteCount = 1;
    }
    // Each note needs a round robin of its own: five notes with 3 repetitions are sampled with 5.
    s.repetitions = juce::jmax (s.repetitions, s.midiNoteCount);
    s.noteLengthMs = noteLengthMs;
    s.triggerIntervalMs = triggerIntervalMs;
    s.monitor = true;
    s.autoPreRun = true;
    s.renderMode = renderModeFromComboId (renderModeId);
    // Done last, so that the values filled in above are checked as well.
    return vorel::sanitiseMidiSamplingSettings (s);
}

// Returns the reason to show, or an empty string if sampling may start. The controls go into the
// plan before the checks, so they are there after a refusal too.
juce::String SamplingPlanEditor::startRefusal()
{
    commitControlsToPlan();
    // Only an exclusion by hand refuses. A key with include at 0 may be sampled even if no audio
    // was detected on it.
    if (samplingMode == single && plan.notes[clampKey (currentNote)].include < 0)
        return "CURRENT NOTE IS EXCLUDED / INCLUDE IT TO SAMPLE";
    if (samplingMode == alternate)
    {
        bool excluded = false;
        forEachSelected ([this, &excluded] (int k) { excluded = excluded || plan.notes[k].include < 0; });
        // Comes before the count, so a selection with both problems reports the excluded keys
        // first.
        if (excluded)
            return "ALTERNATE SELECTION CONTAINS EXCLUDED KEYS";
        const int count = selectedCount();
        if (count < 2 || count > 12)
            return "ALTERNATE: SELECT 2 TO 12 NOTES";
    }
    // buildSamplingSettings compares with single, so another mode left in place would get the
    // global settings instead of the key's.
    if (samplingMode != single && samplingMode != alternate)
        samplingMode = single;
    return {};
}

//==============================================================================
vorel::MidiSamplingSettings SamplingPlanEditor::getInspectorSettings() const
{
    // In key scope the lowest selected key stands for the whole selection. refresh compares the
    // others with it to find out whether the selection is mixed.
    if (! scopeSelected)
        return vorel::sanitiseMidiSamplingSettings (plan.settings);
    return plan.getEffectiveSettings (lowestSelected());
}

bool SamplingPlanEditor::detected (int key, const KeyDetectionSnapshot& detection) const
{
    // Detection results hold for the channel they were made on. A key that plays on another
    // channel counts as undetected, whatever its state says.
    const int k = clampKey (key);
    return detection.channel == plan.getEffectiveSettings (k).midiChannel && detection.keyStates[(size_t) k] == 2;
}

bool SamplingPlanEditor::isKeyIncluded (int key, const KeyDetectionSnapshot& detection) const
{
    // A choice by hand wins in either direction, and only 0 asks the detection, including its
    // channel.
    const int include = plan.notes[clampKey (key)].include;
    return include != 0 ? include > 0 : detected (key, detection);
}

int SamplingPlanEditor::highestSelectedFloor (const KeyDetectionSnapshot& detection) const
{
    // The highest floor counts, because a velocity has to reach the floor of each selected key to
    // be heard on all of them. It stays 0 if no selected key uses the detected channel.
    int floor = 0;
    forEachSelected ([&] (int k) {
        if (plan.getEffectiveSettings (k).midiChannel == detection.channel)
            floor = juce::jmax (floor, (int) detection.velocityFloors[(size_t) k]);
    });
    return floor;
}

// Does more than read: it may leave key scope, raise the global repetitions and overwrite the
// counts and the velocity range with those of the inspected settings. Without a valid plan it
// returns a default view and changes nothing.
InspectorView SamplingPlanEditor::refresh (const KeyDetectionSnapshot& detection)
{
    InspectorView v;
    if (! plan.valid)
        return v;
    // While this is set, applyVelocityMap and setChannel leave the plan alone.
    const juce::ScopedValueSetter<bool> guard (refreshing, true);

    // 1. ALTERNATE samples with the global settings, at least one round robin per note.
    if (samplingMode == alternate)
    {
        scopeSelected = false;
        // Only ever raises the value: with 3 repetitions, five selected notes make it 5, and it
        // remains 5 when the selection shrinks.
        plan.settings.repetitions = juce::jmax (plan.settings.repetitions, juce::jmin (selectedCount(), 12));
    }

    // 2, 3
    const int key = juce::jmax (0, lowestSelected());
    const int count = selectedCount();
    const auto insp = getInspectorSettings();
    mixed = false;
    bool anyOwnVelocity = false;
    // In these three -2 means no key seen yet and -1 that the keys disagree. Own RR values of 0, 0
    // and 4 lead to 0, 0 and -1.
    int commonChannel = -2, commonRR = -2, commonInclusion = -2;
    if (scopeSelected)
        forEachSelected ([&] (int k) {
            const auto& note = plan.notes[k];
            if (! sameMap (plan.getEffectiveSettings (k), insp))
                mixed = true;
            anyOwnVelocity = anyOwnVelocity || note.ownVelocity;
            commonChannel = commonChannel == -2 ? note.ownChannel : (commonChannel == note.ownChannel ? commonChannel : -1);
            commonRR = commonRR == -2 ? note.ownRR : (commonRR == note.ownRR ? commonRR : -1);
            const int inc = isKeyIncluded (k, detection) ? 1 : 0;
            commonInclusion = commonInclusion == -2 ? inc : (commonInclusion == inc ? commonInclusion : -1);
        });
    // In global scope or without keys the start value becomes 0, or it would look like an override
    // further down. A -1 stays and counts as one.
    commonChannel = commonChannel == -2 ? 0 : commonChannel;
    commonRR = commonRR == -2 ? 0 : commonRR;

    // 4, 5
    v.globalScope = ! scopeSelected;
    v.channel = juce::jlimit (1, 16, plan.settings.midiChannel);
    v.copyEnabled = scopeSelected && count == 1 && ! mixed;
    v.pasteEnabled = scopeSelected && count >= 1 && clipboardFilled;
    v.includeEnabled = v.excludeEnabled = scopeSelected && count >= 1;

    // 6
    if (! scopeSelected)
        v.keyLabel = "GLOBAL  /  DEFAULTS";
    else if (count == 1)
        v.keyLabel = noteLabel (key);
    else
        v.keyLabel = juce::String (count) + " NOTES";

    // 7, 8
    vvCount = juce::jlimit (1, 12, insp.velocityLayers);
    rrCount = juce::jlimit (1, 12, insp.repetitions);
    velocityMinimum = insp.minimumVelocity;
    velocityMaximum = insp.maximumVelocity;
    // For a mixed selection the readouts show "--" and the steppers are off, though vvCount and
    // rrCount still hold the values of the lowest selected key.
    v.mixed = mixed;
    v.vvReadout = mixed ? juce::String ("--") : juce::String (vvCount);
    v.rrReadout = mixed ? juce::String ("--") : juce::String (rrCount);
    v.mapCustom = insp.customVelocityMap;
    v.mapMinimum = insp.minimumVelocity;
    v.mapMaximum = insp.maximumVelocity;
    v.mapCount = vvCount;
    for (int i = 0; i < 12; ++i)
        v.mapPoints[(size_t) i] = insp.velocityPoints[i];
    v.mapRows = rrCount;
    v.vvMinusEnabled = ! mixed && vvCount > 2;
    v.vvPlusEnabled = ! mixed && vvCount < 12;
    v.rrMinusEnabled = ! mixed && rrCount > 1;
    v.rrPlusEnabled = ! mixed && rrCount < 12;

    // 9
    const int maxFloor = highestSelectedFloor (detection);
    // Only a custom map is checked, by its lowest velocity against the highest floor of the
    // selection.
    const bool vvBelow = ! mixed && insp.customVelocityMap && maxFloor > insp.minimumVelocity;
    const bool anyOverride = scopeSelected && (anyOwnVelocity || commonChannel != 0 || commonRR != 0);

    // 10
    KeyCounts all, sel;
    for (int k = 0; k < 128; ++k)
    {
        const auto e = plan.getEffectiveSettings (k);
        const auto& note = plan.notes[k];
        const bool isDetected = detection.channel == e.midiChannel && detection.keyStates[(size_t) k] == 2;
        const bool included = isKeyIncluded (k, detection);
        const bool selected = selection[k];
        // One pass fills both sets of counts. The null pointer stands for a key outside the
        // selection.
        for (auto* c : { &all, selected ? &sel : nullptr })
        {
            if (c == nullptr)
                continue;
            c->included += included ? 1 : 0;
            c->detected += isDetected ? 1 : 0;
            c->manual += note.include > 0 ? 1 : 0;
            c->excluded += note.include < 0 ? 1 : 0;
            c->custom += isCustomKey (note) ? 1 : 0;
            c->includedUndetected += included && ! isDetected ? 1 : 0;
            if (included)
            {
                // Each included key is triggered once per layer and round robin, so 4 layers with
                // 3 repetitions add 12.
                c->plannedTriggers += e.repetitions * e.velocityLayers;
                if (c->lowestIncluded < 0)
                    c->lowestIncluded = k;
                c->highestIncluded = k;
            }
            // Keys come in rising order, so the first one seen is the lowest and the last one
            // written the highest.
            if (c->lowest < 0)
                c->lowest = k;
            c->highest = k;
        }
    }

    // 11, 12
    const juce::String modeWord = insp.renderMode == InstrumentRenderMode::realTime ? "REALTIME"
                                 : insp.renderMode == InstrumentRenderMode::offline ? "OFFLINE"
                                                                                    : "AUTO OFFLINE";
    v.setGlobalTooltip = scopeSelected && anyOverride ? "Reset the selected notes to the global VV/RR grid."
                                                     : "Show and edit the global VV/RR grid.";

    // 13
    juce::String inclusionWord = commonInclusion == -1 ? "MIXED STATUS" : (commonInclusion == 1 ? "INCLUDED" : "EXCLUDED");
    // A single key also shows where its status comes from. With include at 0 the word is extended
    // to "INCLUDED BY DETECT" or "EXCLUDED BY DETECT".
    if (scopeSelected && count == 1)
    {
        const int include = plan.notes[key].include;
        inclusionWord = include < 0 ? juce::String ("EXCLUDED")
                                    : (include > 0 ? juce::String ("MANUALLY INCLUDED") : inclusionWord + " BY DETECT");
    }

    // 14
    const auto ch = "  /  CH " + juce::String (plan.settings.midiChannel);
    if (! scopeSelected)
    {
        v.inspectorStatus = juce::String (all.included) + " INCLUDED  /  " + juce::String (all.detected) + " DETECTED  /  "
                            + juce::String (all.manual) + " MANUAL  /  " + juce::String (all.excluded) + " EXCLUDED";
        v.keyMapStatus = all.included == 0 ? "NO INCLUDED KEYS" + ch
                                           : "RANGE " + keyRange (all.lowestIncluded, all.highestIncluded) + "  /  "
                                                 + juce::String (all.custom) + " CUSTOM KEYS" + ch;
        v.includedKeysStatus = juce::String (all.plannedTriggers) + " PLANNED TRIGGERS  /  VV " + juce::String (insp.velocityLayers)
                               + times + "RR " + juce::String (insp.repetitions) + "  /  " + modeWord;
        // The first match wins, so "READY TO SAMPLE" appears only after a complete detection in
        // which each included key has audio.
        if (detection.running)
            v.hint = "DETECT KEYS IN PROGRESS";
        else if (! detection.complete)
            v.hint = "RUN DETECT KEYS OR INCLUDE NOTES MANUALLY";
        else if (all.includedUndetected > 0)
            v.hint = juce::String (all.includedUndetected) + " INCLUDED KEYS HAVE NO DETECTED AUDIO";
        else if (all.included > 0)
            v.hint = "READY TO SAMPLE";
        else
            v.hint = "NO KEYS WILL BE SAMPLED";
    }
    else if (count == 1)
    {
        const auto e = plan.getEffectiveSettings (key);
        const bool included = isKeyIncluded (key, detection);
        const bool isDetected = detected (key, detection);
        v.inspectorStatus = inclusionWord + "  /  "
                            + (mixed ? "MIXED VV / RR" : (anyOverride ? "CUSTOM VV / RR" : "GLOBAL VV / RR"));
        v.keyMapStatus = juce::String (isDetected ? "AUDIO DETECTED" : "NO AUDIO DETECTED")
                         + (maxFloor > 0 ? "  /  MIN AUDIBLE VEL " + juce::String (maxFloor) : juce::String());
        v.includedKeysStatus = juce::String (included ? e.repetitions * e.velocityLayers : 0) + " PLANNED TRIGGERS  /  VV "
                               + juce::String (e.velocityLayers) + times + "RR " + juce::String (e.repetitions) + "  /  CH "
                               + juce::String (e.midiChannel);
        // Ordered by rank again: the velocity warning is reached only by a key that is included
        // and has detected audio.
        if (! included)
            v.hint = "EXCLUDED FROM SAMPLING";
        else if (! isDetected)
            v.hint = "MANUALLY INCLUDED WITHOUT DETECTED AUDIO";
        else if (vvBelow)
            v.hint = "VV POINTS BELOW MIN AUDIBLE VELOCITY " + juce::String (maxFloor);
        else if (anyOverride)
            v.hint = "CUSTOM OVERRIDE / SET GLOBAL TO RESET";
        else
            v.hint = "USING GLOBAL DEFAULTS";
    }
    else
    {
        v.inspectorStatus = juce::String (sel.included) + " INCLUDED  /  " + juce::String (sel.manual) + " MANUAL  /  "
                            + juce::String (sel.excluded) + " EXCLUDED";
        v.keyMapStatus = juce::String (sel.detected) + " DETECTED  /  " + juce::String (sel.custom) + " CUSTOM  /  RANGE "
                         + keyRange (sel.lowest, sel.highest);
        v.includedKeysStatus = juce::String (sel.plannedTriggers) + " PLANNED TRIGGERS  /  "
                               + (mixed ? juce::String ("VV/RR MIXED")
                                        : "VV " + juce::String (vvCount) + times + "RR " + juce::String (rrCount))
                               + ch;
        // Included keys without audio outrank the notes on differing maps and overrides, which
        // only describe the selection.
        if (sel.includedUndetected > 0)
            v.hint = juce::String (sel.includedUndetected) + " INCLUDED KEYS HAVE NO DETECTED AUDIO";
        else if (mixed)
            v.hint = "MULTIPLE CUSTOM VV/RR MAPS SELECTED";
        else if (sel.custom > 0)
            v.hint = "SELECTION CONTAINS CUSTOM OVERRIDES";
        else
            v.hint = "SELECTION USES GLOBAL DEFAULTS";
    }
    v.gridSummary = mixed ? juce::String ("VV: MIXED") : "VV: " + joinedPoints (insp, vvCount);
    return v;
}

juce::String SamplingPlanEditor::selectionSummary (const NoteNames& names, const KeyDetectionSnapshot& detection)
{
    const int count = selectedCount();
    if (count == 0)
        return {};
    // A Ctrl click that takes a key out of the selection still makes it the current note. This
    // moves the current note back to a selected key, so the method isn't a pure query.
    if (! selection[clampKey (currentNote)])
        currentNote = lowestSelected();

    juce::StringArray shown;
    // Three labels at most: five selected keys give three names and "+ 2 MORE".
    forEachSelected ([&shown] (int k) {
        if (shown.size() < 3)
            shown.add (noteLabel (k));
    });
    auto text = shown.joinIntoString (" + ");
    if (count > 3)
        text << " + " << juce::String (count - 3) << " MORE";

    if (count == 1)
    {
        const int k = lowestSelected();
        if (names[(size_t) k].isNotEmpty())
            text << "  /  " << names[(size_t) k];
        if (detected (k, detection))
        {
            text << "  /  AUDIO DETECTED";
            // A floor of 1 isn't worth a mention, as it is the lowest velocity a note-on can have.
            if (detection.velocityFloors[(size_t) k] > 1)
                text << "  /  MIN AUDIBLE VEL " << juce::String (detection.velocityFloors[(size_t) k]);
        }
    }
    else
    {
        text << "  /  " << juce::String (count) << " SELECTED";
    }
    return text;
}

//==============================================================================
void SamplingPlanEditor::clickKey (int key, Modifiers modifiers)
{
    const int k = clampKey (key);
    scopeSelected = true;
    // currentKey is the anchor and stays put on a Shift click, so further ones stretch or shrink
    // the range from the same key. With the anchor at 60, a click on 55 selects six keys, 55 to
    // 60.
    if (modifiers.shift)
    {
        selection.clear();
        selection.setRange (juce::jmin (currentKey, k), std::abs (currentKey - k) + 1, true);
    }
    else
    {
        currentKey = k;
        if (modifiers.ctrl)
        {
            // Ctrl toggles the key, but the last one left can't be switched off, so a click never
            // empties the selection.
            if (! selection[k])
                selection.setBit (k);
            else if (selectedCount() > 1)
                selection.clearBit (k);
        }
        else
        {
            selection.clear();
            selection.setBit (k);
        }
    }
    currentNote = k;
}

// Replaces the selection but changes neither the scope nor currentKey, so a later Shift click
// still extends from the key last clicked.
void SamplingPlanEditor::noteOn (int key)
{
    currentNote = clampKey (key);
    selection.clear();
    selection.setBit (currentNote);
}

// Returns false if there was nothing to clear. The current note is kept, so SINGLE still has a key
// to sample.
bool SamplingPlanEditor::clearSelection()
{
    if (! scopeSelected && selection.isZero())
        return false;
    selection.clear();
    scopeSelected = false;
    mixed = false;
    return true;
}

// Works in two stages. If a selected key has its own velocity map or RR, these are switched off
// and the keys stay in view. If none has, the call changes to the global scope instead. The
// inclusion and an own channel aren't touched.
void SamplingPlanEditor::setGlobal()
{
    if (! scopeSelected)
        return;
    bool overrides = false;
    forEachSelected ([&] (int k) { overrides = overrides || plan.notes[k].ownVelocity || plan.notes[k].ownRR > 0; });
    if (! overrides)
    {
        scopeSelected = false;
        return;
    }
    forEachSelected ([this] (int k) {
        plan.notes[k].ownVelocity = false;
        plan.notes[k].ownRR = 0;
    });
}

// Writes 1 or -1 and never 0, so the keys no longer follow the detection result afterwards.
void SamplingPlanEditor::includeSelected (bool include)
{
    forEachSelected ([this, include] (int k) { plan.notes[k].include = include ? 1 : -1; });
}

// Takes the effective settings, so a key without overrides passes on the global values it uses.
void SamplingPlanEditor::copy()
{
    clipboard = getInspectorSettings();
    clipboardFilled = true;
}

// Each selected key gets the map and the RR count as its own, even where they equal the global
// ones. Channel and inclusion stay as they are.
void SamplingPlanEditor::paste()
{
    if (! clipboardFilled)
        return;
    forEachSelected ([this] (int k) {
        auto& note = plan.notes[k];
        note.ownVelocity = true;
        copyVelocityMap (clipboard, note.settings);
        note.ownRR = juce::jlimit (0, 12, clipboard.repetitions);
    });
}

void SamplingPlanEditor::copyKeySettings (int fromKey, int toKey) { plan.copyKeyOverrides (clampKey (fromKey), clampKey (toKey)); }

// Only the sign of delta matters, and 0 counts as up. The result is based on the lowest selected
// key and written to all of them: if that key has 3 and another 5, a step up gives both 4.
void SamplingPlanEditor::stepRoundRobins (int delta)
{
    const int r = juce::jlimit (1, 12, getInspectorSettings().repetitions + (delta < 0 ? -1 : 1));
    if (scopeSelected)
        forEachSelected ([this, r] (int k) { plan.notes[k].ownRR = r; });
    else
        plan.settings.repetitions = r;
}

VelocityMapLines SamplingPlanEditor::applyVelocityMap (bool custom, const std::array<int, 12>& points, int count, int minimum,
                                                       int maximum, const KeyDetectionSnapshot& detection)
{
    VelocityMapLines lines;
    setVelocityValues (minimum, maximum, count);
    lines.vvCount = vvCount;
    // The control values above are taken over even when the plan may not be written, and the
    // caller then gets only the clamped count.
    if (refreshing || ! plan.valid)
        return lines;
    const int n = vvCount;
    auto write = [&] (vorel::MidiSamplingSettings& s) {
        // The limits come from the outer points, not from the arguments, so they always fit the
        // map: three layers at 20, 64 and 110 give 20 and 110. The clamped count keeps the last
        // index in range.
        s.minimumVelocity = points[0];
        s.maximumVelocity = points[(size_t) (n - 1)];
        s.velocityLayers = n;
        s.customVelocityMap = custom;
        for (int i = 0; i < 12; ++i)
            s.velocityPoints[i] = points[(size_t) i];
    };
    // In key scope the map goes to the keys and is marked as their own, and the global settings
    // stay unchanged.
    if (scopeSelected)
        forEachSelected ([&] (int k) {
            write (plan.notes[k].settings);
            plan.notes[k].ownVelocity = true;
        });
    else
        write (plan.settings);

    const int maxFloor = highestSelectedFloor (detection);
    lines.inspectorStatus = scopeSelected ? "CUSTOM VV / RR" : "GLOBAL VV / RR";
    lines.gridSummary = "VV " + juce::String (n) + "  /  RR " + juce::String (getInspectorSettings().repetitions) + "  /  CH "
                        + juce::String (plan.settings.midiChannel);
    // A custom map starting at 20 with a floor of 35 shows the floor as a warning. Otherwise the
    // line lists the velocities in use.
    if (custom && maxFloor > points[0])
        lines.hint = "MIN AUDIBLE VEL " + juce::String (maxFloor);
    else
    {
        juce::StringArray parts;
        for (int i = 0; i < n; ++i)
            parts.add (juce::String (points[(size_t) i]));
        lines.hint = "VV: " + parts.joinIntoString (dot);
    }
    lines.vvMinusEnabled = n > 2;
    lines.vvPlusEnabled = n < 12;
    return lines;
}

// Changes the global channel even in key scope. A key's ownChannel isn't touched.
void SamplingPlanEditor::setChannel (int newChannel)
{
    if (refreshing)
        return;
    channel = juce::jlimit (1, 16, newChannel);
    plan.settings.midiChannel = channel;
}

// ALTERNATE uses the global settings, so the scope follows at once instead of waiting for refresh.
// Going back to SINGLE leaves the scope global.
void SamplingPlanEditor::setSamplingMode (int modeId)
{
    samplingMode = modeId == alternate ? alternate : single;
    if (samplingMode == alternate)
        scopeSelected = false;
}
} // namespace vorel::setup
