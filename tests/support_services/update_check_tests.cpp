// The update check against a web service on 127.0.0.1: newer, equal and older releases, a release whose
// installer is pending, refused and failed replies, the one-day cache (a cached time in the future does not
// stop the checks), a strip that waits for another's check, and the update dialog's download button.
#include "support/MessagePump.h"
#include "support/ScopedEnv.h"
#include "TestHttpServer.h"

#include "editor/EditorServices.h"
#include "editor/PluginDialog.h"
#include "support/SupportFiles.h"
#include "support/UpdateCheck.h"
#include "support/WebService.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace vorel;
using namespace vorel::support;
using vorel::test::ScopedEnv;
using vorel::test::TestHttpServer;

namespace
{
// Stands in for the browser: it records the address, parameters included, and reports success, so
// a click on the download button can be checked without opening a page.
struct FakeBrowser : ui::BrowserLauncher
{
    bool openUrl (const juce::URL& url) override
    {
        opened.add (url.toString (true));
        return true;
    }
    juce::StringArray opened;
};

// Builds a complete successful reply. The extra text goes in raw after the release notes, so it
// must start with a comma, as in `, "download_pending": true`. Product and channel can be changed
// to make a reply that belongs to something else.
std::string releaseReply (const std::string& version, const std::string& extra = {}, const std::string& product = "vorel",
                          const std::string& channel = "stable")
{
    return TestHttpServer::reply (200, "{\"ok\": true, \"release\": {\"product_id\": \"" + product + "\", \"channel\": \"" + channel
                                           + "\", \"version\": \"" + version + "\", \"release_notes\": \"- Faster export\"" + extra + "}}");
}

// Looks at direct children only and returns the first match, or null when there is none. The tests
// rely on dialogs being added straight to the window that holds the strips.
template <typename T>
T* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<T*> (child))
            return found;
    return nullptr;
}

// The update check keeps its state in a shared object and a cache file, which both outlive a test.
// The fixture clears the two together before and after, since a recent check left in either one
// could answer an automatic check without a request.
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        getUpdateCheckState() = {};
        getSupportFile (updateCacheFile).deleteFile();
        ASSERT_TRUE (testOverrides::overrideApiBaseAddress (server.apiBase()));
        testOverrides::overrideTimeoutMs (2000);
        // The window is large enough for the strip bounds used below: 60 + 580 = 640 of 700
        // across, and 386 + 42 = 428 of 573 down.
        window.setSize (700, 573);
    }
    void TearDown() override
    {
        strips.clear();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        // Cancelled modal components finish through the message loop, so a short pump lets them
        // close while the window still exists.
        vorel::test::pumpMessages (20);
        testOverrides::clearOverrides();
        getUpdateCheckState() = {};
        getSupportFile (updateCacheFile).deleteFile();
    }

    // Sets the reply for later requests; it stays in force until replaced. The server's handler
    // reads it under the same lock, so a request in flight cannot see a half-moved string.
    void answerWith (std::string reply)
    {
        std::lock_guard<std::mutex> lock (mutex);
        nextReply = std::move (reply);
    }
    // Strips are held by pointer, so a reference returned earlier stays valid when a second strip
    // makes the vector grow.
    AboutActions& strip()
    {
        strips.push_back (std::make_unique<AboutActions> (nullptr));
        auto& s = *strips.back();
        window.addAndMakeVisible (s);
        s.setBounds (60, 386, 580, 42);
        return s;
    }
    // Waits in two steps: first for the shared check to end, up to 10 seconds, then for this strip
    // to pick up the result, up to 3 seconds. Reading the strip's texts after the first step alone
    // could be too early. False means that one of the waits ran out.
    bool checkAndWait (AboutActions& s, bool manual)
    {
        s.checkForUpdates (manual);
        return vorel::test::pumpMessagesUntil ([] { return ! getUpdateCheckState().inProgress; }, 10000)
               && vorel::test::pumpMessagesUntil ([&s] { return ! s.isWaiting(); }, 3000);
    }
    // Writes the cache file directly, with the time in milliseconds, so a test can choose an age
    // or channel that a real check would not produce. The vars take ownership of the objects
    // created here.
    void writeCache (double checked, const juce::String& channel, const juce::String& version = "0.3.6")
    {
        auto* release = new juce::DynamicObject();
        release->setProperty ("product_id", "vorel");
        release->setProperty ("channel", channel);
        release->setProperty ("version", version);
        auto* cache = new juce::DynamicObject();
        cache->setProperty ("checked", checked);
        cache->setProperty ("release", juce::var (release));
        ASSERT_TRUE (writeJsonFile (updateCacheFile, juce::var (cache)));
    }
    void closeDialogs()
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        // Waits for both kinds of dialog to go, so the next findChild cannot return one left from
        // the previous round.
        vorel::test::pumpMessagesUntil ([this] { return findChild<UpdateDialog> (window) == nullptr && findChild<PluginDialog> (window) == nullptr; },
                                        2000);
    }

    std::mutex mutex;
    std::string nextReply = releaseReply ("0.3.6");
    ScopedEnv network { "VOREL_SUPPORT_TEST_DIRECTORY", nullptr };
    // The handler uses the mutex and the reply, so both are declared before the server. Members
    // are destroyed in reverse order, which ends the server before the things its handler reads.
    TestHttpServer server { [this] (const TestHttpServer::Request&) {
        std::lock_guard<std::mutex> lock (mutex);
        return nextReply;
    } };
    juce::Component window;
    // Declared after the window, so strips still held at destruction go before their parent does.
    std::vector<std::unique_ptr<AboutActions>> strips;
};
} // namespace

