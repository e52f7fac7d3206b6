/*
 * Runs requestJson against a local HTTP server that picks its reply from the request path, then
 * checks the result, the message and what the server received. The fixture points the client at
 * that server with a short time limit. The other tests need no server: they cover which base
 * addresses are accepted, how versions are ordered and which download addresses pass. Base
 * addresses are shared by the whole process, so the tests that change them outside the fixture
 * call clearOverrides at both ends.
 */
#include "support/ScopedEnv.h"
#include "TestHttpServer.h"

#include "settings/UiSettings.h"
#include "support/WebService.h"

#include <gtest/gtest.h>

using namespace vorel::support;
using vorel::test::ScopedEnv;
using vorel::test::TestHttpServer;

namespace
{
const juce::String noReplyGet = "Could not reach the server.";
// A POST may have been carried out even though no reply came back, so its message warns against a
// blind retry. A GET changes nothing and needs no such warning.
const juce::String noReplyPost = "Delivery could not be confirmed. Your draft is saved; check before retrying.";

// Pads a JSON object with blanks to exactly the given size.
std::string jsonOfSize (const std::string& json, size_t size)
{
    // The size must be at least the length of the JSON, or the unsigned subtraction wraps to a
    // huge count. Blanks after the object keep it valid JSON.
    return json + std::string (size - json.size(), ' ');
}

// The path includes any query string and must match a name exactly, apart from the stall prefix.
// The real support and release paths match none of them and get the 404 at the end.
std::string answer (const TestHttpServer::Request& r)
{
    const auto path = r.target.substr (std::string ("/api/v1/").size());
    if (path == "ok")
        return TestHttpServer::reply (200, "{\"ok\": true, \"email_status\": \"sent\"}");
    if (path == "ok-false")
        return TestHttpServer::reply (200, "{\"ok\": false, \"error\": \"nope\"}");
    if (path == "no-ok")
        return TestHttpServer::reply (201, "{\"id\": 4}");
    if (path == "busy")
        return TestHttpServer::reply (429, "{\"ok\": false}");
    if (path == "broken")
        return TestHttpServer::reply (500, "Internal error");
    if (path == "teapot")
        return TestHttpServer::reply (418, "{\"ok\": true}");
    // The target would answer with success, so a client that followed it would show up through its
    // result and through a second request.
    if (path == "moved")
        return TestHttpServer::reply (301, "{\"ok\": true}", "Location: /api/v1/ok\r\n");
    // Here the target has no expected listener, so following it would turn the HTTP 302 message
    // into the one for an unreachable server.
    if (path == "found")
        return TestHttpServer::reply (302, "", "Location: http://127.0.0.1:1/api/v1/ok\r\n");
    if (path == "malformed")
        return TestHttpServer::reply (200, "{\"ok\": tru");
    if (path == "array")
        return TestHttpServer::reply (200, "[{\"ok\": true}]");
    // 131072 bytes is 128 * 1024. This size is already refused while one byte less is accepted, so
    // the limit itself is excluded.
    if (path == "exact-limit")
        return TestHttpServer::reply (200, jsonOfSize ("{\"ok\": true}", 131072));
    if (path == "below-limit")
        return TestHttpServer::reply (200, jsonOfSize ("{\"ok\": true}", 131071));
    if (path == "huge")
        return TestHttpServer::reply (200, jsonOfSize ("{\"ok\": true}", 4 * 1024 * 1024));
    // Announces 100 bytes but sends 12. The part that arrives is valid JSON with ok set to true,
    // so the client has to notice the short body to fail.
    if (path == "truncated")
        return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\": true}";
    // Matches any path that starts with stall, so tests can use different names for GET and POST.
    if (path.rfind ("stall", 0) == 0)
        return TestHttpServer::stall();
    return TestHttpServer::reply (404, "{\"ok\": false}");
}

class WebClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (testOverrides::overrideApiBaseAddress (server.apiBase()));
        // The stalled replies last until this limit, so one second keeps those cases short.
        testOverrides::overrideTimeoutMs (1000);
    }
    void TearDown() override { testOverrides::clearOverrides(); }

    ScopedEnv noIsolation { "VOREL_SUPPORT_TEST_DIRECTORY", nullptr };
    // The server starts as a member, before SetUp asks for its address, and is still running when
    // TearDown removes the overrides.
    TestHttpServer server { answer };
};
} // namespace

