#pragma once

// One object that either reads typed fields from an element's attributes or
// writes them, so that one routine per record serves saving and loading.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace vorel::project
{

class XmlFieldArchiver
{
public:
    XmlFieldArchiver (juce::XmlElement& element, bool reading);

    bool isReading() const noexcept { return reading; }

    // The attribute's value, empty when absent (first occurrence wins).
    juce::String lookup (const juce::String& name) const;

    void visit (const juce::String& name, int& value);
    void visit (const juce::String& name, juce::int64& value);
    void visit (const juce::String& name, bool& value);
    void visit (const juce::String& name, float& value);
    void visit (const juce::String& name, double& value);
    void visit (const juce::String& name, juce::String& value);

    // Int-like fields of another type (enumerations, narrower ints): the field
    // is assigned only when reading.
    template <typename T>
    void visitAsInt (const juce::String& name, T& value)
    {
        int temporary = static_cast<int> (value);
        visit (name, temporary);
        if (reading)
            value = static_cast<T> (temporary);
    }

    template <typename T, size_t N>
    void visit (const juce::String& name, T (&values)[N])
    {
        for (size_t i = 0; i < N; ++i)
            visit (name + "_" + juce::String ((int) i), values[i]);
    }

    template <typename T, size_t N>
    void visitAsInt (const juce::String& name, T (&values)[N])
    {
        for (size_t i = 0; i < N; ++i)
            visitAsInt (name + "_" + juce::String ((int) i), values[i]);
    }

    template <typename T, size_t N>
    void visit (const juce::String& name, std::array<T, N>& values)
    {
        for (size_t i = 0; i < N; ++i)
            visit (name + "_" + juce::String ((int) i), values[i]);
    }

    template <typename T, size_t N>
    void visitAsInt (const juce::String& name, std::array<T, N>& values)
    {
        for (size_t i = 0; i < N; ++i)
            visitAsInt (name + "_" + juce::String ((int) i), values[i]);
    }

    // Ten 512-point curves: keys name_curve_point.
    void visit (const juce::String& name, std::array<std::array<float, 512>, 10>& curves);

private:
    juce::String lookupKey (const std::string& key) const;
    static float readFloat (const juce::String& text);
    void write (const juce::String& name, const juce::String& text);

    juce::XmlElement& element;
    bool reading;
    std::unordered_map<std::string, juce::String> index;
};

// Number text in the shortest form that reads back to the same double.
juce::String formatDouble (double value);

// Integer text as the archiver reads it: optional white space and sign, then
// decimal digits up to the first other character; no digits gives 0.
juce::int64 parseInteger (const juce::String& text) noexcept;

// The same, saturated to the 32-bit range (the C library's atoi where a
// record reads an attribute directly).
int parseInt32Saturated (const juce::String& text) noexcept;

// A number as juce::String::getDoubleValue reads it, but exact; non-numeric
// text reads as 0. The result may be infinite or NaN.
double parseDouble (const juce::String& text) noexcept;

// parseDouble that throws "Invalid project number" for a non-finite result.
double parseFiniteDouble (const juce::String& text);

} // namespace vorel::project
