#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace vorel
{
// A failure on its way out of an operation: converts to any Outcome. `return vorel::failure ("No samples");`
struct Failure
{
    juce::String message;
};

inline Failure failure (const juce::String& message) { return { message }; }

// A value, or the message that says why there is none. Operations that only succeed or fail
// return juce::Result; those that also hand back a value return an Outcome. An operation that
// reports a text on success too (a summary, "AUTO TRIM UNDONE") returns an Outcome<juce::String>.
template <typename T>
class Outcome
{
public:
    static Outcome ok (T value) { return Outcome (std::in_place, std::move (value)); }
    static Outcome fail (const juce::String& message) { return Failure { message }; }

    // A failed Result becomes a failed Outcome with the same message.
    static Outcome fromFailure (const juce::Result& result) { return Failure { result.getErrorMessage() }; }

    Outcome (Failure failure) : message (std::move (failure.message)) {}

    // A Result is an Outcome<juce::String> with nothing to say on success.
    Outcome (const juce::Result& result) requires std::is_same_v<T, juce::String>
    {
        if (result.wasOk())
            content.emplace();
        else
            message = result.getErrorMessage();
    }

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

    // What the user reads either way: the text reported on success, or the failure's message.
    const juce::String& text() const noexcept requires std::is_same_v<T, juce::String>
    {
        return wasOk() ? *content : message;
    }

private:
    Outcome (std::in_place_t, T value) : content (std::move (value)) {}

    std::optional<T> content;
    juce::String message;
};

// An operation's result that carries a text either way (see Outcome::text).
using Reported = Outcome<juce::String>;

inline Reported reported (const juce::String& text) { return Reported::ok (text); }
} // namespace vorel
