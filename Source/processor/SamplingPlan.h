#pragma once

#include "processor/MidiSamplingSettings.h"

#include <juce_core/juce_core.h>

#include <memory>

// One MIDI note's entry of the sampling plan.
struct SamplingPlanNote
{
    int include = 0;          // -1 excluded, 0 follows key detection, 1 included
    bool ownVelocity = false; // uses its own velocity range, layers and points
    int ownChannel = 0;       // 0..16; 0 = follows the plan
    int ownRR = 0;            // 0..12; 0 = follows the plan
    vorel::MidiSamplingSettings settings;

    bool isPlain() const noexcept { return include == 0 && ! ownVelocity && ownChannel == 0 && ownRR == 0; }
};

bool operator== (const SamplingPlanNote& a, const SamplingPlanNote& b) noexcept;

// The per-note plan over the 128 MIDI notes used to sample a hosted instrument.
struct SamplingPlan
{
    bool valid = false;
    vorel::MidiSamplingSettings settings;
    SamplingPlanNote notes[128];
    juce::BigInteger selection; // bit n = note n
    int current = 36;
    int mode = 1;
    int start = 0;
    int end = 127;

    // A new "SAMPLING_PLAN" element; the caller adds it to its parent.
    std::unique_ptr<juce::XmlElement> writeXml() const;

    // The sanitised recipe for one key: the global settings with the key's own velocities and round robins.
    vorel::MidiSamplingSettings getEffectiveSettings (int key) const;
    // Whether a key is sampled: its own choice, else the given default.
    bool isIncluded (int key, bool byDefault) const noexcept;
    // Gives toKey the velocities and round robins that fromKey is sampled with.
    void copyKeyOverrides (int fromKey, int toKey);
};

bool operator== (const SamplingPlan& a, const SamplingPlan& b) noexcept;

SamplingPlan readSamplingPlan (const juce::XmlElement* element);
void writeNoteSettingsAttributes (juce::XmlElement& element, const vorel::MidiSamplingSettings& settings);
vorel::MidiSamplingSettings readNoteSettingsAttributes (const juce::XmlElement& element);
