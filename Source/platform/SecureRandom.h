#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Cryptographic random bytes from the kernel. Tests may install a replacement source.
namespace vorel::platform
{
using RandomSource = std::function<bool (std::uint8_t* destination, std::size_t count)>;

// Fills the buffer; false when the system source failed (never a weaker fallback).
bool fillRandomBytes (void* destination, std::size_t count);

// Replaces the source for known-answer tests; an empty function restores getrandom.
void setRandomSourceForTesting (RandomSource source);

// 2 x bytes lower-case hexadecimal digits; empty when the source failed.
std::string randomHex (std::size_t bytes);
} // namespace vorel::platform
