/*
 * Writes the encrypted instrument package to a temporary file and moves it into place once it is
 * complete. writeInstrumentFile() checks its input, builds the header, wraps a fresh content key
 * with the caller's key, then encrypts the manifest as chunk 0 and the audio as the chunks after
 * it. The finished header is part of the additional data of each chunk, so it must not change once
 * chunk writing begins. Failures detected here are thrown as Error, and destructors then wipe the
 * content key and remove the temporary file.
 */
#include "export/dki/DkiFormat.h"

#include "platform/AtomicFile.h"
#include "platform/SecureRandom.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <unistd.h>

namespace talver::dki
{
namespace
{
// These fields fill the header's tail without gaps: 16 bytes of nonce prefix at 72, 24 of wrap
// nonce at 88, 32 of wrapped key at 112 and 16 of tag at 144, ending at 160.
constexpr std::size_t keyWrapNonceOffset = 88;
constexpr std::size_t wrappedKeyOffset = 112;
constexpr std::size_t keyWrapTagOffset = 144;
constexpr std::size_t noncePrefixOffset = 72;

void ensureSodium()
{
    // sodium_init() returns 1 when the library is already set up, so repeated calls are fine and a
    // negative result alone is an error.
    if (sodium_init() < 0)
        throw Error (ioFailure, "System random generator failed");
}

void fillRandom (std::uint8_t* out, std::size_t count)
{
    if (! vorel::platform::fillRandomBytes (out, count))
        throw Error (ioFailure, "System random generator failed");
}

// Reads the whole range with no early exit, so the number of steps does not depend on where a
// non-zero byte lies.
bool isAllZero (const std::uint8_t* p, std::size_t n) noexcept
{
    std::uint8_t acc = 0;
    for (std::size_t i = 0; i < n; ++i)
        acc |= p[i];
    return acc == 0;
}

// Heap buffer that is wiped before it is released.
template <typename T>
class WipedBuffer
{
public:
    explicit WipedBuffer (std::size_t count) : data (count) {}
    // Runs before the vector frees its memory, and sodium_memzero() is not optimised away as a
    // plain memset could be. The vector gets its size once, in the constructor, so growth leaves
    // no older copy behind.
    ~WipedBuffer() { sodium_memzero (data.data(), data.size() * sizeof (T)); }
    T* get() noexcept { return data.data(); }
    std::size_t size() const noexcept { return data.size(); }

private:
    std::vector<T> data;
};

struct WipedKey
{
    std::uint8_t bytes[32];
    ~WipedKey() { sodium_memzero (bytes, sizeof (bytes)); }
};

// The exclusive temporary file: removed on every way out unless it was published.
class TemporaryFile
{
public:
    explicit TemporaryFile (std::string p) : path (std::move (p)) {}
    ~TemporaryFile()
    {
        if (fd >= 0)
            ::close (fd);
        if (created && ! published)
            ::unlink (path.c_str());
    }

    void create()
    {
        fd = vorel::platform::createExclusive (juce::File (juce::String::fromUTF8 (path.c_str())), 0666);
        if (fd < 0)
            throw Error (ioFailure, "Cannot create DKI temporary file");
        // Set after success alone: when the exclusive creation fails, the destructor must not
        // unlink a file that this object did not make.
        created = true;
    }

    void write (const std::uint8_t* data, std::size_t size)
    {
        if (! vorel::platform::writeAll (fd, data, size))
            throw Error (ioFailure, "Cannot write DKI file");
    }

    void flushAndClose()
    {
        if (::fsync (fd) != 0)
            throw Error (ioFailure, "Cannot flush DKI file");
        const int result = ::close (fd);
        // Cleared before the result is tested, so the destructor does not close the descriptor a
        // second time when close() has failed.
        fd = -1;
        if (result != 0)
            throw Error (ioFailure, "Cannot close DKI output");
    }

