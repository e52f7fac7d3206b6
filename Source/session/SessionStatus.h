#pragma once

#include "matrix/CellRecord.h"
#include "processor/ProcessingSettings.h"
#include "processor/SlotSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// Snapshot of the session for the user interface.
struct SessionStatus
{
    bool armed = false;
    bool matrixComplete = false;
    bool takeInProgress = false;
    bool nextTargetKnown = false;
    bool noiseFloorsReady = false;
    int columns = 5;
    int rows = 5;
    int cellCount = 0;
    int filledPositions = 0;
    int capacity = 144;
    int refusedTakeCount = 0;
    int nextColumn = -1;
    int nextRow = -1;
    int takeColumn = -1;
    int takeRow = -1;
    float inputPeakDb = -100.0f;
    int changeCounter = 0;     // raised at every change of cell data
    int takeCommitCounter = 0; // raised at every take committed to the matrix
};

// One slot as the slot strip shows it.
struct SlotStatus
{
    bool hasSource = false;
    bool enabled = false;
    bool active = false;
    bool stereo = false;
    bool isLead = false;
    bool solo = false;
    bool muted = false;
    int inputChannel = -1;
    float gainDb = 0.0f;
    float outputGainDb = 0.0f;
    float levelDb = -100.0f;
    juce::String name;
};

// The capture cursor, its column's velocity window and the window a pending dynamics edit leaves.
struct PunchStatus
{
    bool active = false;
    int column = -1;
    int row = -1;
    int index = 0;
    int cellsInRange = 0;
    int rejectedCount = 0;
    bool columnHasTarget = false;
    float current = -24.0f;
    float suggestion = -24.0f;
    bool editable = false;
    bool suggested = false;
    bool uncertain = false;
    bool edgeColumn = false;
    bool invalidWindow = false;
    float targetDb = -24.0f;
    float lowDb = -30.0f;
    float highDb = -18.0f;
    float lowerBound = -30.0f;
    float upperBound = -18.0f;
    bool dynamicsEditPending = false;
    bool editWindowValid = false;
    bool editTargetOutside = false;
    float editLowDb = -30.0f;
    float editHighDb = -18.0f;
    float editTargetDb = -24.0f;
    float editHalfWidth = 3.0f;
    float lastHitDb = -100.0f;
    float eventLevelDb = -100.0f;
    int eventNumber = 0;
    int leadSlot = 0;
    int hitCount = 0;
    int lastVerdict = 0;
};

// A cell, or one slot of a cell.
struct CellInfo
{
    bool inMatrix = false;
    bool hasSample = false;
    bool punchRecorded = false;
    int takeNumber = 0;
    float dynamicsGainDb = 0.0f;
    float peak = 0.0f;
    float rms = 0.0f;
    double sampleRate = 0.0;
    int lengthSamples = 0;
    double lengthSeconds = 0.0;
};

// The 512-point overview of one slot of one cell.
struct WaveformOverview
{
    std::array<float, kOverviewPoints> minimum {};
    std::array<float, kOverviewPoints> maximum {};
    bool present = false;
};

// A copy of the level history ring.
struct LevelHistory
{
    static constexpr int size = 192;
    std::array<float, size> levels {};
    int lastIndex = -1;
    int count = 0;
    int slot = 0;
    bool hasData = false;
    bool fromPlayback = false;
};

// One slot of one cell, for the waveform editor.
struct CellSlotSnapshot
{
    std::array<int, kNumSlots> sourceFormats {};
    juce::AudioBuffer<float> audio;
    bool hasRaw = false;
    std::array<int, kNumSlots> channelStart {};
    std::array<int, kNumSlots> channelCount {};
    bool hasAudio = false;
    int column = -1;
    int row = -1;
    double sampleRate = 0.0;
    int rawStartOffset = 0;
    int appliedOffsetSamples = 0;
    int slotFadeOut = 0;
    int slotEnd = 0;
    int slotDetectedEnd = 0;
    std::array<int, kNumSlots> appliedEnds {};
    std::array<int, kNumSlots> detectedEnds {};
    std::array<int, kNumSlots> appliedFadeOuts {};
    std::array<int, kNumSlots> requestedCurves {};
    int requestedOffsetMs = -5;
    bool manualEnd = false;
    int requestedEndMs = 1000;
    int requestedFadeMs = 150;
    int requestedCurve = 0;
    int autoEndThresholdDb = 6;
    int autoEndPadMs = 180;
};

// The processing a cell asks for, before it is applied.
struct CellProcessingRequest
{
    int requestedOffsetMs = -5;
    std::array<SlotTailSettings, kNumSlots> slots {};
};