TEST_F (WebClientTest, EveryReplyCaseGivesItsResultAndMessage)
{
    struct Case { const char* path; bool ok; const char* message; bool jsonObject; };
    // Success needs both a good status and ok set to true. The 418 and 301 replies say true but
    // fail by status, while the 200 and 201 replies without a true flag fail by content. A JSON
    // object is handed over even on failure, but an array is not, and neither is a body that is
    // too long or cut short.
    const Case cases[] = {
        { "ok", true, "", true },
        { "ok-false", false, "The server could not complete this request (HTTP 200).", true },
        { "no-ok", false, "The server could not complete this request (HTTP 201).", true },
        { "busy", false, "Too many requests. Please try again later.", true },
        { "broken", false, "The server could not complete this request (HTTP 500).", false },
        { "teapot", false, "The server could not complete this request (HTTP 418).", true },
        { "moved", false, "The server could not complete this request (HTTP 301).", true },
        { "found", false, "The server could not complete this request (HTTP 302).", false },
        { "malformed", false, "The server could not complete this request (HTTP 200).", false },
        { "array", false, "The server could not complete this request (HTTP 200).", false },
        { "exact-limit", false, "Unexpected server response.", false },
        { "huge", false, "Unexpected server response.", false },
        { "below-limit", true, "", true },
        { "missing", false, "The server could not complete this request (HTTP 404).", true },
        { "truncated", false, "Could not reach the server.", false },
        { "stall", false, "Could not reach the server.", false },
    };
    for (const auto& c : cases)
    {
        // Counting from before the call ties the check to this one case, so a retry would be
        // noticed as well as a followed redirect.
        const auto before = server.requests().size();
        const auto r = requestJson (c.path, {});
        EXPECT_EQ (r.ok, c.ok) << c.path;
        EXPECT_EQ (r.message, c.message) << c.path;
        EXPECT_EQ (r.json.getDynamicObject() != nullptr, c.jsonObject) << c.path;
        EXPECT_EQ (server.requests().size(), before + 1) << c.path << ": exactly one request, no redirect followed";
    }
    const auto ok = requestJson ("ok", {});
    EXPECT_EQ (ok.json["email_status"].toString(), "sent");
}

TEST_F (WebClientTest, PostSendsTheBodyAndGetSendsNone)
{
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("summary", "Crash on export");
    obj->setProperty ("topic", 1);
    obj->setProperty ("ratio", 0.1);
    const juce::var body (obj);
    const auto posted = requestJson (supportRequestsPath, body);
    // An empty var means no body, which makes the request a GET.
    const auto fetched = requestJson (latestReleasePath, {});
    EXPECT_FALSE (posted.ok);
    EXPECT_EQ (posted.message, "The server could not complete this request (HTTP 404).");

    const auto seen = server.requests();
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_EQ (seen[0].method, "POST");
    EXPECT_EQ (seen[0].target, "/api/v1/support-requests");
    // The body must equal the multi-line JSON text with up to 15 decimals. The ratio of 0.1 is
    // there to show a change in how numbers are written.
    EXPECT_EQ (seen[0].body, juce::JSON::toString (body, false, 15).toStdString());
    EXPECT_EQ (seen[1].method, "GET");
    EXPECT_EQ (seen[1].target, "/api/v1/releases/latest?product_id=vorel&channel=stable&platform=linux");
    EXPECT_TRUE (seen[1].body.empty());
    for (const auto& r : seen)
    {
        // The leading line break ties the match to the start of a header line, so the name cannot
        // match inside another header.
        const auto contentType = r.headers.find ("\r\nContent-Type: application/json\r\n");
        const auto accept = r.headers.find ("\r\nAccept: application/json");
        EXPECT_NE (contentType, std::string::npos) << r.headers;
        EXPECT_NE (accept, std::string::npos) << r.headers;
        EXPECT_LT (contentType, accept) << "Content-Type comes first";
        EXPECT_NE (r.headers.find ("Linux"), std::string::npos) << "the user agent names the real platform";
    }

    // A large upload (attachments) arrives whole and is answered.
    auto* big = new juce::DynamicObject();
    // Four characters repeated 524288 times give 2097152, or 2 MiB of text.
    big->setProperty ("attachment", juce::String::repeatedString ("QUJD", 1 << 19));
    const juce::var bigBody (big);
    EXPECT_TRUE (requestJson ("ok", bigBody).ok);
    const auto last = server.requests().back();
    EXPECT_EQ (last.body.size(), (size_t) juce::JSON::toString (bigBody, false, 15).getNumBytesAsUTF8());
    // With an Expect header a client may hold back the body until an interim reply arrives, so a
    // large upload must go out without one.
    EXPECT_EQ (last.headers.find ("Expect:"), std::string::npos);
}

