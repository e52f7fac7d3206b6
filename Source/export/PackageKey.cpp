/*
 * Reads the wrapping key for one key ID from disk into the caller's buffer. The file is opened
 * without blocking, checked through its descriptor, read into a buffer that wipes itself, and
 * parsed as raw bytes or hex. Each refusal throws the same keyUnavailable code, so a normal return
 * means a well-formed, non-zero key.
 */
#include "export/PackageKey.h"

#include "platform/Paths.h"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorel::exporting
{
namespace
{
constexpr const char* uninitialised = "DKI wrapping key is uninitialized";

int hexValue (std::uint8_t c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSpace (std::uint8_t c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct WipedBytes
{
    std::uint8_t data[256];
    std::size_t size = 0;
    ~WipedBytes() { sodium_memzero (data, sizeof (data)); }
};

bool parseKey (const WipedBytes& raw, talver::dki::WrappingKey& key)
{
    // The raw form is tried before trimming, so a raw key that starts or ends with a space byte
    // keeps it.
    if (raw.size == key.size())
    {
        std::copy (raw.data, raw.data + raw.size, key.begin());
        return true;
    }

    std::size_t begin = 0, end = raw.size;
    while (begin < end && isSpace (raw.data[begin]))
        ++begin;
    while (end > begin && isSpace (raw.data[end - 1]))
        --end;

    if (end - begin != key.size() * 2)
        return false;

    for (std::size_t i = 0; i < key.size(); ++i)
    {
        const int hi = hexValue (raw.data[begin + 2 * i]);
        const int lo = hexValue (raw.data[begin + 2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The digits "3f" give (3 << 4) | 15 = 63.
        key[i] = (std::uint8_t) ((hi << 4) | lo);
    }
    return true;
}
} // namespace

void loadPackageWrappingKey (std::uint32_t keyId, talver::dki::WrappingKey& key)
{
    using talver::dki::Error;

    if (keyId != packageKeyId)
        throw Error (talver::dki::keyUnavailable, uninitialised);

    const auto path = platform::packageKeyFile().getFullPathName().toStdString();
    // O_NONBLOCK: opening a FIFO must not wait for a writer (a cancel could not reach a blocked open).
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw Error (talver::dki::keyUnavailable, uninitialised);

    struct stat st {};
    // fstat looks at the open descriptor, so the file checked is the file read.
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        throw Error (talver::dki::keyUnavailable, "DKI wrapping key file must be a regular file");
    }

    WipedBytes raw;
    bool readOk = true;
    // Mode 0600 passes; 0640 & 077 leaves 040 and is refused before a byte is read.
    const bool isPrivate = (st.st_mode & 077) == 0;

    while (readOk && isPrivate && raw.size < sizeof (raw.data))
    {
        const auto n = ::read (fd, raw.data + raw.size, sizeof (raw.data) - raw.size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readOk = false;
        if (n <= 0)
            break;
        raw.size += (std::size_t) n;
    }
    ::close (fd);

    if (readOk && ! isPrivate)
        throw Error (talver::dki::keyUnavailable, "DKI wrapping key file must be readable by its owner only");

    // A full buffer may be the start of a longer file, so it counts as malformed.
    if (! readOk || raw.size >= sizeof (raw.data) || ! parseKey (raw, key))
    {
        // parseKey may have stored some bytes before it met a bad digit.
        sodium_memzero (key.data(), key.size());
        throw Error (talver::dki::keyUnavailable, uninitialised);
    }

    // The OR of the bytes is zero only when each byte is.
    std::uint8_t any = 0;
    for (auto b : key)
        any |= b;
    if (any == 0)
        throw Error (talver::dki::keyUnavailable, uninitialised);
}
} // namespace vorel::exporting
