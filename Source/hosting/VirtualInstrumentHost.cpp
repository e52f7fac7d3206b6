/*
 * Loads one VST3 instrument into a slot, prepares it for live or offline use and renders its
 * enabled output buses into the caller's buffer. A load checks and prepares the new instance
 * first, then swaps it into the slot. The slot's instanceLock guards the instance and its prepared
 * and offline flags, while infoLock guards the description and bus records, so names can be read
 * during a render. Rendering needs a prepared instance and a work buffer of at least the block's
 * length; shutdown cuts off pending loads before it empties the slot.
 */
#include "hosting/VirtualInstrumentHost.h"
#include "hosting/VirtualInstrumentHostSlot.h"

#include <algorithm>

namespace vorel
{
namespace
{
// Runs a call into the hosted instance; a throw from it becomes the failure `failure`.
template <typename Call>
juce::Result callInstrument (const char* failure, Call&& call)
{
    try
    {
        call();
    }
    catch (...)
    {
        return juce::Result::fail (failure);
    }
    return juce::Result::ok();
}
} // namespace

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> VirtualInstrumentHost::Slot::OfflinePlayHead::getPosition() const
{
    // Time runs at a fixed 120 BPM in 4/4, so a second is two quarter notes. At 44100 Hz, sample
    // 132300 is 3 s or 6 quarter notes, and the last bar started at 4. The rate is held at 1 or
    // more to keep the division valid.
    PositionInfo info;
    const auto samples = position.load();
    const double seconds = (double) samples / std::max (sampleRate.load(), 1.0);
    const double quarterNotes = seconds * 120.0 / 60.0;
    info.setIsPlaying (true);
    info.setBpm (120.0);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (samples);
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (quarterNotes);
    info.setPpqPositionOfLastBarStart (std::floor (quarterNotes / 4.0) * 4.0);
    return info;
}

VirtualInstrumentHost::Slot::~Slot()
{
    // The instance must stop calling this listener before the members go. The editor window is
    // destroyed before the instance because its content belongs to that processor.
    if (instance != nullptr)
        instance->removeListener (this);
    workBuffer.setSize (0, 0);
    outputBuses.clear();
    description = {};
    editorWindow.reset();
    instance.reset();
}

void VirtualInstrumentHost::Slot::sizeWorkBuffer (int block)
{
    if (instance == nullptr)
        return;
    // processBlock takes its input and returns its output in the same buffer, so the wider side
    // decides: no inputs and 6 outputs give 6 channels, and a mono instrument still gets 2.
    const int channels = std::max ({ instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(), 2 });
    const int length = std::max (block, 1);
    if (workBuffer.getNumChannels() != channels || workBuffer.getNumSamples() != length)
        workBuffer.setSize (channels, length, false, true, true);
}

void VirtualInstrumentHost::Slot::releaseWorkBuffer()
{
    // Assigning an empty buffer frees the memory. Its length of 0 also makes renderBlock refuse
    // until sizeWorkBuffer has run again.
    workBuffer = juce::AudioBuffer<float>();
}

void VirtualInstrumentHost::Slot::prepareRealtime (double rate, int block)
{
    // The caller has already checked that there is an instance.
    auto& inst = *instance;
    if (prepared)
    {
        // The flag drops before the new setup starts, so if a call below throws, the slot stays
        // unprepared and renderBlock leaves it alone.
        inst.releaseResources();
        prepared = false;
    }
    // Detaches the offline play head and leaves non-real-time mode before prepareToPlay, so that
    // the instrument sets itself up for live use.
    inst.setPlayHead (nullptr);
    inst.setNonRealtime (false);
    inst.setRateAndBufferSizeDetails (rate, block);
    inst.prepareToPlay (rate, block);
    sizeWorkBuffer (block);
    prepared = true;
    offline = false;
}

//==============================================================================
VirtualInstrumentHost::VirtualInstrumentHost()
{
    // The format manager takes ownership of the format object.
    formatManager.addFormat (new juce::VST3PluginFormat());
    // Load callbacks hold this small shared object instead of the host, so they can find out that
    // the host is gone.
    lifetime = std::make_shared<AsyncLifetime>();
    lifetime->host.store (this);
    {
        const std::lock_guard<std::mutex> g (rateLock);
        sampleRate = 44100.0;
        blockSize = 512;
    }
    slots.push_back (std::make_unique<Slot>());
    loadCache();
}

VirtualInstrumentHost::~VirtualInstrumentHost()
{
    shutdown();
}

VirtualInstrumentHost::Slot* VirtualInstrumentHost::firstSlot() const noexcept
{
    return slots.empty() ? nullptr : slots.front().get();
}

VirtualInstrumentHost::RateAndBlock VirtualInstrumentHost::currentRate() const
{
    // Both values are copied under one lock, so a caller never gets the rate of one prepareToPlay
    // call with the block size of another.
    const std::lock_guard<std::mutex> g (rateLock);
    return { sampleRate, blockSize };
}

VirtualInstrumentHost::LockedSlot VirtualInstrumentHost::lockInstance (const char* whenMissing, bool mustBePrepared) const
{
    LockedSlot locked;
    auto* slot = firstSlot();
    if (slot == nullptr)
    {
        locked.refusal = "Invalid instrument slot";
        return locked;
    }
    // The lock comes before the checks, so the instance cannot be swapped or unloaded between the
    // test and the caller's use of it.
    locked.lock = std::unique_lock<std::mutex> (slot->instanceLock);
    if (slot->instance == nullptr || (mustBePrepared && ! slot->prepared))
    {
        locked.refusal = whenMissing;
        locked.lock.unlock();
        return locked;
    }
    // Set only on success: a LockedSlot that tests true therefore holds the lock, and keeps it
    // until it is destroyed.
    locked.slot = slot;
    return locked;
}

void VirtualInstrumentHost::prepareToPlay (double newRate, int newBlock)
{
    double rate;
    int block;
    {
        const std::lock_guard<std::mutex> g (rateLock);
        // A rate of zero or less falls back to 44100 and the block is at least 1, so a call with
        // (0, 0) stores 44100 and 1.
        sampleRate = newRate > 0.0 ? newRate : 44100.0;
        blockSize = std::max (newBlock, 1);
        rate = sampleRate;
        block = blockSize;
    }
    // rateLock is already released here, so the two locks are not nested. An offline pass in
    // progress ends too, since prepareRealtime switches the instance back to live mode.
    for (auto& slot : slots)
    {
        const std::lock_guard<std::mutex> g (slot->instanceLock);
        if (slot->instance != nullptr)
            slot->prepareRealtime (rate, block);
    }
}

void VirtualInstrumentHost::releaseResources()
{
    for (auto& slot : slots)
    {
        const std::lock_guard<std::mutex> g (slot->instanceLock);
        if (slot->instance != nullptr && slot->prepared)
            slot->instance->releaseResources();
        if (slot->instance != nullptr)
            slot->instance->setPlayHead (nullptr);
        // From here renderBlock returns silence until the instance is prepared again; the instance
        // itself stays loaded.
        slot->prepared = false;
        slot->offline = false;
        slot->releaseWorkBuffer();
    }
}

juce::Array<juce::PluginDescription> VirtualInstrumentHost::getKnownInstruments() const
{
    juce::Array<juce::PluginDescription> result;
    {
        const std::lock_guard<std::mutex> g (listLock);
        for (const auto& d : knownPlugins.getTypes())
            if (d.isInstrument && d.pluginFormatName == "VST3")
                result.add (d);
    }
    // Sorts by maker, then by name, both ignoring case: "acme / Zither" comes before "Bolt /
    // Alto". It works on the copied result, after listLock is released.
    std::sort (result.begin(), result.end(), [] (const juce::PluginDescription& a, const juce::PluginDescription& b) {
        const int m = a.manufacturerName.compareIgnoreCase (b.manufacturerName);
        if (m != 0)
            return m < 0;
        return a.name.compareIgnoreCase (b.name) < 0;
    });
    return result;
}

juce::String VirtualInstrumentHost::getScanStatus() const
{
    const std::lock_guard<std::mutex> g (statusLock);
    return scanStatus;
}

//==============================================================================
void VirtualInstrumentHost::loadInstrument (const juce::PluginDescription& description, Callback callback)
{
    if (firstSlot() == nullptr)
    {
        // Refusals found here reach the callback before loadInstrument returns; the outcome of a
        // real load arrives later, through completeLoad.
        if (callback)
            callback (false, "Invalid instrument slot");
        return;
    }
    if (! description.isInstrument)
    {
        if (callback)
            callback (false, "The selected VST3 is not an instrument");
        return;
    }

    const auto [rate, block] = currentRate();
    // The lambda captures this shared pointer and not the host, so it stays valid even if the host
    // is destroyed while the instance is being created.
    auto life = lifetime;
    formatManager.createPluginInstanceAsync (
        description, rate, block,
        [life, description, callback, rate, block] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error) {
            auto* host = life != nullptr ? life->host.load() : nullptr;
            if (host == nullptr)
                return; // the host shut down: the instance is deleted here, nobody is told
            host->completeLoad (std::move (instance), error, description, rate, block, callback);
        });
}