    // Belongs after a successful publish. Set earlier, a failed publish would leave the temporary
    // file behind.
    void markPublished() noexcept { published = true; }
    const std::string& getPath() const noexcept { return path; }

private:
    std::string path;
    int fd = -1;
    bool created = false;
    bool published = false;
};

void checkCancel (const CancelCallback& isCancelled)
{
    // An empty callback means the operation cannot be cancelled.
    if (isCancelled && isCancelled())
        throw Error (cancelled, "DKI operation cancelled");
}
} // namespace

Identity randomBytes()
{
    Identity id {};
    fillRandom (id.data(), id.size());
    return id;
}

// The folder part is kept up to and including the slash, so the temporary file sits beside the
// target and the final move stays in one folder. A bare file name gives a relative path.
std::string makeTempPath (const std::string& targetPath)
{
    const auto slash = targetPath.find_last_of ('/');
    const auto folder = slash == std::string::npos ? std::string() : targetPath.substr (0, slash + 1);

    std::uint8_t bytes[16];
    fillRandom (bytes, sizeof (bytes));

    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (auto b : bytes)
    {
        // Two digits per byte, high half first: 0xa7 adds "a7".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return folder + ".dki-" + hex + ".tmp";
}

void publishFile (const std::string& tempPath, const std::string& targetPath)
{
    const juce::File temp (juce::String::fromUTF8 (tempPath.c_str()));
    const juce::File target (juce::String::fromUTF8 (targetPath.c_str()));

    // The target is looked at after the move has failed, to tell an existing target from other I/O
    // errors. A test beforehand would leave a gap in which the target could appear.
    if (! vorel::platform::publishWithoutReplacing (temp, target))
        throw Error (vorel::platform::pathExists (target) ? targetExists : ioFailure, "Cannot publish DKI file");
}

void encryptChunk (const std::uint8_t* key,
                   const std::uint8_t* nonce,
                   const std::uint8_t* additionalData, std::size_t additionalDataLength,
                   const std::uint8_t* plaintext, std::size_t length,
                   std::uint8_t* ciphertext, std::uint8_t* tag)
{
    ensureSodium();
    unsigned long long tagLength = 0;
    // The nullptr stands in the secret nonce parameter, which this construction does not use.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached (ciphertext, tag, &tagLength, plaintext, length,
                                                             additionalData, additionalDataLength, nullptr,
                                                             nonce, key) != 0
        || tagLength != tagSize)
        throw Error (invalidArgument, "DKI encryption failed");
}

// The first 16 bytes are the file's random prefix and the last 8 the chunk index, so two chunks of
// one file do not share a nonce under the content key.
std::array<std::uint8_t, 24> chunkNonce (const std::uint8_t* noncePrefix, std::uint64_t chunkIndex)
{
    std::array<std::uint8_t, 24> nonce {};
    std::memcpy (nonce.data(), noncePrefix, 16);
    putU64 (nonce.data() + 16, chunkIndex);
    return nonce;
}

// Binds a chunk to its header, position and length, so a chunk that is moved or taken from another
// file fails authentication. 160 + 8 + 4 gives 172 bytes.
std::array<std::uint8_t, headerSize + 12> chunkAdditionalData (const std::uint8_t* header, std::uint64_t chunkIndex,
                                                                std::uint32_t plaintextLength)
{
    std::array<std::uint8_t, headerSize + 12> ad {};
    std::memcpy (ad.data(), header, headerSize);
    putU64 (ad.data() + headerSize, chunkIndex);
    putU32 (ad.data() + headerSize + 8, plaintextLength);
    return ad;
}

