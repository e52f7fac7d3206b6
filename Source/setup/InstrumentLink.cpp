/*
 * Passes the setup overlay's requests on to the session, to its instrument control or to the
 * plug-in host, holding no state besides the processor reference and the optional job runner. Most
 * calls are plain forwards that run on the caller's thread and return the target's answer. Loading
 * an instrument is the exception: it stops the instrument, then hands a job to the runner that
 * waits for old work, posts the load to the message thread and waits for its callback. The
 * processor must outlive both this object and any job it started.
 */
#include "setup/InstrumentLink.h"

#include "processor/VorelAudioProcessor.h"

#include <condition_variable>
#include <mutex>

namespace vorel::setup
{
InstrumentLink::InstrumentLink (VorelAudioProcessor& p, BackgroundRunner runner) : processor (p), runBackground (std::move (runner)) {}

int InstrumentLink::getColumnCount() const { return processor.getSession().getColumnCount(); }
int InstrumentLink::getRowCount() const { return processor.getSession().getRowCount(); }
bool InstrumentLink::hasRecordedAudio() const { return processor.getSession().hasRecordedAudio(); }
int InstrumentLink::getSourceMode() const { return vorel::toInt (processor.getSession().getSourceMode()); }
void InstrumentLink::setMatrixSize (int columns, int rows) { processor.getSession().setMatrixSize (columns, rows); }

vorel::MidiSamplingSettings InstrumentLink::getMidiSamplingSettings() const { return processor.getSession().getInstrumentControl().getMidiSamplingSettings(); }
SamplingPlan InstrumentLink::getSamplingPlan() const { return processor.getSession().getSamplingPlan(); }
void InstrumentLink::setSamplingPlan (const SamplingPlan& plan) { processor.getSession().setSamplingPlan (plan); }

int InstrumentLink::getSlotInstrumentOutput (int slot) const { return processor.getSession().getInstrumentControl().getSlotInstrumentOutput (slot); }
void InstrumentLink::setSlotInstrumentOutput (int slot, int busIndex) { processor.getSession().getInstrumentControl().setSlotInstrumentOutput (slot, busIndex); }
SlotStatus InstrumentLink::getSlotStatus (int slot) const { return processor.getSession().getSlotStatus (slot); }
float InstrumentLink::readOverlaySlotPeakDb (int slot) { return processor.getSession().readOverlaySlotPeakDb (slot); }
bool InstrumentLink::isNoteHeld (int note) const { return processor.getSession().isNoteHeld (note); }

juce::Array<juce::PluginDescription> InstrumentLink::getKnownInstruments() const
{
    return processor.getVirtualInstrumentHost().getKnownInstruments();
}

bool InstrumentLink::isInstrumentLoaded() const { return processor.getVirtualInstrumentHost().isLoaded(); }
juce::String InstrumentLink::getLoadedName() const { return processor.getVirtualInstrumentHost().getLoadedName(); }

std::vector<vorel::VirtualInstrumentHost::OutputBus> InstrumentLink::getOutputBuses() const
{
    return processor.getVirtualInstrumentHost().getOutputBuses();
}

vorel::NoteNameTable InstrumentLink::getNoteNames (int channel) const
{
    // Channels are clamped to the MIDI range 1 to 16, so 0 asks for channel 1 and 20 for channel
    // 16.
    return processor.getVirtualInstrumentHost().getNoteNames (juce::jlimit (1, 16, channel));
}

juce::Result InstrumentLink::showEditor() { return processor.getVirtualInstrumentHost().showEditor(); }

void InstrumentLink::loadInstrument (const juce::PluginDescription& description, Callback done)
{
    processor.getSession().getInstrumentControl().stopVirtualInstrument();
    // Without a runner the load is called directly on this thread, with no wait for a running
    // task, and the callback goes straight to the instrument control.
    if (! runBackground)
    {
        processor.getSession().getInstrumentControl().loadInstrument (description, std::move (done));
        return;
    }

    // The job lets a running key detection or offline render end, then asks the message thread to load and
    // waits (off the message thread) for the host's answer, so its overlay stays up while the plug-in loads.
    struct Outcome
    {
        std::mutex lock;
        std::condition_variable arrived;
        bool called = false, ok = false;
        juce::String message;
    };
    // Shared by the job and the load callback, since either may finish last: a cancelled job
    // returns while the callback can still arrive, and it then needs a live object to write to.
    // The lock guards all the fields.
    auto outcome = std::make_shared<Outcome>();
    // The job captures the processor and not this object, so it does not depend on the overlay's
    // link still existing.
    auto* p = &processor;
    const auto title = "LOADING " + description.name.toUpperCase();
    auto work = [p, description, outcome] (const std::function<bool()>& cancelled) -> vorel::Reported {
        p->getSession().getInstrumentControl().waitForVirtualInstrumentTask();
        // Tested after the wait and before posting, so a job cancelled while the old task was
        // ending starts no load.
        if (cancelled())
            return vorel::failure ("Loading cancelled");
        // The description is captured by value because the caller's reference may be gone by the
        // time the message thread runs this.
        juce::MessageManager::callAsync ([p, description, outcome] {
            p->getSession().getInstrumentControl().loadInstrument (description, [outcome] (bool ok, juce::String text) {
                const std::lock_guard<std::mutex> g (outcome->lock);
                outcome->called = true;
                outcome->ok = ok;
                outcome->message = text;
                outcome->arrived.notify_all();
            });
        });
        std::unique_lock<std::mutex> g (outcome->lock);
        // The flag is tested in a loop because a condition variable can wake without a signal, and
        // the answer may already be there before the first wait. wait_for releases the lock while
        // sleeping, which lets the callback store its result; the 20 ms limit makes a cancel
        // noticed soon even if no answer comes.
        while (! outcome->called)
        {
            if (cancelled())
                return vorel::failure ("Loading cancelled");
            outcome->arrived.wait_for (g, std::chrono::milliseconds (20));
        }
        return outcome->ok ? vorel::reported (outcome->message) : vorel::failure (outcome->message);
    };
    // Copies done instead of moving it, because the refusal branch below still needs it. An empty
    // callback is allowed in both places.
    auto completion = [done] (bool ok, const juce::String& message) {
        if (done)
            done (ok, message);
    };
    // The runner is called first, and done is tested only if it refuses. The caller thus hears of
    // a refusal at once, though the instrument has already been stopped by then.
    if (! runBackground (title, std::move (work), std::move (completion)) && done)
        done (false, "Wait for the current job to finish");
}

void InstrumentLink::scanForInstruments (Callback done) { processor.getSession().getInstrumentControl().scanForInstruments (std::move (done)); }

juce::Result InstrumentLink::auditionInstrumentNote (const vorel::MidiSamplingSettings& settings)
{
    return processor.getSession().getInstrumentControl().auditionInstrumentNote (settings);
}

VirtualSamplingStatus InstrumentLink::getVirtualSamplingStatus() const { return processor.getSession().getInstrumentControl().getVirtualSamplingStatus(); }
KeyDetectionSnapshot InstrumentLink::getKeyDetectionSnapshot() const { return processor.getSession().getInstrumentControl().getKeyDetectionSnapshot(); }
juce::Result InstrumentLink::startKeyDetection (int channel) { return processor.getSession().getInstrumentControl().startKeyDetection (channel); }
bool InstrumentLink::stopKeyDetection() { return processor.getSession().getInstrumentControl().cancelKeyDetection(); }
void InstrumentLink::stopVirtualInstrument() { processor.getSession().getInstrumentControl().stopVirtualInstrument(); }
} // namespace vorel::setup
