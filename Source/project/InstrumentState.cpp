/*
 * Turns the loaded instrument into an XML element and brings it back from one. Saving stores the
 * identifier, the name, the matching plug-in description and the instrument's state as text.
 * Restoring decodes that state and looks for a match among the instruments the host knows. Without
 * a match it keeps the slot routes and reports the instrument missing; with one it starts a load,
 * whose callback applies state and routes.
 */
#include "InstrumentState.h"

#include "ProjectBase64.h"
#include "session/Session.h"

#include <algorithm>
#include <stdexcept>

namespace vorel::project
{
namespace
{
// State blocks larger than this are not decoded.
constexpr size_t maxInstrumentStateBytes = 256u * 1024u * 1024u;

// JUCE builds the identifier from format, name, file location and id, so a moved or renamed
// plug-in gets another one. The stored description can still match by id, manufacturer and format;
// an id of 0 tells nothing apart and is not compared.
bool sameInstrument (const juce::PluginDescription& candidate, const juce::String& identifier,
                     const juce::PluginDescription* stored)
{
    if (candidate.createIdentifierString() == identifier)
        return true;
    return stored != nullptr && stored->uniqueId != 0 && stored->uniqueId == candidate.uniqueId
           && stored->manufacturerName == candidate.manufacturerName
           && stored->pluginFormatName == candidate.pluginFormatName;
}
} // namespace

std::unique_ptr<juce::XmlElement> saveInstrumentState (vorel::Session& processor)
{
    auto element = std::make_unique<juce::XmlElement> ("INSTRUMENT");
    auto& host = processor.getInstrumentControl().getVirtualInstrumentHost();
    // Without an instrument the element carries no identifier, which restoreInstrumentState takes
    // as a request to unload.
    if (! host.isLoaded())
        return element;

    const auto identifier = host.getLoadedIdentifier();
    element->setAttribute ("identifier", identifier);
    element->setAttribute ("name", host.getLoadedName());
    for (const auto& known : host.getKnownInstruments())
        if (known.createIdentifierString() == identifier)
            element->addChildElement (known.createXml().release());

    const auto state = host.saveInstrumentState();
    if (state.failed())
        throw std::runtime_error ("Cannot collect instrument state");
    element->setAttribute ("state", state->toBase64Encoding());
    return element;
}

void restoreInstrumentState (vorel::Session& processor, const juce::XmlElement& element,
                             std::function<void (const juce::String&)> completion)
{
    const auto finish = [completion] (const juce::String& message)
    {
        if (completion)
            completion (message);
    };

    const auto identifier = element.getStringAttribute ("identifier");
    if (identifier.isEmpty())
    {
        processor.getInstrumentControl().unloadInstrument();
        finish ({});
        return;
    }

    // Text that is not a valid block gives no bytes; the count is checked before anything is allocated.
    juce::MemoryBlock state;
    // A state that cannot be decoded does not stop the load; the instrument is then handed an
    // empty block.
    if (! decodeBase64Block (element.getStringAttribute ("state"), maxInstrumentStateBytes, state))
        state.reset();

    juce::PluginDescription stored;
    const juce::PluginDescription* storedPointer = nullptr;
    if (const auto* plugin = element.getChildByName ("PLUGIN"); plugin != nullptr && stored.loadFromXml (*plugin))
        storedPointer = &stored;

    auto& host = processor.getInstrumentControl().getVirtualInstrumentHost();
    auto known = host.getKnownInstruments();
    // Sorted by manufacturer, then name, ignoring case, so which of several matches comes first
    // does not hang on the host's list order, except between full ties.
    std::stable_sort (known.begin(), known.end(), [] (const auto& a, const auto& b) {
        const auto m = a.manufacturerName.compareIgnoreCase (b.manufacturerName);
        return m != 0 ? m < 0 : a.name.compareIgnoreCase (b.name) < 0;
    });
    const auto match = std::find_if (known.begin(), known.end(), [&] (const auto& candidate) {
        return sameInstrument (candidate, identifier, storedPointer);
    });

    std::array<int, kNumSlots> routes {};
    for (int slot = 0; slot < kNumSlots; ++slot)
        routes[(size_t) slot] = processor.getInstrumentControl().getSlotInstrumentOutput (slot);

    if (match == known.end())
    {
        // The routes stay for the day the instrument is back; without it no slot has channels.
        host.unloadSlot (0);
        processor.getInstrumentControl().restoreInstrumentRoutes (routes);
        finish ("Instrument unavailable: " + element.getStringAttribute ("name")
                + ". Recorded audio is available; instrument state is retained in the project.");
        return;
    }

    // The callback may run after this function has returned, when element and the locals are gone,
    // so it holds copies of routes, state and finish. The session is held by reference and must
    // outlive the load.
    processor.getInstrumentControl().loadInstrument (*match, [&processor, routes, state, finish] (bool ok, juce::String message) {
        if (! ok)
        {
            finish (message);
            return;
        }
        const auto restored = processor.getInstrumentControl().getVirtualInstrumentHost().restoreInstrumentState (state);
        // The routes read before the load are set again even when restoring the state failed; the
        // error is reported after that.
        for (int slot = 0; slot < kNumSlots; ++slot)
            processor.getInstrumentControl().setSlotInstrumentOutput (slot, routes[(size_t) slot]);
        finish (restored.getErrorMessage());
    });
}

} // namespace vorel::project
