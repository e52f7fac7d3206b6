/*
 * Converts record fields to and from XML attribute text, in a direction fixed when the archiver is
 * built. For reading, the constructor copies the attributes into a hash index once, and each visit
 * looks up its text there and parses it, so later changes to the element are not seen. For
 * writing, each visit formats its value and sets the attribute directly. Float and double visits
 * throw on a non-finite number, and fields visited before that have already been assigned.
 */
#include "XmlFieldArchiver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
// JUCE 7 reaches an element's attributes only by index, one list walk per
// index; the hash index needs one walk over the list instead. The member is
// named through an explicit instantiation, where access rules do not apply.
template <auto Member>
struct AttributeListAccess
{
    // Instantiating the template defines this friend in the enclosing namespace, where it returns
    // the pointer to the private member.
    friend constexpr auto attributeListMember() { return Member; }
};
// Declared at namespace scope so that ordinary name lookup finds the friend; the instantiation
// below supplies its body.
constexpr auto attributeListMember();
template struct AttributeListAccess<&juce::XmlElement::attributes>;
} // namespace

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
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room and its error code is not examined.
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

    // Unsigned arithmetic makes overlong numbers wrap modulo 2^64 instead of overflowing a signed
    // type. The negation below is unsigned for the same reason.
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

    // One above the largest int, 2147483648. Clamping to it after each digit keeps value * 10 far
    // inside 64 bits however long the text is.
    constexpr std::uint64_t limit = (std::uint64_t) std::numeric_limits<int>::max() + 1u;
    std::uint64_t value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = std::min<std::uint64_t> (value * 10u + (std::uint64_t) (*p++ - '0'), limit);
    }

    // At the limit the minimum is returned directly, since 2147483648 does not fit an int and
    // could not be negated as one.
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
    // from_chars accepts a minus sign itself, so without this test "+-5" would read as -5 instead
    // of 0.
    if (*p == '-' || *p == '+')
        return 0.0;

    double value = 0.0;
    // Parsing stops at the first character that does not fit: "1.5abc" gives 1.5, and "0x10" gives
    // 0.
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
    // from_chars also accepts "inf" and "nan", so such text is refused here just like an
    // overflowing number such as "1e999".
    const auto value = parseDouble (text);
    if (! std::isfinite (value))
        throw std::runtime_error ("Invalid project number");
    return value;
}

XmlFieldArchiver::XmlFieldArchiver (juce::XmlElement& e, bool isReading) : element (e), reading (isReading)
{
    if (! reading)
        return;

    // emplace leaves an existing key alone, which is what lets the first of several equal names
    // win.
    for (auto* node = (element.*attributeListMember()).get(); node != nullptr; node = node->nextListItem.get())
        index.emplace (node->name.toString().toStdString(), node->value);
}

juce::String XmlFieldArchiver::lookup (const juce::String& name) const
{
    return lookupKey (name.toStdString());
}

// An absent attribute gives empty text, which the number parsers read as 0. A visit therefore
// overwrites the field's earlier value even when the attribute is missing.
juce::String XmlFieldArchiver::lookupKey (const std::string& key) const
{
    const auto found = index.find (key);
    return found != index.end() ? found->second : juce::String();
}

float XmlFieldArchiver::readFloat (const juce::String& text)
{
    // A finite double beyond the float range must not become infinite.
    const auto narrowed = (float) parseFiniteDouble (text);
    if (! std::isfinite (narrowed))
        throw std::runtime_error ("Invalid project number");
    return narrowed;
}

void XmlFieldArchiver::write (const juce::String& name, const juce::String& text)
{
    element.setAttribute (juce::Identifier (name), text);
}

// Reading keeps the low 32 bits: "4294967297" becomes 1, where parseInt32Saturated would give
// 2147483647.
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

// Any nonzero integer is true; a word such as "true" has no digits and reads as false.
void XmlFieldArchiver::visit (const juce::String& name, bool& value)
{
    if (reading)
        value = parseInteger (lookup (name)) != 0;
    else
        write (name, value ? "1" : "0");
}

// The float is widened before formatting, so 0.1f is written as 0.10000000149011612, which narrows
// back to the same float.
void XmlFieldArchiver::visit (const juce::String& name, float& value)
{
    if (reading)
        value = readFloat (lookup (name));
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

// Produces the same names as the generic array overloads, from name_0_0 to name_9_511, but builds
// them in one reused std::string so that reading avoids a juce::String per point.
void XmlFieldArchiver::visit (const juce::String& name, std::array<std::array<float, 512>, 10>& curves)
{
    std::string key;
    for (size_t curve = 0; curve < curves.size(); ++curve)
    {
        const auto prefix = name.toStdString() + "_" + std::to_string (curve) + "_";
        for (size_t point = 0; point < curves[curve].size(); ++point)
        {
            key = prefix;
            key += std::to_string (point);
            auto& value = curves[curve][point];
            if (reading)
                value = readFloat (lookupKey (key));
            else
                write (juce::String (key), formatDouble ((double) value));
        }
    }
}

} // namespace vorel::project
