#pragma once

#include "support/Outcome.h"

// For tests that check what an operation said: keeps its text (the failure's message, or the text a
// Reported operation gives on success) and says whether it succeeded.
namespace vorel::test
{
inline bool succeeded (const juce::Result& result, juce::String& text)
{
    text = result.getErrorMessage();
    return result.wasOk();
}

inline bool succeeded (const Reported& outcome, juce::String& text)
{
    text = outcome.text();
    return outcome.wasOk();
}

// An operation that hands back a value: the value on success, a fresh one on failure.
template <typename T>
bool succeeded (Outcome<T>&& outcome, T& value, juce::String& text)
{
    text = outcome.getErrorMessage();
    value = outcome.wasOk() ? std::move (outcome).value() : T {};
    return outcome.wasOk();
}
} // namespace vorel::test
