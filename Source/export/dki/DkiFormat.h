#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The DKI / DKM instrument package: a 160-byte header, an encrypted manifest chunk and encrypted
// PCM24 audio chunks, each authenticated with XChaCha20-Poly1305.
namespace talver::dki
{
enum ErrorCode : int
{
    invalidArgument = 0,
    unsupportedFormat = 1,
    authenticationFailed = 2,
    keyUnavailable = 3,
    sizeLimit = 4,
    cancelled = 5,
    ioFailure = 6,
    targetExists = 7
};

class Error : public std::runtime_error
{
public:
    Error (int errorCode, const std::string& message) : std::runtime_error (message), code (errorCode) {}
    int getCode() const noexcept { return code; }

private:
    int code;
};

constexpr std::size_t headerSize = 160;
constexpr std::size_t tagSize = 16;
constexpr std::uint32_t framesPerChunk = 16384;
constexpr std::size_t maxManifestBytes = 65536;
constexpr std::size_t maxTextBytes = 1024;
constexpr std::size_t wrappingKeySize = 32;

using Identity = std::array<std::uint8_t, 16>;
using WrappingKey = std::array<std::uint8_t, wrappingKeySize>;

struct CellEntry
{
    std::uint8_t velocityLayer = 0;
    std::uint8_t roundRobin = 0;
    std::uint64_t frames = 0;
    std::uint64_t framePosition = 0;

    bool operator== (const CellEntry&) const = default;
};

struct Microphone
{
    std::string name;
    std::uint8_t channels = 1;
    std::int32_t gain = 0;          // thousandths of a dB
    std::int32_t mixParameter = 0;  // second mix parameter
    bool polarityInverted = false;
    bool muted = false;

    bool operator== (const Microphone&) const = default;
};

struct Limits
{
    std::uint64_t maxFileBytes = 2147483648ull;
    std::uint64_t maxDecodedBytes = 1073741824ull;
    std::uint32_t maxSecondsPerSample = 600;
};

struct InstrumentDescription
{
    Identity identityA {};
    Identity identityB {};
    std::string text1;
    std::string text2;
    std::string text3;
    std::uint32_t sampleRate = 48000;
    std::uint8_t channels = 2;
    std::uint8_t velocityLayers = 1;
    std::uint8_t roundRobins = 1;
    std::vector<std::uint8_t> velocityZones { 127 };
    std::vector<CellEntry> cells;
    std::vector<Microphone> microphones;
    std::uint32_t pcmGain = 0;  // DKM: millionths of a dB

    // Checks every rule of the format; returns the decoded size in bytes.
    std::uint64_t validate (const Limits& limits) const;

    bool isMultiMic() const noexcept { return ! microphones.empty(); }

    bool operator== (const InstrumentDescription&) const = default;
};

// Writes frameCount x channels interleaved signed 24-bit samples (held in int32) for one block of a cell.
using AudioSource = std::function<void (std::uint64_t cell, std::uint64_t firstFrame, std::uint32_t frameCount, std::int32_t* out)>;
using CancelCallback = std::function<bool()>;

std::vector<std::uint8_t> buildManifest (const InstrumentDescription& description);

// Total file size for a description whose manifest has the given length; throws on 64-bit overflow.
std::uint64_t computeFileSize (const InstrumentDescription& description, std::uint64_t manifestLength);

// 16 bytes from the system's cryptographic generator.
Identity randomBytes();

// "<folder of target>/.dki-<32 hex>.tmp"
std::string makeTempPath (const std::string& targetPath);

// Moves the temporary file into place; never replaces an existing target.
void publishFile (const std::string& tempPath, const std::string& targetPath);

// XChaCha20-Poly1305 with a detached tag; ciphertext has the plaintext's length.
void encryptChunk (const std::uint8_t* key,
                   const std::uint8_t* nonce,
                   const std::uint8_t* additionalData, std::size_t additionalDataLength,
                   const std::uint8_t* plaintext, std::size_t length,
                   std::uint8_t* ciphertext, std::uint8_t* tag);

// Nonce and additional data of audio or manifest chunk i.
std::array<std::uint8_t, 24> chunkNonce (const std::uint8_t* noncePrefix, std::uint64_t chunkIndex);
std::array<std::uint8_t, headerSize + 12> chunkAdditionalData (const std::uint8_t* header, std::uint64_t chunkIndex, std::uint32_t plaintextLength);

void writeInstrumentFile (const std::string& targetPath,
                          const InstrumentDescription& description,
                          const AudioSource& audioSource,
                          std::uint32_t keyId,
                          const WrappingKey& wrappingKey,
                          const Limits& limits,
                          const CancelCallback& isCancelled);

// Little-endian helpers shared by the writer and readers.
void putU16 (std::uint8_t* p, std::uint16_t v) noexcept;
void putU32 (std::uint8_t* p, std::uint32_t v) noexcept;
void putU64 (std::uint8_t* p, std::uint64_t v) noexcept;
std::uint16_t getU16 (const std::uint8_t* p) noexcept;
std::uint32_t getU32 (const std::uint8_t* p) noexcept;
std::uint64_t getU64 (const std::uint8_t* p) noexcept;

bool isWellFormedUtf8 (const std::string& text) noexcept;

// True when the text passes the metadata rule (well-formed UTF-8, allowed code points, at most 1024 bytes).
bool isValidMetadataText (const std::string& text) noexcept;
} // namespace talver::dki
