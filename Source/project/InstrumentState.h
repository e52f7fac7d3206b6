#pragma once

// The hosted instrument and its own state, carried in the project's editor state.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace vorel
{
class Session;
}

namespace vorel::project
{

// The "INSTRUMENT" element of the loaded instrument; empty without one.
// Throws "Cannot collect instrument state".
std::unique_ptr<juce::XmlElement> saveInstrumentState (vorel::Session& processor);

// Loads the instrument the element names and restores its state. The completion
// gets empty text on success, else a message; it runs before this returns when
// nothing is to be loaded, else on the message thread once the load finished.
void restoreInstrumentState (vorel::Session& processor, const juce::XmlElement& element,
                             std::function<void (const juce::String&)> completion);

} // namespace vorel::project
