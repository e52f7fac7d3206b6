/*
 * Decodes the text in two passes: the first checks the count against the limit and makes sure
 * enough characters follow, the second packs their six-bit values into the block. A refused text
 * leaves the result untouched.
 */
#include "ProjectBase64.h"

#include <cstring>

namespace vorel::project
{
namespace
{
// Index: character - 43; the framework's decoding table.
constexpr signed char decodingTable[] = {
    63, 0,  0,  0,  0,  53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 0,  0,  0,  0,  0,
    0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 25, 26, 0,  0,  0,  0,  0,  0,  27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52
};
constexpr int tableSize = (int) sizeof (decodingTable);

bool inAlphabetRange (unsigned char c) noexcept { return c >= 43 && c - 43 < tableSize; }
} // namespace

bool decodeBase64Block (const juce::String& text, size_t maxBytes, juce::MemoryBlock& result)
{
    const auto* raw = text.toRawUTF8();
    const auto* dot = std::strchr (raw, '.');
    if (dot == nullptr)
        return false;

    const auto count = juce::String (juce::CharPointer_UTF8 (raw), juce::CharPointer_UTF8 (dot)).getLargeIntValue();
    if (count < 0 || (juce::uint64) count > maxBytes)
        return false;

    size_t characters = 0;
    for (auto* p = reinterpret_cast<const unsigned char*> (dot + 1); *p != 0; ++p)
        if (inAlphabetRange (*p))
            ++characters;
    // Each character carries 6 bits: 3 bytes need 24 bits, so 4 characters are enough and 3 are
    // refused.
    if (characters * 6 < (size_t) count * 8)
        return false;

    // The loop below only sets bits, so the block must start as zeros; setSize clears the bytes it
    // adds, which is all of them when the block comes in empty.
    result.setSize ((size_t) count, true);
    auto* out = static_cast<unsigned char*> (result.getData());
    const auto totalBits = (size_t) count * 8;
    size_t bit = 0;
    for (auto* p = reinterpret_cast<const unsigned char*> (dot + 1); *p != 0 && bit < totalBits; ++p)
    {
        if (! inAlphabetRange (*p))
            continue;
        const auto value = (unsigned) decodingTable[*p - 43];
        // Lowest bit first: the first character fills bits 0 to 5 of byte 0, the second gives bits
        // 6 and 7 and then the low four bits of byte 1.
        for (int k = 0; k < 6 && bit < totalBits; ++k, ++bit)
            if ((value >> k) & 1u)
                out[bit >> 3] |= (unsigned char) (1u << (bit & 7));
    }
    return true;
}

} // namespace vorel::project
