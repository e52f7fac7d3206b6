/*
 * Sends JSON requests with libcurl, holds the addresses they use, and orders and checks the data
 * of a release. requestJson copies the current endpoint under the lock, checks it and runs the
 * transfer in perform, while two callbacks collect the reply in a Transfer and end it when it
 * grows too large, stalls or is cancelled. The call blocks until then, so it belongs on a worker
 * thread. A change of address reaches the next request; one under way keeps its copy.
 */
#include "support/WebService.h"

#include "settings/UiSettings.h"
#include "support/SupportFiles.h"
#include "support/TextNumbers.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace vorel::support
{
namespace
{
constexpr int requestTimeoutMs = 15000;
constexpr size_t maxReplyBytes = 131072;

struct Endpoint
{
    juce::String apiBase { "https://api.talversound.com/api/v1/" };
    juce::String webSite { "https://talversound.com" };
    bool plainHttpAllowed = false; // only through the test override
    int timeoutMs = requestTimeoutMs;
};

// Guards endpoint, which worker threads read while a setter may change it. Nothing writes
// defaults, so it keeps the built-in values for clearOverrides().
std::mutex endpointMutex;
Endpoint endpoint;
Endpoint defaults;

// The scheme of an address: the letters, digits, "+", "-" and "." before "://".
juce::String schemeOf (const juce::String& address)
{
    const int end = address.indexOf ("://");
    if (end <= 0)
        return {};
    const auto scheme = address.substring (0, end);
    return scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ? scheme : juce::String();
}

// The host: after "://" and any further "/", up to the first "/", ":" or the end.
juce::String hostOf (const juce::String& address)
{
    auto rest = address.fromFirstOccurrenceOf ("://", false, false);
    while (rest.startsWithChar ('/'))
        rest = rest.substring (1);
    const int end = rest.indexOfAnyOf ("/:");
    return end < 0 ? rest : rest.substring (0, end);
}

bool hasUnsafeCharacters (const juce::String& text)
{
    // Everything up to 0x20 covers the space, tabs and line breaks, which could split an address
    // or a request line. Characters beyond ASCII pass.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p <= 0x20 || *p == 0x7f || *p == '\\')
            return true;
    return false;
}

bool isOrigin (const juce::String& address, const juce::String& scheme)
{
    if (schemeOf (address) != scheme || hostOf (address).isEmpty() || hasUnsafeCharacters (address))
        return false;
    // An origin is scheme, host and perhaps a port. hostOf() skips extra slashes, so the text
    // after the scheme is tested again for them, along with a path, query, fragment or user name.
    const auto afterScheme = address.fromFirstOccurrenceOf ("://", false, false);
    return ! afterScheme.startsWithChar ('/') && ! afterScheme.containsAnyOf ("/?#@");
}

bool isApiBase (const juce::String& base, const juce::String& scheme)
{
    // All 8 characters of the suffix go, its first slash included, which leaves a bare origin for
    // isOrigin(). The final slash is required because request paths are appended directly.
    return base.endsWith ("/api/v1/") && isOrigin (base.dropLastCharacters (8), scheme);
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

Endpoint currentEndpoint()
{
    std::lock_guard<std::mutex> lock (endpointMutex);
    return endpoint;
}

bool shouldCancel()
{
    // A pool job has its own stop flag, so it is asked before the thread that runs it. On a thread
    // JUCE did not start, the answer is false.
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        return job->shouldExit();
    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->threadShouldExit();
    return false;
}

struct Transfer
{
    std::string reply;
    bool tooLarge = false;
    bool cancelled = false;
    bool stalled = false;
    // No real count is -1, so the first progress call counts as activity and restarts the clock.
    curl_off_t lastBytes = -1;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    int timeoutMs = requestTimeoutMs;
};

size_t onReplyBytes (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const size_t bytes = size * count;
    // The reply is below the limit on entry, since reaching it ends the transfer, so this cannot
    // wrap. 131071 bytes is the longest reply accepted; 131072 already counts as too large.
    const size_t room = maxReplyBytes - t.reply.size();
    t.reply.append (data, juce::jmin (bytes, room));
    if (t.reply.size() >= maxReplyBytes)
    {
        t.tooLarge = true;
        return 0; // stops the transfer
    }
    return bytes;
}

int onProgress (void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto& t = *static_cast<Transfer*> (user);
    const auto now = std::chrono::steady_clock::now();
    // The limit is on silence, not on the whole transfer: with 15000 ms, an upload of a minute
    // goes on as long as bytes move at least every 15 seconds. A non-zero return makes curl abort.
    if (downloaded + uploaded != t.lastBytes)
    {
        t.lastBytes = downloaded + uploaded;
        t.lastActivity = now;
    }
    else if (now - t.lastActivity > std::chrono::milliseconds (t.timeoutMs))
    {
        t.stalled = true;
        return 1;
    }
    if (shouldCancel())
    {
        t.cancelled = true;
        return 1;
    }
    return 0;
}

void initialiseCurlOnce()
{
    // Several workers may start their first request together, and the global setup must run once
    // before a handle is made.
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

struct CurlHandles
{
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;

    ~CurlHandles()
    {
        // curl wants an easy handle removed from its multi handle before either is cleaned up. The
        // header list goes last because the easy handle points to it. The tests let requestJson
        // return early with only part of this set up.
        if (added)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
        if (headers != nullptr)
            curl_slist_free_all (headers);
    }
};

// Runs the transfer; returns curl's result for it. Polls in short steps so that a stop request
// cancels it at once.
CURLcode perform (CurlHandles& h, Transfer& t)
{
    if (curl_multi_add_handle (h.multi, h.easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    h.added = true;
    int running = 1;
    while (running > 0)
    {
        if (curl_multi_perform (h.multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        if (running == 0)
            break;
        if (shouldCancel())
        {
            t.cancelled = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (curl_multi_poll (h.multi, nullptr, 0, 50, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    int pending = 0;
    // curl_multi_perform reports only on the multi handle; the transfer's own result comes in its
    // completion message.
    while (auto* msg = curl_multi_info_read (h.multi, &pending))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy)
            return msg->data.result;
    return CURLE_FAILED_INIT;
}
} // namespace

ApiResponse requestJson (const juce::String& relativePath, const juce::var& body)
{
    ApiResponse response;
    if (isSupportTestDirectorySet())
    {
        response.message = "Network disabled in isolated UI tests.";
        return response;
    }

    // JUCE counts arrays as objects too; only a JSON object is a body.
    const bool post = body.getDynamicObject() != nullptr;
    // A POST may have been carried out even if its reply was lost, so its text does not claim that
    // it failed.
    const juce::String noReply = post ? "Delivery could not be confirmed. Your draft is saved; check before retrying."
                                      : "Could not reach the server.";
    const auto ep = currentEndpoint();
    const auto scheme = schemeOf (ep.apiBase);
    const bool baseAllowed = isApiBase (ep.apiBase, "https")
                             || (ep.plainHttpAllowed && isApiBase (ep.apiBase, "http") && isLoopbackHost (hostOf (ep.apiBase)));
    if (! baseAllowed || hasUnsafeCharacters (relativePath) || relativePath.startsWithChar ('/') || relativePath.contains ("://"))
    {
        response.message = noReply;
        return response;
    }

    initialiseCurlOnce();
    CurlHandles h;
    h.easy = curl_easy_init();
    h.multi = curl_multi_init();
    if (h.easy == nullptr || h.multi == nullptr)
    {
        response.message = noReply;
        return response;
    }

    // curl keeps only a pointer to the POST data, so bodyText has to live until perform() has
    // returned.
    const auto address = (ep.apiBase + relativePath).toStdString();
    const auto bodyText = post ? juce::JSON::toString (body, false, 15).toStdString() : std::string();
    const auto protocols = scheme == "https" ? "https" : "http";
    h.headers = curl_slist_append (h.headers, "Content-Type: application/json");
    h.headers = curl_slist_append (h.headers, "Accept: application/json");
    // An empty value removes the header. curl would otherwise add it to larger POSTs and wait for
    // the server's interim answer.
    h.headers = curl_slist_append (h.headers, "Expect:");

    Transfer transfer;
    transfer.timeoutMs = ep.timeoutMs;
    auto* e = h.easy;
    // The chain stops at the first option that cannot be set, and the request is then not sent, so
    // none goes out without its certificate checks. Redirects are not followed: a 3xx status ends
    // as a failure below. NOSIGNAL keeps curl's timeouts from using signals, which mix badly with
    // threads.
    bool set = curl_easy_setopt (e, CURLOPT_URL, address.c_str()) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) ep.timeoutMs) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_USERAGENT, "Vorel/0.3.6 (Linux)") == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_HTTPHEADER, h.headers) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, onReplyBytes) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK
               && curl_easy_setopt (e, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    if (set && post)
        set = curl_easy_setopt (e, CURLOPT_POST, 1L) == CURLE_OK
              && curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) bodyText.size()) == CURLE_OK
              && curl_easy_setopt (e, CURLOPT_POSTFIELDS, bodyText.c_str()) == CURLE_OK;
    else if (set)
        set = curl_easy_setopt (e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (! set)
    {
        response.message = noReply;
        return response;
    }

    const auto result = perform (h, transfer);
    // Tested first, since stopping an oversized reply also makes curl report a write error, which
    // would give the other message.
    if (transfer.tooLarge)
    {
        response.message = "Unexpected server response.";
        return response;
    }
    // A transfer that failed, stalled or was cancelled, also half-way through the reply, is no reply.
    if (result != CURLE_OK || transfer.cancelled || transfer.stalled)
    {
        response.message = noReply;
        return response;
    }

    long status = 0;
    curl_easy_getinfo (e, CURLINFO_RESPONSE_CODE, &status);
    juce::var parsed;
    if (juce::JSON::parse (juce::String::fromUTF8 (transfer.reply.data(), (int) transfer.reply.size()), parsed).wasOk())
        response.json = parsed;

    // A 2xx status is not enough: a reply of 200 with "ok" false is still a failure. The parsed
    // JSON stays in the response either way, so the caller can read an error reply too.
    if (status >= 200 && status <= 299 && response.json.getDynamicObject() != nullptr && (bool) response.json["ok"])
    {
        response.ok = true;
        return response;
    }
    response.message = status == 429 ? juce::String ("Too many requests. Please try again later.")
                                     : "The server could not complete this request (HTTP " + juce::String ((int) status) + ").";
    return response;
}

juce::String getApiBaseAddress() { return currentEndpoint().apiBase; }
juce::String getWebSiteBase() { return currentEndpoint().webSite; }

bool setApiBaseAddress (const juce::String& base)
{
    if (! isApiBase (base, "https"))
        return false;
    std::lock_guard<std::mutex> lock (endpointMutex);
    endpoint.apiBase = base;
    endpoint.plainHttpAllowed = false;
    return true;
}

bool setWebSiteBase (const juce::String& origin)
{
    if (! isOrigin (origin, "https"))
        return false;
    std::lock_guard<std::mutex> lock (endpointMutex);
    endpoint.webSite = origin;
    return true;
}

void loadWebServiceSettings()
{
    // Trimmed first because a stray space would make the address invalid. A value that is refused
    // leaves the current one in place.
    const auto api = settings::getUiValue ("webServiceApiBase").trim();
    if (api.isNotEmpty())
        setApiBaseAddress (api);
    const auto site = settings::getUiValue ("webSiteBase").trim();
    if (site.isNotEmpty())
        setWebSiteBase (site);
}

namespace testOverrides
{
bool overrideApiBaseAddress (const juce::String& loopbackBase)
{
    // The permission is stored with the base, so a later https override withdraws it.
    const bool plain = isApiBase (loopbackBase, "http") && isLoopbackHost (hostOf (loopbackBase));
    if (! plain && ! isApiBase (loopbackBase, "https"))
        return false;
    std::lock_guard<std::mutex> lock (endpointMutex);
    endpoint.apiBase = loopbackBase;
    endpoint.plainHttpAllowed = plain;
    return true;
}

void overrideTimeoutMs (int timeoutMs)
{
    std::lock_guard<std::mutex> lock (endpointMutex);
    endpoint.timeoutMs = juce::jmax (100, timeoutMs);
}

void clearOverrides()
{
    std::lock_guard<std::mutex> lock (endpointMutex);
    // This goes back to the built-in values, so addresses from loadWebServiceSettings() are lost
    // too until it runs again.
    endpoint = defaults;
}
} // namespace testOverrides

//==============================================================================
namespace
{
juce::StringArray splitKeepingEmpty (const juce::String& text, juce::juce_wchar separator)
{
    // "1..2" gives three parts with an empty one in the middle, and "1." gives two. Only an empty
    // text gives none.
    juce::StringArray parts;
    if (text.isEmpty())
        return parts;
    int start = 0;
    for (;;)
    {
        const int next = text.indexOfChar (start, separator);
        if (next < 0)
        {
            parts.add (text.substring (start));
            return parts;
        }
        parts.add (text.substring (start, next));
        start = next + 1;
    }
}

bool isNumericIdentifier (const juce::String& id)
{
    // containsOnly() is true for an empty text, so an empty identifier counts as numeric.
    return id.containsOnly ("0123456789");
}

// Compares digit strings by value without overflow.
int compareDigitStrings (juce::String a, juce::String b)
{
    // Without leading zeros the longer string is the larger number, and equal lengths sort as
    // text: "0010" against "9" becomes "10" against "9" and is larger.
    while (a.length() > 1 && a.startsWithChar ('0'))
        a = a.substring (1);
    while (b.length() > 1 && b.startsWithChar ('0'))
        b = b.substring (1);
    if (a.length() != b.length())
        return a.length() > b.length() ? 1 : -1;
    return a.compare (b) > 0 ? 1 : (a.compare (b) < 0 ? -1 : 0);
}
} // namespace

int compareVersions (const juce::String& a, const juce::String& b)
{
    // Anything after "+" is ignored. Missing core parts read as 0 below, so "1.2" equals "1.2.0".
    const auto va = a.upToFirstOccurrenceOf ("+", false, false);
    const auto vb = b.upToFirstOccurrenceOf ("+", false, false);
    const bool preA = va.containsChar ('-'), preB = vb.containsChar ('-');
    const auto coreA = splitKeepingEmpty (va.upToFirstOccurrenceOf ("-", false, false), '.');
    const auto coreB = splitKeepingEmpty (vb.upToFirstOccurrenceOf ("-", false, false), '.');

    for (int i = 0; i < juce::jmax (coreA.size(), coreB.size()); ++i)
    {
        const auto x = i < coreA.size() ? readLeadingInteger (coreA[i]) : 0;
        const auto y = i < coreB.size() ? readLeadingInteger (coreB[i]) : 0;
        if (x != y)
            return x > y ? 1 : -1;
    }
    // With equal cores the pre-release comes first: "1.0.0-beta" is older than "1.0.0".
    if (preA != preB)
        return preA ? -1 : 1;
    if (! preA)
        return 0;

    const auto idsA = splitKeepingEmpty (va.fromFirstOccurrenceOf ("-", false, false), '.');
    const auto idsB = splitKeepingEmpty (vb.fromFirstOccurrenceOf ("-", false, false), '.');
    // "1.0.0-" has one empty identifier.
    const auto listA = idsA.isEmpty() ? juce::StringArray ({ "" }) : idsA;
    const auto listB = idsB.isEmpty() ? juce::StringArray ({ "" }) : idsB;
    // The first differing identifier decides. Digits compare by value, so "beta.10" follows
    // "beta.9", and they sort before text, so "2" precedes "alpha".
    for (int i = 0; i < juce::jmin (listA.size(), listB.size()); ++i)
    {
        const auto& x = listA[i];
        const auto& y = listB[i];
        if (x == y)
            continue;
        const bool numX = isNumericIdentifier (x), numY = isNumericIdentifier (y);
        if (numX != numY)
            return numX ? -1 : 1;
        if (numX)
            return compareDigitStrings (x, y) > 0 ? 1 : -1;
        const int c = x.compare (y);
        return c < 0 ? -1 : 1;
    }
    // One list is the start of the other here, and the longer is newer: "alpha.1" follows "alpha".
    if (listA.size() != listB.size())
        return listA.size() > listB.size() ? 1 : -1;
    return 0;
}

juce::String getDownloadUrl (const juce::var& release)
{
    auto address = release.getDynamicObject() != nullptr ? release["download_url"].toString() : juce::String();
    const auto site = getWebSiteBase();
    // A path on the maker's own site becomes a full address. Other relative paths stay without a
    // scheme and are refused by the next test.
    if ((address.startsWith ("/downloads/") || address.startsWith ("/releases/")) && site.isNotEmpty())
        address = site + address;
    if (schemeOf (address) != "https")
        return {};
    if (hostOf (address).isEmpty())
        return {};
    if (address.contains ("..") || address.containsChar ('\\'))
        return {};
    return address;
}
} // namespace vorel::support
