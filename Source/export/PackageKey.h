#pragma once

#include "export/dki/DkiFormat.h"

namespace vorel::exporting
{
// The package writer's key ID.
inline constexpr std::uint32_t packageKeyId = 1;

// Reads the wrapping key of the key ID from the installation's key file (32 raw bytes or 64 hex
// digits, readable by its owner only). Throws talver::dki::Error (code 3) when it is missing,
// malformed, all zero or not private. The caller wipes the key after use.
void loadPackageWrappingKey (std::uint32_t keyId, talver::dki::WrappingKey& key);
} // namespace vorel::exporting