void VirtualInstrumentHost::completeLoad (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                                          const juce::PluginDescription& description, double rate, int block,
                                          const Callback& callback)
{
    // An empty message means that no check has failed so far; the first failure fills it and ends
    // the load below.
    juce::String message;
    if (instance == nullptr)
        message = error.isNotEmpty() ? error : juce::String ("Failed to instantiate VST3");
    else if (! instance->acceptsMidi())
        message = "The selected instrument does not accept MIDI";
    else
    {
        // An instrument may refuse to have all buses on at once. The outputs are then tried one by
        // one, and the load goes on if at least one output channel results.
        if (! instance->enableAllBuses())
            for (int i = 0; i < instance->getBusCount (false); ++i)
                if (auto* bus = instance->getBus (false, i); bus != nullptr && ! bus->isEnabled())
                    bus->enable (true);
        if (instance->getTotalNumOutputChannels() < 1)
            message = "The selected instrument has no usable audio output";
    }

    auto* slot = firstSlot();
    if (message.isEmpty() && slot == nullptr)
        message = "Invalid instrument slot";

    if (message.isNotEmpty())
    {
        // The rejected instance is deleted before the callback runs. The slot has not been
        // touched, so an instrument loaded earlier keeps playing.
        instance.reset();
        if (callback)
            callback (false, message);
        return;
    }

    // Preparing can be slow, so it happens before instanceLock is taken and live rendering of the
    // current instrument goes on meanwhile.
    instance->setRateAndBufferSizeDetails (rate, block);
    instance->prepareToPlay (rate, block);

    std::vector<OutputBus> buses;
    // Counts the channels of the enabled buses so far, which gives each bus its offset in the
    // processing buffer. With a stereo bus, a disabled one and a mono one, the records start at
    // channels 0 and 2, and an unnamed third bus is called "OUTPUT 3".
    int running = 0;
    for (int i = 0; i < instance->getBusCount (false); ++i)
    {
        auto* bus = instance->getBus (false, i);
        if (bus == nullptr || ! bus->isEnabled() || bus->getNumberOfChannels() <= 0)
            continue;
        OutputBus record;
        record.busIndex = i;
        record.firstChannel = running;
        record.numChannels = bus->getNumberOfChannels();
        record.name = bus->getName().isNotEmpty() ? bus->getName() : "OUTPUT " + juce::String (i + 1);
        record.enabled = true;
        buses.push_back (record);
        running += record.numChannels;
    }

    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const std::lock_guard<std::mutex> g (slot->instanceLock);
        // The editor goes before its processor. The old instance is then released, detached from
        // the listener and deleted, all under the lock, so no render can still be using it.
        slot->editorWindow.reset();
        if (slot->instance != nullptr)
        {
            if (slot->prepared)
                slot->instance->releaseResources();
            slot->instance->removeListener (slot);
        }
        old = std::move (slot->instance);
        slot->instance = std::move (instance);
        old.reset();
        slot->instance->addListener (slot);
        slot->changeCounter.fetch_add (1);
        slot->sizeWorkBuffer (block);
        // True at once, because the new instance was prepared before the swap.
        slot->prepared = true;
        slot->offline = false;
        {
            // infoLock is taken inside instanceLock, here and in unloadSlot. Keep that order:
            // taking them the other way round elsewhere could deadlock.
            const std::lock_guard<std::mutex> info (slot->infoLock);
            slot->description = description;
            slot->outputBuses = std::move (buses);
        }
        // Set last, so that whoever sees isLoaded return true also finds the new name and buses in
        // place.
        slot->loaded.store (true);
    }

    // Called with no lock held, since the callback may call back into the host and std::mutex
    // cannot be locked twice by one thread.
    if (callback)
        callback (true, description.name + " loaded");
}