TEST_F (UpdateCheckTest, ManualChecksShowEachKindOfReleaseInTheDialog)
{
    FakeBrowser browser;
    ui::ScopedEditorServices services ({ nullptr, nullptr, nullptr, &browser });
    struct Case
    {
        std::string reply;
        const char* summary;
        bool download;
        bool pendingNote;
    };
    // The installed version is 0.3.6. Parts compare as numbers, so 0.3.10 is newer although it
    // would sort lower as text. The button needs a newer release with an accepted address that is
    // not pending: 0.3.10 has an address but is pending, and 1.0.0 has a plain http address, so
    // both show the note instead. An empty version counts as no release.
    const Case cases[] = {
        { releaseReply ("0.4.0", ", \"download_url\": \"/downloads/vorel-0.4.0.deb\""), "Vorel 0.4.0 is available.", true, false },
        { releaseReply ("0.3.6", ", \"download_url\": \"/downloads/vorel-0.3.6.deb\""), "You're up to date.", false, false },
        { releaseReply ("0.3.1"), "Your installed version is newer than the latest published release.", false, false },
        { releaseReply ("0.3.10", ", \"download_url\": \"/downloads/vorel.deb\", \"download_pending\": true"), "Vorel 0.3.10 is available.", false, true },
        { releaseReply ("1.0.0", ", \"download_url\": \"http://example.com/vorel.deb\""), "Vorel 1.0.0 is available.", false, true },
        { releaseReply (""), "No published stable release is available.", false, false },
    };
    auto& s = strip();
    int requests = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.summary);
        answerWith (c.reply);
        ASSERT_TRUE (checkAndWait (s, true));
        // The rounds run within moments of each other, so a manual check that used the one-day
        // cache would leave this count behind.
        EXPECT_EQ ((int) server.requests().size(), ++requests) << "a manual check always asks";
        EXPECT_EQ (server.requests().back().method, "GET");
        EXPECT_EQ (server.requests().back().target, "/api/v1/releases/latest?product_id=vorel&channel=stable&platform=linux");
        EXPECT_EQ (s.getStatusText(), juce::String (c.summary));
        EXPECT_TRUE (s.getStatusTooltip().startsWith (juce::String (c.summary) + "\nLast successful check: "));
        EXPECT_TRUE (s.updatesButton().isEnabled());

        auto* dialog = findChild<UpdateDialog> (window);
        ASSERT_NE (dialog, nullptr);
        EXPECT_TRUE (dialog->isCurrentlyModal());
        EXPECT_EQ (dialog->downloadButton().isVisible(), c.download);
        const auto detail = dialog->detailField().getText();
        EXPECT_TRUE (detail.startsWith (juce::String (c.summary) + "\n\nInstalled: 0.3.6 | Build: "));
        // Compared with the flag in both directions, so the note must also be absent in the four
        // cases that do not expect it.
        EXPECT_EQ (detail.endsWith ("\n\nThe installer has not been published yet."), c.pendingNote);
        if (c.download)
        {
            EXPECT_TRUE (detail.contains ("What's new in 0.4.0:\n- Faster export"));
            // Only the first case gets here, so one recorded address is the right number now and
            // again after the loop.
            vorel::test::clickAndDeliver (dialog->downloadButton());
            vorel::test::pumpMessages (20);
            ASSERT_EQ (browser.opened.size(), 1);
            EXPECT_EQ (browser.opened[0], "https://talversound.com/demos-downloads#vorel") << "the downloads page, not the file";
        }
        else if (! c.pendingNote)
        {
            // Without an update the dialog shows the notes of the installed version. The 0.3.1 and
            // empty-version replies therefore still lead to a 0.3.6 heading.
            EXPECT_TRUE (detail.contains ("What's new in 0.3.6:\nVorel 0.3.6\n"));
        }
        closeDialogs();
    }
    EXPECT_EQ (browser.opened.size(), 1);
}

