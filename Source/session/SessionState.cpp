// The VOREL_STATE element: the processor's persistent settings, without audio, and the host block.
#include "session/Session.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace
{
// Turns the session's settings into a state element and back. Writing limits many values on the
// way out; reading replaces missing attributes by defaults, or an applied value by its requested
// one, and limits the numbers again. The order of reading matters: the matrix size comes before
// the record range, and the slots before the lead slot that is chosen among them. Applying
// settings to a session with recordings goes through the same reader, after the values that belong
// to the recorded cells have been put into a copy of the element.
constexpr int kStateSchemaVersion = 5;

// Leading blanks, an optional sign and the digits that follow; anything else gives 0.
int parseStateInt (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    long long value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10 + (long long) (*p - '0');
        // Held at one above the largest int, so a long row of digits cannot overflow, while the
        // smallest int can still be reached: "99999999999" gives 2147483647 and the same with a
        // minus gives -2147483648.
        if (value > (long long) std::numeric_limits<int>::max() + 1)
            value = (long long) std::numeric_limits<int>::max() + 1;
        ++p;
    }

    if (negative)
        value = -value;
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(), (long long) std::numeric_limits<int>::max(),
                               value);
}

int readInt (const juce::XmlElement& e, const char* name, int fallback)
{
    // The fallback is for an absent attribute only; one that is present but holds no number gives
    // 0.
    if (! e.hasAttribute (name))
        return fallback;
    return parseStateInt (e.getStringAttribute (name));
}

// True when the first non-blank character is 1, t, T, y or Y.
bool readBool (const juce::XmlElement& e, const char* name, bool fallback)
{
    if (! e.hasAttribute (name))
        return fallback;
    // Empty or blank text ends at the terminator and reads as false, not as the fallback.
    const auto c = *e.getStringAttribute (name).getCharPointer().findEndOfWhitespace();
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

// A decimal number; a non-finite value counts as absent.
double readDecimal (const juce::XmlElement& e, const char* name, double fallback)
{
    if (! e.hasAttribute (name))
        return fallback;
    const double v = e.getStringAttribute (name).getDoubleValue();
    return std::isfinite (v) ? v : fallback;
}

float readClampedFloat (const juce::XmlElement& e, const char* name, double fallback, float lo, float hi)
{
    // The fallback is limited as well, so the result lies within the bounds wherever it came from.
    return juce::jlimit (lo, hi, (float) readDecimal (e, name, fallback));
}

// Shortest text that reads back to the same float; a whole value keeps one decimal place ("-60.0").
juce::String decimalText (float value)
{
    // Infinity and NaN would not read back as numbers, so they are written as 0.0.
    if (! std::isfinite (value))
        value = 0.0f;
    std::array<char, 64> buffer {};
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value);
    juce::String text (buffer.data(), (size_t) (result.ptr - buffer.data()));
    // Text with an exponent, such as "1e+20", already reads as a decimal number and gets no
    // ending.
    if (! text.containsAnyOf (".eE"))
        text << ".0";
    return text;
}

void setBool (juce::XmlElement& e, const char* name, bool value) { e.setAttribute (name, value ? 1 : 0); }

// A fade-out limited as the setters limit it: at least 10, at most the manual tail end, at most 5000.
int limitFadeOutMs (int ms, bool tailManual, int tailEndMs) noexcept
{
    // With a manual tail end of 300 a fade of 800 becomes 300; without one it stays 800, and 9000
    // becomes 5000. Anything below 10 becomes 10 before the tail is looked at.
    if (ms < 10)
        return 10;
    return juce::jmin (ms, (tailManual && tailEndMs < 5000) ? tailEndMs : 5000);
}
} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> vorel::Session::createStateElement() const
{
    return writeStateXml();
}

