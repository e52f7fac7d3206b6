/*
 * Works out the recipe each of the 128 MIDI notes is sampled with, and saves and restores the
 * whole plan as XML. Plan-wide settings are the base, and a note's own values replace them only
 * where its flags ask for it. The plan element and its NOTE children share one attribute writer
 * and one reader, so both halves of that pair must change together. What is read back is limited
 * to its range before it is stored.
 */
#include "processor/SamplingPlan.h"

#include <algorithm>
#include <cmath>

bool operator== (const SamplingPlanNote& a, const SamplingPlanNote& b) noexcept
{
    return a.include == b.include && a.ownVelocity == b.ownVelocity && a.ownChannel == b.ownChannel
        && a.ownRR == b.ownRR && a.settings == b.settings;
}

bool operator== (const SamplingPlan& a, const SamplingPlan& b) noexcept
{
    return a.valid == b.valid && a.settings == b.settings
        && std::equal (std::begin (a.notes), std::end (a.notes), std::begin (b.notes))
        && a.selection == b.selection && a.current == b.current && a.mode == b.mode
        && a.start == b.start && a.end == b.end;
}

namespace
{
int clampKey (int key) noexcept { return juce::jlimit (0, 127, key); }

// Copies the five fields that ownVelocity covers and no others. A new velocity field has to be
// added here to take part in overrides.
void copyVelocities (const vorel::MidiSamplingSettings& from, vorel::MidiSamplingSettings& to) noexcept
{
    to.minimumVelocity = from.minimumVelocity;
    to.maximumVelocity = from.maximumVelocity;
    to.velocityLayers = from.velocityLayers;
    to.customVelocityMap = from.customVelocityMap;
    std::copy (std::begin (from.velocityPoints), std::end (from.velocityPoints), std::begin (to.velocityPoints));
}
} // namespace

// Starts from a copy of the plan's settings, overlays the note's velocities and repetitions, then
// narrows the note list to this key. A key outside 0..127 is clamped, so 130 gives the recipe of
// 127.
vorel::MidiSamplingSettings SamplingPlan::getEffectiveSettings (int key) const
{
    const int k = clampKey (key);
    const auto& note = notes[k];
    auto s = settings;
    if (note.ownVelocity)
        copyVelocities (note.settings, s);
    if (note.ownRR >= 1)
        s.repetitions = note.ownRR;
    s.midiNote = k;
    std::fill (std::begin (s.midiNotes), std::end (s.midiNotes), 0);
    s.midiNotes[0] = k;
    s.midiNoteCount = 1;
    return vorel::sanitiseMidiSamplingSettings (s);
}

// An include of 1 or -1 overrides byDefault; only 0 lets the caller's default through.
bool SamplingPlan::isIncluded (int key, bool byDefault) const noexcept
{
    const int include = notes[clampKey (key)].include;
    return include > 0 ? true : (include < 0 ? false : byDefault);
}

void SamplingPlan::copyKeyOverrides (int fromKey, int toKey)
{
    // The recipe is taken by value before the target is written, so copying a key onto itself
    // works. The target becomes an override even when the source followed the plan, so later plan
    // changes to velocities or repetitions no longer reach it. Its include and ownChannel stay as
    // they were.
    const auto effective = getEffectiveSettings (fromKey);
    auto& note = notes[clampKey (toKey)];
    note.ownVelocity = true;
    copyVelocities (effective, note.settings);
    note.ownRR = effective.repetitions;
}

void writeNoteSettingsAttributes (juce::XmlElement& element, const vorel::MidiSamplingSettings& s)
{
    element.setAttribute ("channel", s.midiChannel);
    element.setAttribute ("rr", s.repetitions);
    element.setAttribute ("min", s.minimumVelocity);
    element.setAttribute ("max", s.maximumVelocity);
    element.setAttribute ("count", s.velocityLayers);
    element.setAttribute ("custom", s.customVelocityMap ? 1 : 0);
    element.setAttribute ("length", s.noteLengthMs);
    element.setAttribute ("interval", s.triggerIntervalMs);
    element.setAttribute ("render", vorel::toInt (s.renderMode));

    for (int i = 0; i < 12; ++i)
        element.setAttribute ("v" + juce::String (i), s.velocityPoints[i]);
}