TEST_F (UpdateCheckTest, AutomaticChecksAskOncePerDayAndRememberTheRelease)
{
    answerWith (releaseReply ("0.5.0"));
    auto& s = strip();
    ASSERT_TRUE (checkAndWait (s, false));
    EXPECT_EQ (server.requests().size(), 1u);
    EXPECT_EQ (s.getStatusText(), "Vorel 0.5.0 is available.");
    EXPECT_EQ (findChild<UpdateDialog> (window), nullptr) << "an automatic check opens no dialog";
    const auto cache = readJsonFile (updateCacheFile);
    // The cached time must lie within one minute of now, which leaves room for a slow run.
    EXPECT_NEAR (jsonNumber (cache, "checked"), wallClockMs(), 60000.0);
    EXPECT_EQ (cache["release"]["version"].toString(), "0.5.0");

    // Within the day: no request, the remembered release; also for a strip made later, reading the cache.
    ASSERT_TRUE (checkAndWait (s, false));
    // Dropping the state in memory leaves the file as the only place where the release is
    // remembered, so the new strip has to read it.
    getUpdateCheckState() = {};
    auto& later = strip();
    ASSERT_TRUE (checkAndWait (later, false));
    EXPECT_EQ (server.requests().size(), 1u);
    EXPECT_EQ (later.getStatusText(), "Vorel 0.5.0 is available.");

    // A day old, a beta release in the cache, or a check time in the future: the service is asked.
    const double now = wallClockMs();
    struct Case
    {
        double checked;
        const char* channel;
        const char* why;
    };
    // Each entry breaks one condition. The first is one second past the lifetime, the second is
    // one second old but has the wrong channel, and the third lies three lifetimes ahead.
    const Case cases[] = { { now - updateCacheLifetimeMs - 1000.0, "stable", "a day old" },
                           { now - 1000.0, "beta", "a beta release" },
                           { now + 3.0 * updateCacheLifetimeMs, "stable", "a time in the future" } };
    size_t expected = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        // Needed in each round: the previous one ended with a fresh check in memory, which would
        // answer before the prepared file mattered.
        getUpdateCheckState() = {};
        writeCache (c.checked, c.channel);
        ASSERT_TRUE (checkAndWait (s, false));
        // One request was made before the loop, so the count goes from 1 to 2, 3 and 4.
        EXPECT_EQ (server.requests().size(), ++expected);
    }
    // The same rule without the service: one second ago is recent, one second ahead is not.
    EXPECT_TRUE (isRecentCheck (now - 1000.0, now));
    EXPECT_FALSE (isRecentCheck (now + 1000.0, now));
}

TEST_F (UpdateCheckTest, FailuresShowOneTextAndKeepTheLastSuccess)
{
    answerWith (releaseReply ("0.4.0"));
    auto& s = strip();
    ASSERT_TRUE (checkAndWait (s, true));
    closeDialogs();
    // Taken after a successful check. Each failure below must leave the file text and the time in
    // memory exactly as they are here.
    const auto cacheBefore = getSupportFile (updateCacheFile).loadFileAsString();
    const double checkedBefore = getUpdateCheckState().checkedMs;

    // A reply can fail by status, by not being JSON, by its ok flag, by naming another product or
    // channel, or by having no release. The two 0.9.0 replies would look like an update if product
    // and channel were not compared.
    const std::string failures[] = {
        TestHttpServer::reply (500, "{\"ok\": false}"),
        TestHttpServer::reply (200, "not json"),
        TestHttpServer::reply (200, "{\"ok\": false, \"release\": {}}"),
        releaseReply ("0.9.0", {}, "another-product"),
        releaseReply ("0.9.0", {}, "vorel", "beta"),
        TestHttpServer::reply (200, "{\"ok\": true}"),
    };
    for (const auto& reply : failures)
    {
        SCOPED_TRACE (reply);
        answerWith (reply);
        ASSERT_TRUE (checkAndWait (s, true));
        EXPECT_EQ (s.getStatusText(), "Unable to check for updates. Try again.");
        EXPECT_TRUE (s.getStatusTooltip().startsWith ("Unable to check for updates. Try again.\nLast successful check: "));
        // The earlier success still supplies the time, so a failed check must not reset it.
        EXPECT_FALSE (s.getStatusTooltip().endsWith ("never"));
        auto* panel = findChild<PluginDialog> (window);
        ASSERT_NE (panel, nullptr) << "a manual check shows the failure in a message panel";
        EXPECT_EQ (panel->getTitle(), "UPDATES");
        EXPECT_EQ (panel->getMessage(), "Unable to check for updates. Try again.");
        EXPECT_EQ (panel->getNumButtons(), 1);
        closeDialogs();
        EXPECT_EQ (getUpdateCheckState().checkedMs, checkedBefore);
        EXPECT_EQ (getSupportFile (updateCacheFile).loadFileAsString(), cacheBefore);
    }

    // An automatic check fails quietly; with nothing ever checked the tooltip says so.
    getUpdateCheckState() = {};
    // Memory and file both hold the last success, so both must go before the tooltip can say
    // never.
    getSupportFile (updateCacheFile).deleteFile();
    // The address points away from the fixture's server to a port where no service is expected, so
    // the check ends without a reply.
    testOverrides::overrideApiBaseAddress ("http://127.0.0.1:1/api/v1/");
    ASSERT_TRUE (checkAndWait (s, false));
    EXPECT_EQ (findChild<PluginDialog> (window), nullptr);
    EXPECT_EQ (s.getStatusText(), "Unable to check for updates. Try again.");
    EXPECT_TRUE (s.getStatusTooltip().endsWith ("Last successful check: never"));
}