std::unique_ptr<juce::XmlElement> vorel::Session::writeStateXml() const
{
    auto state = std::make_unique<juce::XmlElement> ("VOREL_STATE");
    state->setAttribute ("schemaVersion", kStateSchemaVersion);
    // The release hands the element to its new parent, which deletes it.
    state->addChildElement (getSamplingPlan().writeXml().release());

    const auto range = getRecordRange();
    const auto req = loadSharedSettings (requestedProcessing);
    const auto app = loadSharedSettings (appliedProcessing);
    std::array<SlotSettings, kNumSlots> slotCopies;
    {
        // The slot settings are copied under the matrix lock because renaming writes the names
        // under it; the XML is then built without holding it.
        const auto lock = matrixStore.read();
        for (int i = 0; i < kNumSlots; ++i)
            slotCopies[(size_t) i] = slotSettingsLocked (i);
    }

    state->setAttribute ("columns", matrixStore.getColumns());
    state->setAttribute ("rows", matrixStore.getRows());
    state->setAttribute ("clampVelocityStart", range.velocityStart);
    state->setAttribute ("clampVelocityEnd", range.velocityEnd);
    state->setAttribute ("clampRoundRobinStart", range.roundRobinStart);
    state->setAttribute ("clampRoundRobinEnd", range.roundRobinEnd);
    state->setAttribute ("retriggerMs", retriggerMs.load());
    // The slot asked for is saved, not the one it resolved to, so a later load can resolve it
    // against the slots it finds.
    state->setAttribute ("leadSlot", requestedLeadSlot.load());
    state->setAttribute ("uiScalePreset", juce::jlimit (0, 2, uiScalePreset.load()));
    state->setAttribute ("previewBpm", previewBpm.load());
    state->setAttribute ("previewDivision", previewDivision.load() == 32 ? 32 : 16);
    state->setAttribute ("sampleStartOffsetMs", req.sampleStartOffsetMs);
    state->setAttribute ("appliedSampleStartOffsetMs", app.sampleStartOffsetMs);
    state->setAttribute ("sampleFadeOutMs", getSampleFadeOutMs());
    // One curve stands for the whole session here, taken from the first slot; the reader gives it
    // to slots without a curve of their own.
    state->setAttribute ("sampleFadeCurve", sanitiseFadeCurve (req.slots[0].fadeCurve));
    setBool (*state, "manualNoiseFloorEnabled", req.manualNoiseFloorEnabled);
    state->setAttribute ("manualNoiseFloorDb", decimalText (req.manualNoiseFloorDb));
    state->setAttribute ("autoEndThresholdDb", req.autoEndThresholdDb);
    state->setAttribute ("autoEndPadMs", req.autoEndPadMs);
    setBool (*state, "appliedManualNoiseFloorEnabled", app.manualNoiseFloorEnabled);
    state->setAttribute ("appliedManualNoiseFloorDb", decimalText (app.manualNoiseFloorDb));
    state->setAttribute ("appliedAutoEndThresholdDb", app.autoEndThresholdDb);
    state->setAttribute ("appliedAutoEndPadMs", app.autoEndPadMs);

    auto* slotsElement = state->createNewChildElement ("SLOTS");
    for (int i = 0; i < kNumSlots; ++i)
    {
        const auto& s = slotCopies[(size_t) i];
        // The requested and applied tails are written side by side, since they differ while an
        // edit has not been applied.
        const auto& rt = req.slots[(size_t) i];
        const auto& at = app.slots[(size_t) i];
        auto* e = slotsElement->createNewChildElement ("SLOT");
        e->setAttribute ("index", i);
        e->setAttribute ("name", s.name);
        setBool (*e, "enabled", s.enabled);
        setBool (*e, "solo", s.solo);
        setBool (*e, "muted", s.muted);
        setBool (*e, "stereo", s.stereo);
        e->setAttribute ("input", (int) s.inputChannel);
        e->setAttribute ("gainDb", decimalText (s.gainDb));
        e->setAttribute ("outputGainDb", decimalText (s.outputGainDb));
        setBool (*e, "polarityInverted", s.polarityInverted);
        setBool (*e, "tailManual", rt.tailManual);
        e->setAttribute ("tailEndMs", clampTailEndMs (rt.tailEndMs));
        e->setAttribute ("fadeOutMs", clampFadeOutMs (rt.fadeOutMs));
        e->setAttribute ("fadeCurve", sanitiseFadeCurve (rt.fadeCurve));
        setBool (*e, "appliedTailManual", at.tailManual);
        e->setAttribute ("appliedTailEndMs", clampTailEndMs (at.tailEndMs));
        e->setAttribute ("appliedFadeOutMs", clampFadeOutMs (at.fadeOutMs));
        e->setAttribute ("appliedFadeCurve", sanitiseFadeCurve (at.fadeCurve));
        e->setAttribute ("noiseFloorDb", decimalText (noiseFloorDb[(size_t) i].load()));
        setBool (*e, "noiseFloorLearned", noiseFloorLearned[(size_t) i].load());
    }

    return state;
}