// Bad arguments are refused before the temporary file exists. Later errors, such as samples out of
// range, unwind through TemporaryFile, which deletes it.
void writeInstrumentFile (const std::string& targetPath,
                          const InstrumentDescription& description,
                          const AudioSource& audioSource,
                          std::uint32_t keyId,
                          const WrappingKey& wrappingKey,
                          const Limits& limits,
                          const CancelCallback& isCancelled)
{
    // A NUL inside the path would end it early at the c_str() calls and so name a different file.
    if (targetPath.empty() || targetPath.find ('\0') != std::string::npos)
        throw Error (invalidArgument, "Invalid DKI path");

    checkCancel (isCancelled);
    description.validate (limits);

    if (keyId == 0 || ! audioSource)
        throw Error (invalidArgument, "Missing DKI key ID or audio source");

    if (isAllZero (wrappingKey.data(), wrappingKey.size()))
        throw Error (keyUnavailable, "DKI wrapping key is uninitialized");

    ensureSodium();

    const auto manifest = buildManifest (description);
    // The size is worked out ahead because it goes into the header, which is written first and
    // authenticated with the chunks.
    const auto fileSize = computeFileSize (description, manifest.size());
    if (fileSize > limits.maxFileBytes)
        throw Error (sizeLimit, "DKI exceeds file size limit");

    const bool multiMic = description.isMultiMic();
    std::uint8_t header[headerSize] {};
    std::memcpy (header, multiMic ? "TLVRDKM\x1a" : "TLVRDKI\x1a", 8);
    putU16 (header + 8, 1);
    putU16 (header + 10, (std::uint16_t) headerSize);
    putU32 (header + 12, 0);
    putU32 (header + 16, 1);
    putU32 (header + 20, keyId);
    putU64 (header + 24, fileSize);
    putU32 (header + 32, (std::uint32_t) manifest.size());
    putU32 (header + 36, framesPerChunk);
    std::memcpy (header + 40, description.identityA.data(), 16);
    std::memcpy (header + 56, description.identityB.data(), 16);

    WipedKey contentKey;
    fillRandom (header + noncePrefixOffset, 16);
    fillRandom (header + keyWrapNonceOffset, 24);
    fillRandom (contentKey.bytes, sizeof (contentKey.bytes));

    // The additional data is the header's first 112 bytes, up to the wrapped key, so the fields
    // and both nonces must be filled in before this call. The output lands right behind that
    // range.
    encryptChunk (wrappingKey.data(), header + keyWrapNonceOffset, header, wrappedKeyOffset, contentKey.bytes,
                  sizeof (contentKey.bytes), header + wrappedKeyOffset, header + keyWrapTagOffset);

    // The paths are later turned into juce::String with fromUTF8(), which expects well-formed
    // input.
    if (! isWellFormedUtf8 (targetPath))
        throw Error (invalidArgument, "Invalid UTF-8 DKI path");
    const auto tempPath = makeTempPath (targetPath);
    if (tempPath.size() > (std::size_t) std::numeric_limits<int>::max())
        throw Error (sizeLimit, "DKI path too long");

    TemporaryFile temp (tempPath);
    temp.create();

    std::uint64_t chunkIndex = 0;
    // Stores ciphertext followed by its tag, the 16 bytes per chunk that computeFileSize() counts.
    // scratch must hold at least length bytes. The index rises after each chunk, since a repeated
    // one would reuse a nonce.
    auto writeChunk = [&] (const std::uint8_t* plaintext, std::size_t length, std::uint8_t* scratch)
    {
        const auto nonce = chunkNonce (header + noncePrefixOffset, chunkIndex);
        const auto ad = chunkAdditionalData (header, chunkIndex, (std::uint32_t) length);
        std::uint8_t tag[tagSize];
        encryptChunk (contentKey.bytes, nonce.data(), ad.data(), ad.size(), plaintext, length, scratch, tag);
        temp.write (scratch, length);
        temp.write (tag, tagSize);
        ++chunkIndex;
    };

    temp.write (header, headerSize);
    {
        WipedBuffer<std::uint8_t> cipher (manifest.size());
        writeChunk (manifest.data(), manifest.size(), cipher.get());
    }

    const std::size_t channels = description.channels;
    // The buffers are sized for a full block and reused: stereo needs 32768 samples, which pack
    // into 98304 bytes.
    WipedBuffer<std::int32_t> block (channels * framesPerChunk);
    WipedBuffer<std::uint8_t> pcm (channels * framesPerChunk * 3);
    WipedBuffer<std::uint8_t> cipher (channels * framesPerChunk * 3);

    for (std::size_t cell = 0; cell < description.cells.size(); ++cell)
    {
        const auto frames = description.cells[cell].frames;
        for (std::uint64_t first = 0; first < frames; first += framesPerChunk)
        {
            checkCancel (isCancelled);

            // The last block of a cell may be short: 20000 frames give counts of 16384 and 3616.
            const auto count = (std::uint32_t) std::min<std::uint64_t> (framesPerChunk, frames - first);
            const auto samples = (std::size_t) count * channels;
            // Fills with a value outside the 24-bit range, so samples the source leaves unwritten
            // are refused below instead of repeating audio from the previous block.
            std::fill (block.get(), block.get() + block.size(), std::numeric_limits<std::int32_t>::min());

            audioSource ((std::uint64_t) cell, first, count, block.get());

            auto* out = pcm.get();
            for (std::size_t i = 0; i < samples; ++i)
            {
                const auto v = block.get()[i];
                if (v < -8388608 || v > 8388607)
                    throw Error (invalidArgument, "Audio exceeds signed PCM24 range");
                // Unsigned shifts give the two's complement bytes, lowest first: -2 becomes fe ff
                // ff.
                const auto u = (std::uint32_t) v;
                *out++ = (std::uint8_t) u;
                *out++ = (std::uint8_t) (u >> 8);
                *out++ = (std::uint8_t) (u >> 16);
            }
            writeChunk (pcm.get(), samples * 3, cipher.get());
        }
    }

    // Syncs and closes before publishing, so a flush or close error stops the file from appearing
    // under its target name.
    temp.flushAndClose();
    // The last point at which cancelling still keeps the file from being published.
    checkCancel (isCancelled);

    publishFile (temp.getPath(), targetPath);
    temp.markPublished();
}
} // namespace talver::dki
