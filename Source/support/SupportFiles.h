#pragma once

#include <juce_core/juce_core.h>

// The support folder (feedback draft, remembered contact, update cache) and its JSON files.
namespace vorel::support
{
inline constexpr const char* feedbackDraftFile = "feedback-draft.json";
inline constexpr const char* feedbackContactFile = "feedback-contact.json";
inline constexpr const char* updateCacheFile = "update-cache.json";

// True while "VOREL_SUPPORT_TEST_DIRECTORY" is set to a non-empty value: the support folder is
// moved there and no web request is sent.
bool isSupportTestDirectorySet();

// The named file inside the support folder; the folder is created when it is missing.
juce::File getSupportFile (const juce::String& fileName);

// The file parsed as JSON; void when it is missing, a folder, unreadable, too large or not JSON.
juce::var readJsonFile (const juce::String& fileName);
// Replaces the file with the value's JSON text (UTF-8 without byte-order mark, CR LF line ends)
// through a temporary file beside it; a failed write leaves the old file as it was and returns false.
bool writeJsonFile (const juce::String& fileName, const juce::var& value);

// Typed reads of a JSON object's members: a missing member or a value of another type reads as
// empty, 0 or false.
juce::String jsonString (const juce::var& object, const juce::Identifier& key);
juce::int64 jsonInteger (const juce::var& object, const juce::Identifier& key);
double jsonNumber (const juce::var& object, const juce::Identifier& key);
bool jsonBool (const juce::var& object, const juce::Identifier& key);
} // namespace vorel::support
