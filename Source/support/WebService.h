#pragma once

#include <juce_core/juce_core.h>

// The client of the maker's HTTPS JSON web service.
namespace vorel::support
{
// The version of this build, compared with the service's latest release.
inline constexpr const char* installedVersion = "0.3.6";

// Request paths below the API base address.
inline constexpr const char* supportRequestsPath = "support-requests";
inline constexpr const char* latestReleasePath = "releases/latest?product_id=vorel&channel=stable&platform=linux";

// The result of one request.
struct ApiResponse
{
    bool ok = false;
    juce::var json;        // the reply parsed as JSON; void without a reply or when it is not JSON
    juce::String message;  // why it failed; empty on success
};

// Sends one request and waits for it: a POST of the body's JSON text when the body is an object,
// else a GET. Runs on a pool thread; a stop request to the running pool job cancels the transfer.
ApiResponse requestJson (const juce::String& relativePath, const juce::var& body);

// The service settings: an "https" origin followed by "/api/v1/", and the web site's origin.
// Values that are not such addresses are refused and the previous one stays.
juce::String getApiBaseAddress();
juce::String getWebSiteBase();
bool setApiBaseAddress (const juce::String& base);
bool setWebSiteBase (const juce::String& origin);
// Takes the addresses from the interface settings keys "webServiceApiBase" and "webSiteBase"
// when they hold valid ones (message thread).
void loadWebServiceSettings();

// Tests only: a plain-http base on the loopback host, and a shorter stall timeout.
namespace testOverrides
{
bool overrideApiBaseAddress (const juce::String& loopbackBase);
void overrideTimeoutMs (int timeoutMs);
void clearOverrides();
} // namespace testOverrides

// Version order of semantic versions: positive when a is the later, negative when the earlier.
int compareVersions (const juce::String& a, const juce::String& b);

// The release's "download_url" when it is a safe https address (a "/downloads/" or "/releases/"
// path is completed with the web-site base), else empty.
juce::String getDownloadUrl (const juce::var& release);
} // namespace vorel::support