TEST_F (WebClientTest, FailuresWithoutAReplyNameTheMethod)
{
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("summary", "x");
    // The server accepts the request and stays silent, so these two calls end by the fixture's
    // time limit. The body decides which message is used.
    EXPECT_EQ (requestJson ("stall-post", juce::var (obj)).message, noReplyPost);
    EXPECT_EQ (requestJson ("stall-get", {}).message, noReplyGet);

    // Nothing listens on a closed port.
    int closedPort = 0;
    {
        // This server exists just to obtain a port. Leaving the block destroys it, so the number
        // is known but its listener is gone.
        TestHttpServer gone { answer };
        closedPort = gone.port();
    }
    ASSERT_TRUE (testOverrides::overrideApiBaseAddress ("http://127.0.0.1:" + juce::String (closedPort) + "/api/v1/"));
    EXPECT_EQ (requestJson ("ok", {}).message, noReplyGet);
    // An object without properties still counts as a body, so this is a POST, unlike the empty var
    // above.
    EXPECT_EQ (requestJson ("ok", juce::var (new juce::DynamicObject())).message, noReplyPost);
}

TEST_F (WebClientTest, IsolatedTestsSendNothing)
{
    // Sets the variable again over the fixture's own setting, for the length of this test.
    ScopedEnv isolated ("VOREL_SUPPORT_TEST_DIRECTORY", "isolated");
    for (const auto& body : { juce::var(), juce::var (new juce::DynamicObject()) })
    {
        const auto r = requestJson ("ok", body);
        EXPECT_FALSE (r.ok);
        EXPECT_TRUE (r.json.isVoid());
        EXPECT_EQ (r.message, "Network disabled in isolated UI tests.");
    }
    // Counts connections rather than requests, so a socket that was opened and closed without
    // sending anything would also fail the test.
    EXPECT_EQ (server.connections(), 0);
}

TEST (WebClientSettings, OnlyHttpsBasesOutsideTests)
{
    testOverrides::clearOverrides();
    const auto original = getApiBaseAddress();
    EXPECT_TRUE (original.startsWith ("https://"));
    EXPECT_TRUE (original.endsWith ("/api/v1/"));
    // In order: two wrong schemes, a missing path, an empty host, a user name before the host, a
    // blank in the host, and an extra folder before the expected path.
    for (const char* bad : { "http://api.example.com/api/v1/", "ftp://api.example.com/api/v1/", "https://api.example.com/",
                             "https:///api/v1/", "https://user@api.example.com/api/v1/", "https://api.exa mple.com/api/v1/",
                             "https://api.example.com/other/api/v1/" })
        EXPECT_FALSE (setApiBaseAddress (bad)) << bad;
    // A refused address leaves the current one in place.
    EXPECT_EQ (getApiBaseAddress(), original);
    EXPECT_TRUE (setApiBaseAddress ("https://api.example.com:8443/api/v1/"));
    EXPECT_EQ (getApiBaseAddress(), "https://api.example.com:8443/api/v1/");

    // The test override takes plain http only on the loopback host.
    EXPECT_FALSE (testOverrides::overrideApiBaseAddress ("http://example.com/api/v1/"));
    // The host begins with the loopback address but is a different name, so comparing just the
    // start of the text would let it through.
    EXPECT_FALSE (testOverrides::overrideApiBaseAddress ("http://127.0.0.1.example.com/api/v1/"));
    EXPECT_TRUE (testOverrides::overrideApiBaseAddress ("http://127.0.0.1:9/api/v1/"));

    EXPECT_FALSE (setWebSiteBase ("http://example.com"));
    // The site base must not end in a slash, because download paths that begin with one are
    // appended to it. The API base is the opposite: it must end in one, since request paths such
    // as ok have none.
    EXPECT_FALSE (setWebSiteBase ("https://example.com/"));
    EXPECT_TRUE (setWebSiteBase ("https://example.com"));
    testOverrides::clearOverrides();
    EXPECT_EQ (getApiBaseAddress(), original);
}

