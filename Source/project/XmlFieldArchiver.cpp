#include "XmlFieldArchiver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vorel::project
{
namespace
{
const char* skipWhitespace (const char* p) noexcept
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    return p;
}
} // namespace

juce::String formatDouble (double value)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

juce::int64 parseInteger (const juce::String& text) noexcept
{
    auto* p = skipWhitespace (text.toRawUTF8());
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';

    std::uint64_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10u + (std::uint64_t) (*p++ - '0');

    return (juce::int64) (negative ? 0u - value : value);
}

int parseInt32Saturated (const juce::String& text) noexcept
{
    auto* p = skipWhitespace (text.toRawUTF8());
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';

    constexpr std::uint64_t limit = (std::uint64_t) std::numeric_limits<int>::max() + 1u;
    std::uint64_t value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = std::min<std::uint64_t> (value * 10u + (std::uint64_t) (*p++ - '0'), limit);
    }

    if (negative)
        return value >= limit ? std::numeric_limits<int>::min() : -(int) value;
    return value >= limit ? std::numeric_limits<int>::max() : (int) value;
}

double parseDouble (const juce::String& text) noexcept
{
    const auto* begin = text.toRawUTF8();
    const auto* end = begin + std::strlen (begin);
    auto* p = skipWhitespace (begin);

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (*p == '-' || *p == '+')
        return 0.0;

    double value = 0.0;
    const auto result = std::from_chars (p, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0.0;

    if (result.ec == std::errc::result_out_of_range)
    {
        // from_chars leaves the value alone here: let strtod tell overflow from underflow.
        const std::string digits (p, result.ptr);
        value = std::strtod (digits.c_str(), nullptr);
    }

    return negative ? -value : value;
}

double parseFiniteDouble (const juce::String& text)
{
    const auto value = parseDouble (text);
    if (! std::isfinite (value))
        throw std::runtime_error ("Invalid project number");
    return value;
}

XmlFieldArchiver::XmlFieldArchiver (juce::XmlElement& e, bool isReading) : element (e), reading (isReading)
{
    if (! reading)
        return;

    const auto count = element.getNumAttributes();
    index.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
        index.emplace (element.getAttributeName (i).toStdString(), element.getAttributeValue (i));
}

juce::String XmlFieldArchiver::lookup (const juce::String& name) const
{
    const auto found = index.find (name.toStdString());
    return found != index.end() ? found->second : juce::String();
}

void XmlFieldArchiver::write (const juce::String& name, const juce::String& text)
{
    element.setAttribute (juce::Identifier (name), text);
}

void XmlFieldArchiver::visit (const juce::String& name, int& value)
{
    if (reading)
        value = (int) (std::uint32_t) (std::uint64_t) parseInteger (lookup (name));
    else
        write (name, juce::String (value));
}

void XmlFieldArchiver::visit (const juce::String& name, juce::int64& value)
{
    if (reading)
        value = parseInteger (lookup (name));
    else
        write (name, juce::String (value));
}

void XmlFieldArchiver::visit (const juce::String& name, bool& value)
{
    if (reading)
        value = parseInteger (lookup (name)) != 0;
    else
        write (name, value ? "1" : "0");
}

void XmlFieldArchiver::visit (const juce::String& name, float& value)
{
    if (reading)
    {
        // A finite double beyond the float range must not become infinite.
        const auto narrowed = (float) parseFiniteDouble (lookup (name));
        if (! std::isfinite (narrowed))
            throw std::runtime_error ("Invalid project number");
        value = narrowed;
    }
    else
        write (name, formatDouble ((double) value));
}

void XmlFieldArchiver::visit (const juce::String& name, double& value)
{
    if (reading)
        value = parseFiniteDouble (lookup (name));
    else
        write (name, formatDouble (value));
}

void XmlFieldArchiver::visit (const juce::String& name, juce::String& value)
{
    if (reading)
        value = lookup (name);
    else
        write (name, value);
}

void XmlFieldArchiver::visit (const juce::String& name, std::array<std::array<float, 512>, 10>& curves)
{
    for (int curve = 0; curve < 10; ++curve)
    {
        const auto prefix = name + "_" + juce::String (curve) + "_";
        for (int point = 0; point < 512; ++point)
            visit (prefix + juce::String (point), curves[(size_t) curve][(size_t) point]);
    }
}

} // namespace vorel::project
