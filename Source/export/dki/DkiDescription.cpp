/*
 * Checks an instrument description against the format's rules, serialises it as the manifest, and
 * works out the exact size of the finished file. The writer calls validate() first, then
 * buildManifest(), then computeFileSize() with the manifest's length, and the later two lean on
 * ranges that validate() has checked. Numbers go out little-endian through the put helpers, and
 * metadata text passes a strict UTF-8 decoder. Nothing here keeps state between calls, and a
 * broken rule is reported by throwing Error with a code.
 */
#include "DkiFormat.h"

#include <limits>

namespace talver::dki
{
// The low byte goes first whatever the machine's byte order, so 0x1234 is stored as 34 12. The
// caller provides the two bytes.
void putU16 (std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = (std::uint8_t) v;
    p[1] = (std::uint8_t) (v >> 8);
}

void putU32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

void putU64 (std::uint8_t* p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

std::uint16_t getU16 (const std::uint8_t* p) noexcept
{
    return (std::uint16_t) (p[0] | (p[1] << 8));
}

// Starts at the highest byte and works down to the lowest, which undoes putU32() without needing
// an aligned pointer.
std::uint32_t getU32 (const std::uint8_t* p) noexcept
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint64_t getU64 (const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

namespace
{
// Metadata may not hold control characters (below 0x20, and 0x7f to 0x9f), surrogates or U+FFFD,
// the replacement character that decoders put in place of damaged text.
bool isAllowedCodePoint (std::uint32_t c) noexcept
{
    return (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffc)
        || (c >= 0xfffe && c <= 0x10ffff);
}

bool isZero (const Identity& id) noexcept
{
    for (auto b : id)
        if (b != 0)
            return false;
    return true;
}

// The test subtracts from the maximum instead of adding, since an unsigned sum would wrap
// unnoticed. On overflow total keeps its old value.
bool addOverflows (std::uint64_t& total, std::uint64_t value) noexcept
{
    if (total > std::numeric_limits<std::uint64_t>::max() - value)
        return true;
    total += value;
    return false;
}

// A zero factor skips the division and gives a product of zero. On overflow out is left untouched.
bool mulOverflows (std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return true;
    out = a * b;
    return false;
}

[[noreturn]] void fail (int code, const char* message)
{
    throw Error (code, message);
}

// The length prefix has 16 bits, so callers must refuse text over 0xffff bytes beforehand, or the
// cast would cut the length.
void appendText (std::vector<std::uint8_t>& out, const std::string& text)
{
    std::uint8_t length[2];
    putU16 (length, (std::uint16_t) text.size());
    out.insert (out.end(), length, length + 2);
    out.insert (out.end(), text.begin(), text.end());
}

// Size must equal the number of bytes Put writes: a smaller one overruns the array, a larger one
// appends uninitialised bytes.
template <typename Int, std::size_t Size, void (*Put) (std::uint8_t*, Int) noexcept>
void append (std::vector<std::uint8_t>& out, Int value)
{
    std::uint8_t bytes[Size];
    Put (bytes, value);
    out.insert (out.end(), bytes, bytes + Size);
}

void appendU16 (std::vector<std::uint8_t>& out, std::uint16_t v) { append<std::uint16_t, 2, putU16> (out, v); }
void appendU32 (std::vector<std::uint8_t>& out, std::uint32_t v) { append<std::uint32_t, 4, putU32> (out, v); }
void appendU64 (std::vector<std::uint8_t>& out, std::uint64_t v) { append<std::uint64_t, 8, putU64> (out, v); }
} // namespace

namespace
{
// Shortest-form UTF-8 without surrogates or code points above U+10FFFF; each code point is offered to accept().
template <typename Accept>
bool decodeUtf8 (const std::string& text, Accept&& accept) noexcept
{
    // Unsigned bytes keep the mask and range tests right where plain char is signed.
    const auto* p = reinterpret_cast<const std::uint8_t*> (text.data());
    const auto* end = p + text.size();

    while (p < end)
    {
        const std::uint8_t lead = *p++;
        std::uint32_t c = 0;
        int extra = 0;
        std::uint32_t minimum = 0;

        // The lead byte gives the number of continuation bytes and the smallest code point allowed
        // for that length. For c3 a9 the lead leaves 3, and (3 << 6) | 0x29 gives U+00E9.
        if (lead < 0x80)                { c = lead; }
        else if ((lead & 0xe0) == 0xc0) { c = lead & 0x1fu; extra = 1; minimum = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { c = lead & 0x0fu; extra = 2; minimum = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { c = lead & 0x07u; extra = 3; minimum = 0x10000; }
        else return false;

        // A sequence cut off at the end of the text is refused here, before the loop could read
        // past it.
        if (end - p < extra)
            return false;

        for (int i = 0; i < extra; ++i)
        {
            const auto b = *p++;
            if ((b & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (b & 0x3fu);
        }

        // The minimum catches overlong forms: c0 80 decodes to 0, which is below 0x80.
        if (c < minimum || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff || ! accept (c))
            return false;
    }
    return true;
}
} // namespace

// Accepts control characters and NUL too, so a path needs its own NUL check.
bool isWellFormedUtf8 (const std::string& text) noexcept
{
    return decodeUtf8 (text, [] (std::uint32_t) { return true; });
}

// The limit counts bytes, not characters. Empty text passes, so validate() tests separately for
// the fields that must be filled.
bool isValidMetadataText (const std::string& text) noexcept
{
    return text.size() <= maxTextBytes && decodeUtf8 (text, isAllowedCodePoint);
}

// Throws on the first broken rule, so later checks can rely on earlier ones: the coordinate test
// divides by roundRobins, which by then is known to be 1 to 12.
std::uint64_t InstrumentDescription::validate (const Limits& limits) const
{
    if (isZero (identityA) || isZero (identityB))
        fail (invalidArgument, "Missing DKI identity");

    if (text1.empty() || ! isValidMetadataText (text1) || ! isValidMetadataText (text2) || ! isValidMetadataText (text3))
        fail (invalidArgument, "Invalid DKI UTF-8 metadata");

    if (sampleRate < 8000 || sampleRate > 384000)
        fail (invalidArgument, "Invalid DKI sample rate");

    // An empty microphone list selects the plain layout of one or two channels. Otherwise channels
    // must equal the sum over the microphones, so two stereo and one mono microphone need 5.
    if (microphones.empty())
    {
        if (channels != 1 && channels != 2)
            fail (invalidArgument, "DKI requires mono or stereo");
    }
    else
    {
        if (microphones.size() > 10)
            fail (invalidArgument, "DKM supports up to ten microphones");
        if (pcmGain > 96000000u)
            fail (invalidArgument, "Invalid DKM PCM gain");

        unsigned totalChannels = 0;
        for (const auto& mic : microphones)
        {
            if (mic.name.empty() || ! isValidMetadataText (mic.name) || (mic.channels != 1 && mic.channels != 2))
                fail (invalidArgument, "Invalid DKM microphone");
            if (mic.gain < -96000 || mic.gain > 24000 || mic.mixParameter < -1000000 || mic.mixParameter > 1000000)
                fail (invalidArgument, "Invalid DKM mix parameters");
            totalChannels += mic.channels;
        }
        if (totalChannels != channels)
            fail (invalidArgument, "DKM channel layout mismatch");
    }

    if (velocityLayers < 1 || velocityLayers > 12 || roundRobins < 1 || roundRobins > 12)
        fail (invalidArgument, "DKI matrix exceeds 12 x 12");

    if (cells.size() != (std::size_t) velocityLayers * roundRobins)
        fail (invalidArgument, "DKI requires a complete matrix");

    if (velocityZones.size() != velocityLayers)
        fail (invalidArgument, "Invalid MIDI velocity zones");
    // Zones are rising upper bounds: 40, 90, 127 stand for 1..40, 41..90 and 91..127. Equal
    // neighbours would leave a layer without velocities.
    for (std::size_t i = 0; i < velocityZones.size(); ++i)
        if (velocityZones[i] < 1 || velocityZones[i] > 127 || (i > 0 && velocityZones[i] <= velocityZones[i - 1]))
            fail (invalidArgument, "Invalid MIDI velocity zones");
    // back() has an element to return here, because the size equals velocityLayers, which is at
    // least 1.
    if (velocityZones.back() != 127)
        fail (invalidArgument, "MIDI zones must cover 1..127");

    // Cells go layer by layer with the round robin running fastest. With 3 round robins, index 7
    // must be layer 2, round robin 1.
    for (std::size_t k = 0; k < cells.size(); ++k)
        if (cells[k].velocityLayer != k / roundRobins || cells[k].roundRobin != k % roundRobins)
            fail (invalidArgument, "Duplicate, missing or unordered DKI coordinates");

    // Widened to 64 bits before multiplying. 48000 Hz with 600 seconds allows 28,800,000 frames.
    const auto maxFrames = (std::uint64_t) sampleRate * limits.maxSecondsPerSample;
    std::uint64_t decoded = 0;

    for (const auto& cell : cells)
    {
        if (cell.frames < 1 || cell.framePosition >= cell.frames)
            fail (invalidArgument, "Invalid DKI frame bounds");
        if (cell.frames > maxFrames)
            fail (sizeLimit, "DKI sample is too long");
    }

    for (const auto& cell : cells)
    {
        std::uint64_t bytes = 0;
        // Decoded audio is counted at 4 bytes per sample, so 48000 stereo frames take 384000
        // bytes, though the file stores 3 bytes per sample.
        if (mulOverflows (cell.frames, (std::uint64_t) channels * 4u, bytes) || addOverflows (decoded, bytes))
            fail (sizeLimit, "DKI size overflow");
    }

    if (decoded > limits.maxDecodedBytes)
        fail (sizeLimit, "DKI exceeds decoded memory limit");

    return decoded;
}

// Does not validate by itself: the microphone count is cast to one byte on the strength of
// validate(). The order of the appends is the file layout, so moving one changes the format.
std::vector<std::uint8_t> buildManifest (const InstrumentDescription& d)
{
    const bool multiMic = d.isMultiMic();
    std::vector<std::uint8_t> out;
    // A cell entry takes 20 bytes: 1 + 1 + 2 + 8 + 8. The microphone share is an estimate, and
    // longer names simply make the vector grow.
    out.reserve (64 + d.text1.size() + d.text2.size() + d.text3.size() + 20 * d.cells.size() + 64 * d.microphones.size());

    const char* magic = multiMic ? "DKMM" : "DKIM";
    out.insert (out.end(), magic, magic + 4);
    appendU16 (out, 1);
    appendU16 (out, 0);
    appendU32 (out, d.sampleRate);
    out.push_back (d.channels);
    out.push_back (d.velocityLayers);
    out.push_back (d.roundRobins);
    out.push_back (0);

    for (const auto* text : { &d.text1, &d.text2, &d.text3 })
    {
        if (text->size() > 0xffff)
            fail (sizeLimit, "DKI metadata too large");
        appendText (out, *text);
    }

    out.insert (out.end(), d.velocityZones.begin(), d.velocityZones.end());

    if (d.cells.size() > 0xffff)
        fail (sizeLimit, "DKI metadata too large");
    appendU16 (out, (std::uint16_t) d.cells.size());

    for (const auto& cell : d.cells)
    {
        out.push_back (cell.velocityLayer);
        out.push_back (cell.roundRobin);
        appendU16 (out, 0);
        appendU64 (out, cell.frames);
        appendU64 (out, cell.framePosition);
    }

    if (multiMic)
    {
        appendU32 (out, d.pcmGain);
        out.push_back ((std::uint8_t) d.microphones.size());
        for (const auto& mic : d.microphones)
        {
            if (mic.name.size() > 0xffff)
                fail (sizeLimit, "DKI metadata too large");
            appendText (out, mic.name);
            out.push_back (mic.channels);
            // The cast keeps the two's complement bits, so a gain of -6000 is stored as 90 e8 ff
            // ff.
            appendU32 (out, (std::uint32_t) mic.gain);
            appendU32 (out, (std::uint32_t) mic.mixParameter);
            // Bit 0 is polarity and bit 1 is mute, so both set gives 3.
            out.push_back ((std::uint8_t) ((mic.polarityInverted ? 1 : 0) | (mic.muted ? 2 : 0)));
        }
    }

    if (out.size() > maxManifestBytes)
        fail (sizeLimit, "DKI metadata too large");

    return out;
}

// Must agree byte for byte with what writeInstrumentFile() puts out, since the result goes into
// the header before the audio is written.
std::uint64_t computeFileSize (const InstrumentDescription& d, std::uint64_t manifestLength)
{
    std::uint64_t total = headerSize;
    if (addOverflows (total, manifestLength) || addOverflows (total, tagSize))
        fail (sizeLimit, "DKI size overflow");

    for (const auto& cell : d.cells)
    {
        std::uint64_t pcm = 0;
        // Rounds up without adding to frames first, which could wrap. 20000 stereo frames make 2
        // blocks, so 120000 bytes of PCM and 32 bytes of tags.
        const auto blocks = cell.frames / framesPerChunk + (cell.frames % framesPerChunk != 0 ? 1 : 0);
        // blocks is at most about 2^50, so its product with tagSize needs no overflow test of its
        // own.
        if (mulOverflows (cell.frames, (std::uint64_t) d.channels * 3u, pcm) || addOverflows (total, pcm)
            || addOverflows (total, blocks * tagSize))
            fail (sizeLimit, "DKI size overflow");
    }
    return total;
}
} // namespace talver::dki