// Loads a state element into the session. A wrong tag returns false before any setting changes;
// otherwise the load goes through to the end, and unusable values are replaced or limited on the
// way.
bool vorel::Session::readStateXml (const juce::XmlElement& state)
{
    const Operation operation (*this);
    settleTakeCommits();
    if (! state.getTagName().equalsIgnoreCase ("VOREL_STATE"))
        return false;

    // An element without a version counts as version 1, and so takes the path for old states at
    // the end.
    const int schemaVersion = readInt (state, "schemaVersion", 1);

    const juce::XmlElement* planElement = nullptr;
    const juce::XmlElement* slotsElement = nullptr;
    for (auto* child : state.getChildIterator())
    {
        // Only the first element of each name is used; the plan reader is called with a null
        // pointer when there is none.
        if (planElement == nullptr && child->getTagName().equalsIgnoreCase ("SAMPLING_PLAN"))
            planElement = child;
        if (slotsElement == nullptr && child->getTagName().equalsIgnoreCase ("SLOTS"))
            slotsElement = child;
    }
    setSamplingPlan (readSamplingPlan (planElement));

    // The size must be set first: the record range is clamped against it, and the ends of the
    // range default to the new columns and rows.
    setMatrixSize (readInt (state, "columns", 5), readInt (state, "rows", 5));
    setRecordRange (readInt (state, "clampVelocityStart", 0), readInt (state, "clampVelocityEnd", matrixStore.getColumns()),
                    readInt (state, "clampRoundRobinStart", 0), readInt (state, "clampRoundRobinEnd", matrixStore.getRows()));
    setRetriggerMs (readInt (state, "retriggerMs", 70));

    // This one defaults to the present value, so a state without it leaves the interface scale
    // alone.
    uiScalePreset = juce::jlimit (0, 2, readInt (state, "uiScalePreset", uiScalePreset.load()));
    previewBpm = juce::jlimit (40, 300, readInt (state, "previewBpm", 120));
    previewDivision = readInt (state, "previewDivision", 16) == 32 ? 32 : 16;

    // Built as copies and stored field by field: the audio thread reads both sets.
    auto req = loadSharedSettings (requestedProcessing);
    auto app = loadSharedSettings (appliedProcessing);

    // The raw numbers are kept because they serve again below as the fallbacks for slots, where
    // each is limited against that slot's own tail.
    const int fadeRaw = readInt (state, "sampleFadeOutMs", 150);
    const int curveRaw = readInt (state, "sampleFadeCurve", 0);
    const int offsetRaw = readInt (state, "sampleStartOffsetMs", -5);
    req.sampleStartOffsetMs = juce::jlimit (-50, 20, offsetRaw);
    // Without an applied offset the requested one counts as already applied.
    app.sampleStartOffsetMs = juce::jlimit (-50, 20, readInt (state, "appliedSampleStartOffsetMs", offsetRaw));
    sampleFadeOutMs = clampFadeOutMs (fadeRaw);
    sampleFadeCurve = sanitiseFadeCurve (curveRaw);
    // Gives each slot the session-wide fade first; a slot element further down may replace it.
    for (auto& t : req.slots)
    {
        t.fadeOutMs = sampleFadeOutMs;
        t.fadeCurve = sampleFadeCurve;
    }

    req.manualNoiseFloorDb = readClampedFloat (state, "manualNoiseFloorDb", -60.0, -96.0f, -10.0f);
    req.manualNoiseFloorEnabled = readBool (state, "manualNoiseFloorEnabled", false);
    // Stored here so that the reset that follows sees the new offsets and the manual floor. The
    // remaining fields are filled in afterwards and stored by the second pair of calls.
    storeSharedSettings (requestedProcessing, req);
    storeSharedSettings (appliedProcessing, app);
    resetCaptureState();

    // Each applied value falls back to the requested one just read, so a state that has only
    // requested values loads with both sets equal in these fields.
    app.manualNoiseFloorDb = readClampedFloat (state, "appliedManualNoiseFloorDb", req.manualNoiseFloorDb, -96.0f, -10.0f);
    app.manualNoiseFloorEnabled = readBool (state, "appliedManualNoiseFloorEnabled", req.manualNoiseFloorEnabled);
    req.autoEndThresholdDb = juce::jlimit (0, 36, readInt (state, "autoEndThresholdDb", 6));
    req.autoEndPadMs = juce::jlimit (0, 1000, readInt (state, "autoEndPadMs", 180));
    app.autoEndThresholdDb = juce::jlimit (0, 36, readInt (state, "appliedAutoEndThresholdDb", req.autoEndThresholdDb));
    app.autoEndPadMs = juce::jlimit (0, 1000, readInt (state, "appliedAutoEndPadMs", req.autoEndPadMs));

    // Marks the slots that an element described; the rest are set to defaults after the loop. If
    // two elements have the same index, the later one wins.
    std::array<bool, kNumSlots> addressed {};
    if (slotsElement != nullptr)
    {
        for (auto* e : slotsElement->getChildIterator())
        {
            // Without this check an element lacking an index would still have to be told apart
            // from one with a bad index; both are passed over.
            if (! e->hasAttribute ("index"))
                continue;
            const int i = readInt (*e, "index", -1);
            if (i < 0 || i >= kNumSlots)
                continue;

            addressed[(size_t) i] = true;
            SlotSettings s;
            const auto name = e->getStringAttribute ("name", defaultSlotName (i)).trim();
            s.name = (name.isEmpty() || isLegacyDefaultSlotName (name, i)) ? defaultSlotName (i) : name;
            s.enabled = readBool (*e, "enabled", true);
            s.solo = readBool (*e, "solo", false);
            s.muted = readBool (*e, "muted", false);
            s.stereo = readBool (*e, "stereo", false);
            // Only the first slot listens to an input by default; -1 means none.
            int input = readInt (*e, "input", i == 0 ? 0 : -1);
            if (input >= 0)
            {
                input = juce::jmin (input, kMaxInputChannels - 1);
                // A stereo slot needs a channel after its first, so the last channel is moved back
                // by one.
                if (s.stereo && input == kMaxInputChannels - 1)
                    input = kMaxInputChannels - 2;
            }
            s.inputChannel = input;
            s.gainDb = 0.0f;
            s.outputGainDb = readClampedFloat (*e, "outputGainDb", 0.0, -68.0f, 6.0f);
            s.polarityInverted = readBool (*e, "polarityInverted", false);

            auto& rt = req.slots[(size_t) i];
            rt.tailManual = readBool (*e, "tailManual", false);
            rt.tailEndMs = clampTailEndMs (readInt (*e, "tailEndMs", 1000));
            // The tail is read before the fade, because a manual tail end limits how long the fade
            // may be.
            rt.fadeOutMs = limitFadeOutMs (readInt (*e, "fadeOutMs", fadeRaw), rt.tailManual, rt.tailEndMs);
            rt.fadeCurve = sanitiseFadeCurve (readInt (*e, "fadeCurve", curveRaw));

            auto& at = app.slots[(size_t) i];
            // The applied tail defaults to the limited requested values, not to fixed numbers, so
            // a slot without applied attributes has no pending difference.
            at.tailManual = readBool (*e, "appliedTailManual", rt.tailManual);
            at.tailEndMs = clampTailEndMs (readInt (*e, "appliedTailEndMs", rt.tailEndMs));
            at.fadeOutMs = limitFadeOutMs (readInt (*e, "appliedFadeOutMs", rt.fadeOutMs), at.tailManual, at.tailEndMs);
            at.fadeCurve = sanitiseFadeCurve (readInt (*e, "appliedFadeCurve", rt.fadeCurve));

            storeSlotSettings (i, s);
            noiseFloorDb[(size_t) i].store (readClampedFloat (*e, "noiseFloorDb", -80.0, -96.0f, -30.0f));
            // A state that has a floor but no flag counts the floor as learned; without either,
            // the floor is -80 and not learned.
            noiseFloorLearned[(size_t) i].store (readBool (*e, "noiseFloorLearned", e->hasAttribute ("noiseFloorDb")));
        }
    }

    for (int i = 0; i < kNumSlots; ++i)
    {
        if (addressed[(size_t) i])
            continue;

        // A slot the state does not mention gets defaults rather than keeping its old settings, so
        // loading the same state gives the same slots whatever was there before. Its tails also
        // lose the session-wide fade given above.
        SlotSettings s;
        s.name = defaultSlotName (i);
        s.inputChannel = i == 0 ? 0 : -1;
        storeSlotSettings (i, s);
        req.slots[(size_t) i] = SlotTailSettings {};
        app.slots[(size_t) i] = SlotTailSettings {};
        noiseFloorDb[(size_t) i].store (-80.0f);
        noiseFloorLearned[(size_t) i].store (false);
    }

    // Completes the first pair of stores with the automatic end, the applied floor and the slot
    // tails.
    storeSharedSettings (requestedProcessing, req);
    storeSharedSettings (appliedProcessing, app);

    // Follows the slots, since resolving the lead looks at which are enabled and have an input. It
    // changes nothing while cells are recorded.
    setLeadSlot (readInt (state, "leadSlot", 0));

    // States before version 3 have their requested settings committed as a last step; version 3
    // and later keep the two sets as read.
    if (schemaVersion < 3)
        commitProcessingSettings();

    resetCaptureState();
    return true;
}