void VirtualInstrumentHost::unloadSlot (int slotIndex)
{
    if (slotIndex < 0 || slotIndex >= (int) slots.size())
        return;
    auto& slot = *slots[(size_t) slotIndex];
    const std::lock_guard<std::mutex> g (slot.instanceLock);
    // Cleared first, the reverse of loading, so isLoaded already says no while the instrument is
    // being taken down.
    slot.loaded.store (false);
    slot.editorWindow.reset();
    if (slot.instance != nullptr)
    {
        if (slot.prepared)
            slot.instance->releaseResources();
        slot.instance->setPlayHead (nullptr);
        slot.instance->removeListener (&slot);
        slot.instance.reset();
        // Counts only when an instance was really removed; unloading an empty slot leaves the
        // counter alone.
        slot.changeCounter.fetch_add (1);
    }
    {
        const std::lock_guard<std::mutex> info (slot.infoLock);
        slot.description = juce::PluginDescription();
        slot.outputBuses.clear();
    }
    slot.releaseWorkBuffer();
    slot.prepared = false;
    slot.offline = false;
}

bool VirtualInstrumentHost::isLoaded() const noexcept
{
    // Reads an atomic flag without a lock, so it never waits for a render or a load.
    auto* slot = firstSlot();
    return slot != nullptr && slot->loaded.load();
}