vorel::MidiSamplingSettings readNoteSettingsAttributes (const juce::XmlElement& element)
{
    vorel::MidiSamplingSettings s;
    // The note list, monitor and pre-run flags are not among the stored attributes, so they get
    // fixed values here.
    s.midiNote = 36;
    std::fill (std::begin (s.midiNotes), std::end (s.midiNotes), 0);
    s.midiNotes[0] = 36;
    s.midiNoteCount = 1;
    s.monitor = true;
    s.autoPreRun = true;

    s.midiChannel = element.getIntAttribute ("channel", 1);
    s.repetitions = element.getIntAttribute ("rr", 5);
    s.minimumVelocity = element.getIntAttribute ("min", 1);
    s.maximumVelocity = element.getIntAttribute ("max", 127);
    s.velocityLayers = element.getIntAttribute ("count", 5);
    s.customVelocityMap = element.getBoolAttribute ("custom", false);
    s.noteLengthMs = element.getIntAttribute ("length", 100);
    s.triggerIntervalMs = element.getIntAttribute ("interval", 1800);
    s.renderMode = vorel::instrumentRenderModeFromInt (element.getIntAttribute ("render", 0));

    for (int i = 0; i < 12; ++i)
        s.velocityPoints[i] = element.getIntAttribute ("v" + juce::String (i), 0);

    return vorel::sanitiseMidiSamplingSettings (s);
}

std::unique_ptr<juce::XmlElement> SamplingPlan::writeXml() const
{
    auto element = std::make_unique<juce::XmlElement> ("SAMPLING_PLAN");
    element->setAttribute ("valid", valid ? 1 : 0);
    element->setAttribute ("selection", selection.toString (16));
    element->setAttribute ("current", current);
    element->setAttribute ("mode", mode);
    element->setAttribute ("start", start);
    element->setAttribute ("end", end);
    writeNoteSettingsAttributes (*element, settings);

    for (int n = 0; n < 128; ++n)
    {
        const auto& note = notes[n];

        // Skipping a plain note also drops its settings. Its recipe survives, because
        // getEffectiveSettings reads them only when ownVelocity is set.
        if (note.isPlain())
            continue;

        auto* child = element->createNewChildElement ("NOTE");
        writeNoteSettingsAttributes (*child, note.settings);
        child->setAttribute ("pitch", n);
        child->setAttribute ("include", note.include);
        child->setAttribute ("ownVelocity", note.ownVelocity ? 1 : 0);
        child->setAttribute ("ownChannel", note.ownChannel);
        child->setAttribute ("ownRR", note.ownRR);
    }

    return element;
}

// A null or differently named element gives a default plan, whose valid is false. A matching
// element without a valid attribute counts as valid.
SamplingPlan readSamplingPlan (const juce::XmlElement* element)
{
    SamplingPlan plan;

    if (element == nullptr || ! element->getTagName().equalsIgnoreCase ("SAMPLING_PLAN"))
        return plan;

    plan.valid = element->getBoolAttribute ("valid", true);
    plan.settings = readNoteSettingsAttributes (*element);
    plan.current = juce::jlimit (0, 127, element->getIntAttribute ("current", 36));
    plan.mode = element->getIntAttribute ("mode", 1) == 2 ? 2 : 1;
    plan.start = juce::jlimit (0, 127, element->getIntAttribute ("start", 0));
    const int end = element->getIntAttribute ("end", 127);
    // The end never falls below the start: start 60 with end 40 gives 60, and an end of 200 gives
    // 127.
    plan.end = end < plan.start ? plan.start : std::min (end, 127);

    // 32 hexadecimal digits hold exactly 128 bits, one for each note.
    plan.selection.parseString (element->getStringAttribute ("selection").substring (0, 32), 16);

    // A plan that was read always has a selected note, at least the current one.
    if (plan.selection.isZero())
    {
        plan.selection.clear();
        plan.selection.setBit (plan.current);
    }

    for (auto* child : element->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("NOTE") || ! child->hasAttribute ("pitch"))
            continue;

        const int pitch = child->getIntAttribute ("pitch");

        // Skipped rather than clamped, since clamping would overwrite the entry of note 0 or 127.
        // When a pitch occurs twice, the later child wins.
        if (pitch < 0 || pitch > 127)
            continue;

        auto& note = plan.notes[pitch];
        note.include = juce::jlimit (-1, 1, child->getIntAttribute ("include", 0));
        note.ownVelocity = child->getBoolAttribute ("ownVelocity", false);
        note.ownChannel = juce::jlimit (0, 16, child->getIntAttribute ("ownChannel", 0));
        note.ownRR = juce::jlimit (0, 12, child->getIntAttribute ("ownRR", 0));
        note.settings = readNoteSettingsAttributes (*child);
    }

    return plan;
}
