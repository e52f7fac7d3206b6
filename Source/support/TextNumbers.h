#pragma once

#include <juce_core/juce_core.h>

#include <limits>

// The leading decimal integer of a text (white space and a sign allowed), 0 without digits. Digits that would
// overflow are skipped, so a huge number reads as a large positive one instead of wrapping.
inline long long readLeadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');
    long long value = 0;
    while (p.isDigit())
    {
        const auto digit = (long long) (p.getAndAdvance() - '0');
        if (value < (std::numeric_limits<long long>::max() - digit) / 10)
            value = value * 10 + digit;
    }
    return negative ? -value : value;
}