juce::String VirtualInstrumentHost::getLoadedName() const
{
    auto* slot = firstSlot();
    if (slot == nullptr)
        return {};
    const std::lock_guard<std::mutex> g (slot->infoLock);
    return slot->description.name;
}

juce::String VirtualInstrumentHost::getLoadedIdentifier() const
{
    auto* slot = firstSlot();
    if (slot == nullptr)
        return {};
    const std::lock_guard<std::mutex> g (slot->infoLock);
    return slot->description.createIdentifierString();
}

std::vector<VirtualInstrumentHost::OutputBus> VirtualInstrumentHost::getOutputBuses() const
{
    auto* slot = firstSlot();
    if (slot == nullptr)
        return {};
    const std::lock_guard<std::mutex> g (slot->infoLock);
    return slot->outputBuses;
}

juce::int64 VirtualInstrumentHost::getChangeCount() const noexcept
{
    auto* slot = firstSlot();
    // Grows with loads, unloads and the instrument's own change notices. Compare two readings to
    // detect a change; the size of the step has no meaning.
    return slot != nullptr ? slot->changeCounter.load() : 0;
}

NoteNameTable VirtualInstrumentHost::getNoteNames (int midiChannel) const
{
    NoteNameTable names;
    auto* slot = firstSlot();
    if (slot == nullptr)
        return names;
    // JUCE 7's hosted instances expose no note names (the VST3 controller is internal to JUCE),
    // so every note stays unnamed; the channel is still brought into 1..16 for when they do.
    const int channel = juce::jlimit (1, 16, midiChannel);
    juce::ignoreUnused (channel);
    const std::lock_guard<std::mutex> g (slot->instanceLock);
    return names;
}

