#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>

namespace vorel
{
// A value, or the message that says why there is none. Operations that only succeed or fail
// return juce::Result; those that also hand back a value return an Outcome.
template <typename T>
class Outcome
{
public:
    static Outcome ok (T value) { return Outcome (std::move (value)); }
    static Outcome fail (const juce::String& message) { return Outcome (message); }

    // A failed Result becomes a failed Outcome with the same message.
    static Outcome fromFailure (const juce::Result& result) { return Outcome (result.getErrorMessage()); }

    bool wasOk() const noexcept { return content.has_value(); }
    bool failed() const noexcept { return ! content.has_value(); }
    explicit operator bool() const noexcept { return wasOk(); }

    const T& value() const& { jassert (wasOk()); return *content; }
    T& value() & { jassert (wasOk()); return *content; }
    T&& value() && { jassert (wasOk()); return std::move (*content); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    const juce::String& getErrorMessage() const noexcept { return message; }
    juce::Result toResult() const { return wasOk() ? juce::Result::ok() : juce::Result::fail (message); }

private:
    explicit Outcome (T value) : content (std::move (value)) {}
    explicit Outcome (const juce::String& text) : message (text) {}

    std::optional<T> content;
    juce::String message;
};
} // namespace vorel