TEST_F (UpdateCheckTest, ASecondStripWaitsForTheRunningCheck)
{
    answerWith (releaseReply ("0.4.0"));
    auto& first = strip();
    auto& second = strip();
    // No messages are pumped between this call and the next strip's, so the first check is still
    // running when the second strip joins it.
    first.checkForUpdates (false);
    EXPECT_FALSE (first.updatesButton().isEnabled());
    second.checkForUpdates (true);
    EXPECT_TRUE (second.isWaiting());
    EXPECT_FALSE (second.updatesButton().isEnabled());
    EXPECT_EQ (second.getStatusText(), "Checking for updates...");
    // Waits on the second strip rather than the shared flag, because the assertions below read
    // that strip's own button and text.
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] { return ! second.isWaiting(); }, 10000));
    EXPECT_EQ (server.requests().size(), 1u) << "only one request runs";
    EXPECT_TRUE (second.updatesButton().isEnabled());
    EXPECT_EQ (second.getStatusText(), "Vorel 0.4.0 is available.");
    EXPECT_NE (findChild<UpdateDialog> (window), nullptr) << "the waiting manual check shows the shared result";
    closeDialogs();

    // A strip destroyed before its reply: the shared state and the cache still take the result.
    getUpdateCheckState() = {};
    getSupportFile (updateCacheFile).deleteFile();
    answerWith (releaseReply ("0.6.0"));
    strips.back()->checkForUpdates (true);
    // Destroys the second strip while its request is still out. From here its reference is
    // invalid, so the wait looks at the shared state.
    strips.pop_back();
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([] { return ! getUpdateCheckState().inProgress; }, 10000));
    EXPECT_EQ (getUpdateCheckState().release["version"].toString(), "0.6.0");
    EXPECT_EQ (readJsonFile (updateCacheFile)["release"]["version"].toString(), "0.6.0");
}

TEST (UpdateTexts, SummaryAndDetailsFollowTheVersionOrder)
{
    auto release = [] (const juce::String& version, const juce::String& notes = {}) {
        auto* o = new juce::DynamicObject();
        o->setProperty ("version", version);
        o->setProperty ("release_notes", notes);
        return juce::var (o);
    };
    // Build metadata after the plus sign does not count, so 0.3.6+7 equals the installed 0.3.6. A
    // release candidate ranks below its final version, so 0.3.6-rc.1 makes the installed one
    // newer.
    EXPECT_EQ (getUpdateSummary (release ("0.3.6+7")), "You're up to date.");
    EXPECT_EQ (getUpdateSummary (release ("0.3.6-rc.1")), "Your installed version is newer than the latest published release.");
    EXPECT_EQ (getUpdateSummary (juce::var()), "No published stable release is available.");
    // The version is shown as received, here with two parts, and empty notes are replaced by a
    // fixed sentence.
    EXPECT_TRUE (getReleaseDetails (release ("0.4")).contains ("\nWhat's new in 0.4:\nRelease notes have not been provided."));
    const auto installed = getReleaseDetails (release ("0.3.6"));
    EXPECT_TRUE (installed.contains ("Latest published: 0.3.6\n"));
    for (auto* section : { "\nAdded\n- ", "\nImproved\n- ", "\nFixed\n- " })
        EXPECT_TRUE (installed.contains (section)) << section;
    // Months count from 0 in juce::Time, so 11 is December, and 15:45 becomes 3:45pm.
    EXPECT_EQ (formatCheckTime ((double) juce::Time (2026, 11, 16, 15, 45, 12).toMilliseconds()), "16 Dec 2026 3:45:12pm");
}