//==============================================================================
Outcome<juce::MemoryBlock> VirtualInstrumentHost::saveInstrumentState()
{
    // The lock is held until the function returns, so live blocks come out silent while the
    // instrument writes its state.
    const auto slot = lockInstance ("The virtual instrument is no longer loaded");
    if (! slot)
        return failure (slot.refusal);
    juce::MemoryBlock out;
    if (const auto saved = callInstrument ("The instrument state could not be saved before key detection",
                                           [&] { slot->instance->getStateInformation (out); });
        saved.failed())
        return Outcome<juce::MemoryBlock>::fromFailure (saved);
    return Outcome<juce::MemoryBlock>::ok (std::move (out));
}

juce::Result VirtualInstrumentHost::restoreInstrumentState (const juce::MemoryBlock& state)
{
    const auto slot = lockInstance ("The virtual instrument is no longer loaded");
    if (! slot)
        return juce::Result::fail (slot.refusal);
    return callInstrument ("The instrument state could not be restored after key detection", [&] {
        slot->instance->setStateInformation (state.getData(), (int) state.getSize());
    });
}

juce::Result VirtualInstrumentHost::resetInstrument()
{
    // Unlike saving and restoring state, a reset also requires the instance to be prepared.
    const auto slot = lockInstance ("The virtual instrument is not ready", true);
    if (! slot)
        return juce::Result::fail (slot.refusal);
    return callInstrument ("The instrument could not reset its processing state", [&] { slot->instance->reset(); });
}

//==============================================================================
juce::Result VirtualInstrumentHost::beginOffline()
{
    // Read before the instance lock is taken, so that rateLock is not waited for while holding it.
    const auto [rate, block] = currentRate();
    const auto slot = lockInstance ("The virtual instrument is no longer loaded");
    if (! slot)
        return juce::Result::fail (slot.refusal);
    auto& inst = *slot->instance;
    try
    {
        // The instance must be released before its mode changes, and the mode and play head must
        // be in place before prepareToPlay, where an instrument may read them.
        if (slot->prepared)
        {
            inst.releaseResources();
            slot->prepared = false;
        }
        inst.setNonRealtime (true);
        slot->offlinePlayHead.sampleRate.store (std::max (rate, 1.0));
        // Each offline pass starts at time zero, whatever an earlier pass reached.
        slot->offlinePlayHead.position.store (0);
        inst.setPlayHead (&slot->offlinePlayHead);
        inst.setRateAndBufferSizeDetails (rate, block);
        inst.prepareToPlay (rate, block);
        slot->prepared = true;
        slot->offline = true;
        slot->sizeWorkBuffer (block);
    }
    catch (...)
    {
        // Tries to bring the instance back to live mode after a refusal. If that throws as well,
        // the slot is marked unprepared, so renderBlock returns silence instead of calling it.
        try
        {
            inst.setPlayHead (nullptr);
            inst.setNonRealtime (false);
            inst.setRateAndBufferSizeDetails (rate, block);
            inst.prepareToPlay (rate, block);
            slot->prepared = true;
        }
        catch (...)
        {
            slot->prepared = false;
        }
        slot->offline = false;
        return juce::Result::fail ("The instrument rejected offline processing mode");
    }
    return juce::Result::ok();
}

