/*
 * Fills buffers from getrandom, or from a replacement source when one is installed, and turns such
 * bytes into hexadecimal text.
 */
#include "platform/SecureRandom.h"

#include <cerrno>
#include <mutex>
#include <sys/random.h>

namespace vorel::platform
{
namespace
{
std::mutex& sourceMutex()
{
    static std::mutex m;
    return m;
}

RandomSource& installedSource()
{
    static RandomSource source;
    return source;
}

bool systemRandom (std::uint8_t* out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count)
    {
        const auto n = ::getrandom (out + done, count - done, 0);
        if (n < 0)
        {
            // A signal may interrupt the call before it delivers anything; the same request is
            // then repeated.
            if (errno == EINTR)
                continue;
            return false;
        }
        // getrandom may return fewer bytes than asked for, so the loop goes on from the first
        // unfilled byte.
        done += static_cast<std::size_t> (n);
    }
    return true;
}
} // namespace

bool fillRandomBytes (void* destination, std::size_t count)
{
    auto* out = static_cast<std::uint8_t*> (destination);
    RandomSource source;
    {
        // The source is copied under the lock and called after it is released, so a source may
        // itself call these functions without deadlock.
        std::lock_guard<std::mutex> lock (sourceMutex());
        source = installedSource();
    }
    return source ? source (out, count) : systemRandom (out, count);
}

void setRandomSourceForTesting (RandomSource source)
{
    std::lock_guard<std::mutex> lock (sourceMutex());
    installedSource() = std::move (source);
}

std::string randomHex (std::size_t bytes)
{
    std::string raw (bytes, '\0');
    if (! fillRandomBytes (raw.data(), bytes))
        return {};
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve (bytes * 2);
    // An unsigned byte keeps the table index in 0 to 15: 0xAF gives "af".
    for (unsigned char c : raw)
    {
        hex.push_back (digits[c >> 4]);
        hex.push_back (digits[c & 15]);
    }
    return hex;
}
} // namespace vorel::platform
