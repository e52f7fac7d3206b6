/*
 * Decodes a complete DKI file, or its multi-microphone DKM variant, from memory into a description
 * and one sample vector per cell. The header is checked first, then the caller's key lookup
 * supplies the key that unwraps the content key. With that key the chunks are decrypted strictly
 * in file order: the manifest first, then each cell's audio. The manifest has to be parsed and
 * validated before any audio, because its cell list determines how long the following chunks are.
 * Every rejected input ends in a thrown Error, so no partial package is returned.
 */
#include "DkiTestReader.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace vorel::test
{
using namespace talver::dki;

namespace
{
[[noreturn]] void fail (int code, const char* message) { throw Error (code, message); }

// Returns true only if the tag matches both the ciphertext and the additional data; on false the
// contents of plain must not be used.
bool open (const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t adLength,
           const std::uint8_t* cipher, std::size_t length, const std::uint8_t* tag, std::uint8_t* plain)
{
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached (plain, nullptr, cipher, length, tag, ad, adLength,
                                                                nonce, key) == 0;
}

// A forward-only cursor over the manifest. It keeps a reference, so the vector must outlive the
// parser.
class ManifestParser
{
public:
    ManifestParser (const std::vector<std::uint8_t>& b) : bytes (b) {}

    void need (std::size_t n) const
    {
        // pos never passes the end, so this subtraction cannot wrap, whereas pos + n could for a
        // huge n.
        if (bytes.size() - pos < n)
            fail (invalidArgument, "Truncated DKI manifest");
    }
    std::uint8_t u8() { need (1); return bytes[pos++]; }
    std::uint16_t u16() { need (2); auto v = getU16 (&bytes[pos]); pos += 2; return v; }
    std::uint32_t u32() { need (4); auto v = getU32 (&bytes[pos]); pos += 4; return v; }
    std::uint64_t u64() { need (8); auto v = getU64 (&bytes[pos]); pos += 8; return v; }
    std::string text()
    {
        const auto n = u16();
        if (n > maxTextBytes)
            fail (unsupportedFormat, "DKI text too long");
        need (n);
        std::string s (bytes.begin() + (long) pos, bytes.begin() + (long) (pos + n));
        pos += n;
        return s;
    }
    bool atEnd() const { return pos == bytes.size(); }

private:
    const std::vector<std::uint8_t>& bytes;
    std::size_t pos = 0;
};

// The order of the reads is the format: each one moves the cursor, so none can be moved or
// skipped.
InstrumentDescription parseManifest (const std::vector<std::uint8_t>& manifest, bool multiMic)
{
    ManifestParser p (manifest);
    InstrumentDescription d;

    char magic[4];
    for (auto& c : magic)
        c = (char) p.u8();
    if (std::memcmp (magic, multiMic ? "DKMM" : "DKIM", 4) != 0)
        fail (unsupportedFormat, "DKI manifest magic mismatch");
    if (p.u16() != 1 || p.u16() != 0)
        fail (unsupportedFormat, "Unsupported DKI manifest version");

    d.sampleRate = p.u32();
    d.channels = p.u8();
    d.velocityLayers = p.u8();
    d.roundRobins = p.u8();
    // The reserved byte is tested first so that it is always consumed. The two limits of 12 allow
    // at most 12 * 12 = 144 cells, the cap applied to cellCount below.
    if (p.u8() != 0 || d.velocityLayers > 12 || d.roundRobins > 12)
        fail (invalidArgument, "Invalid DKI manifest layout");

    d.text1 = p.text();
    d.text2 = p.text();
    d.text3 = p.text();

    d.velocityZones.clear();
    for (int i = 0; i < d.velocityLayers; ++i)
        d.velocityZones.push_back (p.u8());

    const auto cellCount = p.u16();
    if (cellCount > 144)
        fail (invalidArgument, "Too many DKI cells");
    for (int i = 0; i < cellCount; ++i)
    {
        CellEntry cell;
        cell.velocityLayer = p.u8();
        cell.roundRobin = p.u8();
        if (p.u16() != 0)
            fail (unsupportedFormat, "Unsupported DKI cell flags");
        cell.frames = p.u64();
        // Only recorded here: the audio is read in list order, not by this position.
        cell.framePosition = p.u64();
        d.cells.push_back (cell);
    }

    if (multiMic)
    {
        d.pcmGain = p.u32();
        const auto count = p.u8();
        if (count < 1 || count > 10)
            fail (invalidArgument, "Invalid DKM microphone count");
        for (int i = 0; i < count; ++i)
        {
            Microphone mic;
            mic.name = p.text();
            mic.channels = p.u8();
            // Both values are signed but stored as 32 raw bits: 0xffffffff becomes -1.
            mic.gain = (std::int32_t) p.u32();
            mic.mixParameter = (std::int32_t) p.u32();
            const auto flags = p.u8();
            // Only bits 0 and 1 are defined: 3 means inverted and muted, and 4 or more is refused.
            if (flags > 3)
                fail (unsupportedFormat, "Unsupported DKM microphone flags");
            mic.polarityInverted = (flags & 1) != 0;
            mic.muted = (flags & 2) != 0;
            d.microphones.push_back (mic);
        }
    }

    if (! p.atEnd())
        fail (invalidArgument, "Trailing DKI manifest bytes");
    return d;
}
} // namespace

std::vector<std::uint8_t> readFileBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        fail (ioFailure, "Cannot open DKI file");
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

DecodedPackage readPackage (const std::string& path, const KeyLookup& keys, const Limits& limits)
{
    return readPackageBytes (readFileBytes (path), keys, limits);
}

DecodedPackage readPackageBytes (const std::vector<std::uint8_t>& file, const KeyLookup& keys, const Limits& limits)
{
    if (sodium_init() < 0)
        fail (ioFailure, "sodium_init failed");

    const auto actualSize = (std::uint64_t) file.size();
    // The lower bound also keeps actualSize - headerSize - tagSize below from wrapping.
    if (actualSize < headerSize + tagSize || actualSize > limits.maxFileBytes)
        fail (invalidArgument, "Invalid DKI file size");

    const std::uint8_t* h = file.data();
    if (std::memcmp (h, "TLVR", 4) != 0 || h[4] != 'D' || h[5] != 'K' || (h[6] != 'I' && h[6] != 'M') || h[7] != 0x1a)
        fail (unsupportedFormat, "Not a DKI file");
    const bool multiMic = h[6] == 'M';

    if (getU16 (h + 8) != 1 || getU16 (h + 10) != headerSize || getU32 (h + 12) != 0 || getU32 (h + 16) != 1
        || getU32 (h + 36) != framesPerChunk)
        fail (unsupportedFormat, "Unsupported DKI format");

    const auto declaredSize = getU64 (h + 24);
    const auto manifestLength = getU32 (h + 32);
    if (declaredSize != actualSize || manifestLength < 1 || manifestLength > maxManifestBytes
        || manifestLength > actualSize - headerSize - tagSize)
        fail (invalidArgument, "DKI size fields do not match");

    DecodedPackage out;
    out.keyId = getU32 (h + 20);
    if (out.keyId == 0)
        fail (keyUnavailable, "Missing DKI key ID");
    // An empty lookup and one that does not know the ID both end in the same keyUnavailable error.
    const auto wrappingKey = keys ? keys (out.keyId) : std::nullopt;
    if (! wrappingKey)
        fail (keyUnavailable, "No key for DKI key ID");

    std::uint8_t contentKey[32];
    // The first 112 header bytes are the additional data, so a change to any of them, such as the
    // sizes, key ID or identities, makes the unwrap fail. The wrapped key follows at 112 and its
    // tag at 144.
    if (! open (wrappingKey->data(), h + 88, h, 112, h + 112, 32, h + 144, contentKey))
        fail (authenticationFailed, "DKI key unwrap failed");

    std::size_t pos = headerSize;
    std::uint64_t chunk = 0;
    // Reads the next chunk, length bytes of ciphertext followed by a tag. The chunk number enters
    // both nonce and additional data, so it must advance once per chunk in file order: the
    // manifest is 0 and the first audio chunk is 1.
    auto readChunk = [&] (std::size_t length)
    {
        if (file.size() - pos < length + tagSize)
            fail (invalidArgument, "Truncated DKI chunk");
        std::vector<std::uint8_t> plain (length);
        const auto nonce = chunkNonce (h + 72, chunk);
        const auto ad = chunkAdditionalData (h, chunk, (std::uint32_t) length);
        if (! open (contentKey, nonce.data(), ad.data(), ad.size(), file.data() + pos, length, file.data() + pos + length,
                    plain.data()))
            fail (authenticationFailed, "DKI chunk authentication failed");
        pos += length + tagSize;
        ++chunk;
        return plain;
    };

    const auto manifest = readChunk (manifestLength);
    out.description = parseManifest (manifest, multiMic);
    // The identities come from the header, not the manifest, and are filled in before validate
    // sees the description.
    std::memcpy (out.description.identityA.data(), h + 40, 16);
    std::memcpy (out.description.identityB.data(), h + 56, 16);
    out.description.validate (limits);

    // Comparing sizes before the audio loop means the frame counts have to fit the real file
    // before memory is reserved from them.
    if (computeFileSize (out.description, manifestLength) != actualSize)
        fail (invalidArgument, "DKI file size does not match its manifest");

    const auto channels = out.description.channels;
    for (const auto& cell : out.description.cells)
    {
        std::vector<std::int32_t> samples;
        samples.reserve ((std::size_t) (cell.frames * channels));
        // Chunks never span cells: a cell of framesPerChunk + 10 frames takes two, the second with
        // 10 frames. A cell without frames reads no chunk and yields an empty vector.
        for (std::uint64_t first = 0; first < cell.frames; first += framesPerChunk)
        {
            const auto count = std::min<std::uint64_t> (framesPerChunk, cell.frames - first);
            const auto pcm = readChunk ((std::size_t) (count * channels * 3));
            for (std::size_t i = 0; i < pcm.size(); i += 3)
            {
                auto v = (std::int32_t) ((std::uint32_t) pcm[i] | ((std::uint32_t) pcm[i + 1] << 8)
                                         | ((std::uint32_t) pcm[i + 2] << 16));
                // Extends the sign of the 24-bit little-endian sample: bytes ff ff ff give
                // 16777215 - 16777216 = -1, and 00 00 80 give -8388608.
                if (v & 0x800000)
                    v -= 0x1000000;
                samples.push_back (v);
            }
        }
        out.cellSamples.push_back (std::move (samples));
    }

    if (pos != file.size())
        fail (invalidArgument, "Bytes after the last DKI chunk");

    sodium_memzero (contentKey, sizeof (contentKey));
    return out;
}
} // namespace vorel::test