void VirtualInstrumentHost::endOffline()
{
    auto* slot = firstSlot();
    if (slot == nullptr)
        return;
    const auto [rate, block] = currentRate();
    const std::lock_guard<std::mutex> g (slot->instanceLock);
    // Does nothing unless an offline pass is active, so calling it without a successful
    // beginOffline does no more than take the lock.
    if (slot->instance != nullptr && slot->offline)
        slot->prepareRealtime (rate, block);
}

bool VirtualInstrumentHost::renderBlock (juce::AudioBuffer<float>& destination, int numSamples, juce::MidiBuffer& midi,
                                         bool offline)
{
    // Clamped to the destination: asking for 600 samples of a 512-sample buffer gives 512. These
    // samples are cleared before any check, so each return of false leaves silence there; samples
    // after n are not touched.
    const int n = juce::jlimit (0, destination.getNumSamples(), numSamples);
    for (int c = 0; c < destination.getNumChannels(); ++c)
        destination.clear (c, 0, n);

    auto* slot = firstSlot();
    if (slot == nullptr || destination.getNumChannels() == 0 || n == 0)
        return false;

    // An offline render may wait for the lock. A live one must not block the audio thread, so it
    // gives up this block when a load or a state call holds the lock.
    std::unique_lock<std::mutex> lock (slot->instanceLock, std::defer_lock);
    if (offline)
        lock.lock();
    else if (! lock.try_lock())
        return false;

    // A block longer than the work buffer is refused, not grown to fit, because allocating here
    // could stall the audio thread. Prepared for 512, a call for 1024 returns false.
    if (slot->instance == nullptr || ! slot->prepared || slot->workBuffer.getNumSamples() < n)
        return false;

    auto& work = slot->workBuffer;
    // The buffer still holds the previous block's output, which the instrument would otherwise
    // receive as input.
    for (int c = 0; c < work.getNumChannels(); ++c)
        work.clear (c, 0, n);
    // Refers to the work buffer's memory without copying, but with length n, so the instrument
    // processes exactly n samples.
    juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), work.getNumChannels(), n);
    auto& inst = *slot->instance;
    inst.processBlock (view, midi);

    // Advances after processing, so the instrument sees the start of its own block: 0 for the
    // first, 512 for the second with blocks of 512. The slot's mode decides this, not the offline
    // argument.
    if (slot->offline)
        slot->offlinePlayHead.position.fetch_add (n);

    // Packs the enabled buses side by side. `source` is where the current bus starts in the work
    // buffer and `copied` the next destination channel. Two stereo buses into three channels fill
    // 0 and 1 from the first bus and 2 from the second; destination channels left over stay
    // silent.
    int copied = 0;
    int source = 0;
    for (int b = 0; b < inst.getBusCount (false) && copied < destination.getNumChannels(); ++b)
    {
        auto* bus = inst.getBus (false, b);
        const int channels = bus != nullptr ? bus->getNumberOfChannels() : 0;
        if (bus == nullptr || ! bus->isEnabled() || channels <= 0)
            continue;
        for (int c = 0; c < channels && copied < destination.getNumChannels(); ++c)
            if (source + c < work.getNumChannels())
                destination.copyFrom (copied++, 0, work, source + c, 0, n);
        source += channels;
    }
    return copied > 0;
}

//==============================================================================
void VirtualInstrumentHost::shutdown()
{
    // Only the first call does the work, so the destructor can call this again after an explicit
    // shutdown.
    if (shutDown.exchange (true))
        return;
    // Comes first, so that an instance finishing its creation from now on is dropped by its
    // callback and not put into a slot being emptied.
    if (lifetime != nullptr)
        lifetime->host.store (nullptr);
    // Waits for a running scan to end before the slots are unloaded.
    if (scanFuture.valid())
        scanFuture.wait();
    for (int i = 0; i < (int) slots.size(); ++i)
        unloadSlot (i);
}
} // namespace vorel
