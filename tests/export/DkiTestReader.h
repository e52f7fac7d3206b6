#pragma once

#include "export/dki/DkiFormat.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A reader of instrument packages for tests: checks every validity rule of the format and decodes
// the audio. Throws talver::dki::Error like the writer.
namespace vorel::test
{
struct DecodedPackage
{
    talver::dki::InstrumentDescription description;
    std::uint32_t keyId = 0;
    std::vector<std::vector<std::int32_t>> cellSamples;  // interleaved, one vector per cell
};

using KeyLookup = std::function<std::optional<talver::dki::WrappingKey> (std::uint32_t keyId)>;

DecodedPackage readPackage (const std::string& path, const KeyLookup& keys, const talver::dki::Limits& limits = {});
DecodedPackage readPackageBytes (const std::vector<std::uint8_t>& bytes, const KeyLookup& keys,
                                 const talver::dki::Limits& limits = {});

std::vector<std::uint8_t> readFileBytes (const std::string& path);
} // namespace vorel::test