// Loads settings without disturbing recordings. It refuses while the engine is armed or a take is
// in progress, and otherwise returns what the reader returns.
bool vorel::Session::applySettingsFromState (const juce::XmlElement& state)
{
    const Operation operation (*this);
    if (engine.isArmed() || isTakeInProgress())
        return false;

    // The changes go into a copy, so the caller's element stays as it was.
    juce::XmlElement adjusted (state);
    if (hasRecordedAudio())
    {
        // Recorded cells keep their matrix, their record range and the processing they were rendered with.
        const auto range = getRecordRange();
        adjusted.setAttribute ("columns", matrixStore.getColumns());
        adjusted.setAttribute ("rows", matrixStore.getRows());
        adjusted.setAttribute ("clampVelocityStart", range.velocityStart);
        adjusted.setAttribute ("clampVelocityEnd", range.velocityEnd);
        adjusted.setAttribute ("clampRoundRobinStart", range.roundRobinStart);
        adjusted.setAttribute ("clampRoundRobinEnd", range.roundRobinEnd);

        // The present state is written out and its applied values are copied as text, so they pass
        // through the same reading and limiting as the others.
        const auto current = writeStateXml();
        for (auto* name : { "appliedSampleStartOffsetMs", "appliedManualNoiseFloorEnabled", "appliedManualNoiseFloorDb",
                            "appliedAutoEndThresholdDb", "appliedAutoEndPadMs" })
            adjusted.setAttribute (name, current->getStringAttribute (name));

        const auto* currentSlots = current->getChildByName ("SLOTS");
        // Slots are matched by their index number and not by their order, so an element may list
        // them in any sequence.
        if (auto* slotsElement = adjusted.getChildByName ("SLOTS"); slotsElement != nullptr && currentSlots != nullptr)
            for (auto* slot : slotsElement->getChildIterator())
                for (auto* source : currentSlots->getChildIterator())
                    if (parseStateInt (source->getStringAttribute ("index")) == parseStateInt (slot->getStringAttribute ("index")))
                        for (auto* name : { "appliedTailManual", "appliedTailEndMs", "appliedFadeOutMs", "appliedFadeCurve" })
                            slot->setAttribute (name, source->getStringAttribute (name));
    }

    // The cells stay where they are: the reader may rebuild the position table.
    std::array<juce::int32, kMatrixPositions> table;
    {
        const auto matrix = matrixStore.read();
        table = matrix->positionTable;
    }
    // Saved because setting the matrix size clears this flag outside review mode.
    const bool keepAssignments = preserveAssignments.load();

    const bool applied = readStateXml (adjusted);

    {
        const auto matrix = matrixStore.write();
        // Put back whether or not the state was accepted. The saved indices still fit, since
        // loading settings keeps the recorded size and does not remove cells.
        matrix->positionTable = table;
    }
    preserveAssignments.store (keepAssignments);
    return applied;
}
//==============================================================================
SamplingPlan vorel::Session::getSamplingPlan() const
{
    std::lock_guard<std::mutex> lock (samplingPlanMutex);
    // The copy is made under the mutex, so the caller may keep it while another thread sets a new
    // plan.
    return samplingPlan;
}

void vorel::Session::setSamplingPlan (SamplingPlan plan)
{
    // Declared before the lock and so ended after it: the engine's settings are published without
    // the plan's mutex held.
    const Operation operation (*this);
    std::lock_guard<std::mutex> lock (samplingPlanMutex);
    samplingPlan = std::move (plan);
}