TEST (Versions, PrecedenceAndBuildMetadata)
{
    // Listed from lowest to highest. Numeric parts rank below text, so alpha.1 comes before
    // alpha.beta, and they compare by value, so beta.2 comes before beta.11.
    const char* ordered[] = { "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0" };
    // Covers all 64 pairs in both directions. When the two indexes are equal, both conditions are
    // false, so the result must be 0.
    for (size_t i = 0; i < std::size (ordered); ++i)
        for (size_t j = 0; j < std::size (ordered); ++j)
        {
            const int c = compareVersions (ordered[i], ordered[j]);
            EXPECT_EQ (c > 0, i > j) << ordered[i] << " vs " << ordered[j];
            EXPECT_EQ (c < 0, i < j) << ordered[i] << " vs " << ordered[j];
        }

    struct Case { const char* a; const char* b; int sign; };
    // Missing parts count as 0, so 1.2 equals 1.2.0, and a part that does not start with a digit
    // reads as 0, so v1.0.0 equals 0.0.0. The 20-digit pair is too large for a 64-bit integer yet
    // must still be told apart. Capital letters sort before small ones, which puts Beta below
    // alpha.
    const Case cases[] = {
        { "0.3.6+7", "0.3.6", 0 },   { "0.3.10", "0.3.6", 1 },  { "0.4", "0.3.6", 1 },
        { "1.2", "1.2.0", 0 },       { "v1.0.0", "0.0.0", 0 },  { "0.3.5", "0.3.6", -1 },
        { "", "0.0.0", 0 },          { "0.3.6", "0.3.6-rc.1", 1 }, { "1.0.0-01", "1.0.0-1", -1 },
        { "1.0.0-99999999999999999999", "1.0.0-99999999999999999998", 1 },
        { "1.0.0-a.", "1.0.0-a", 1 }, { "1.0.0-Beta", "1.0.0-alpha", -1 }, { " 2.0", "10.0", -1 },
    };
    for (const auto& c : cases)
    {
        const int r = compareVersions (c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only its sign matters: 5 becomes 1 - 0 = 1.
        EXPECT_EQ ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST (DownloadUrl, OnlySafeHttpsAddresses)
{
    testOverrides::clearOverrides();
    ASSERT_TRUE (setWebSiteBase ("https://talver.example"));
    const auto release = [] (const char* url)
    {
        auto* obj = new juce::DynamicObject();
        obj->setProperty ("download_url", url);
        return juce::var (obj);
    };
    struct Case { const char* url; const char* expected; };
    // A path under downloads or releases is joined to the site base, while one under files is
    // refused. Full addresses may name another host but need the scheme in small letters. A parent
    // folder step, a backslash or a port without a host gives an empty result.
    const Case cases[] = {
        { "/downloads/setup.exe", "https://talver.example/downloads/setup.exe" },
        { "/releases/0.4/vorel.tar.xz", "https://talver.example/releases/0.4/vorel.tar.xz" },
        { "/files/setup.exe", "" },
        { "http://talver.example/downloads/setup.exe", "" },
        { "https://cdn.other.example/vorel.tar.xz", "https://cdn.other.example/vorel.tar.xz" },
        { "https://cdn.example/a/../b", "" },
        { "https://cdn.example\\evil", "" },
        { "https://:443/x", "" },
        { "https:///cdn.example/x", "https:///cdn.example/x" },
        { "HTTPS://cdn.example/x", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (getDownloadUrl (release (c.url)), c.expected) << c.url;
    // A var that is not an object has no address to read and gives the same empty result.
    EXPECT_EQ (getDownloadUrl (juce::var (5)), "");
    testOverrides::clearOverrides();
}

TEST (WebClientSettings, AddressesFromTheInterfaceSettingsFile)
{
    testOverrides::clearOverrides();
    const auto original = getApiBaseAddress();
    ASSERT_TRUE (vorel::settings::setUiValue ("webServiceApiBase", "http://plain.example/api/v1/"));
    // The stored value takes effect only when the settings are loaded, and the load applies the
    // same rules as a direct call.
    loadWebServiceSettings();
    EXPECT_EQ (getApiBaseAddress(), original) << "a plain-http base is refused";
    ASSERT_TRUE (vorel::settings::setUiValue ("webServiceApiBase", "https://api.staging.example/api/v1/"));
    ASSERT_TRUE (vorel::settings::setUiValue ("webSiteBase", "https://staging.example"));
    loadWebServiceSettings();
    EXPECT_EQ (getApiBaseAddress(), "https://api.staging.example/api/v1/");
    EXPECT_EQ (getWebSiteBase(), "https://staging.example");
    // Stored values outlast clearOverrides, so they are removed first; otherwise a later load
    // would bring the staging addresses back.
    vorel::settings::removeUiValue ("webServiceApiBase");
    vorel::settings::removeUiValue ("webSiteBase");
    testOverrides::clearOverrides();
}
