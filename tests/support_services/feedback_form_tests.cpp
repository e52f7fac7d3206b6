// The feedback form against a web service on 127.0.0.1: its checks, the draft and contact it keeps, what an
// upload sends (attachments by file name only), a confirmed delivery, an unconfirmed one, and the draft
// notice when the draft could not be written.
#include "support/MessagePump.h"
#include "support/ScopedEnv.h"
#include "support/TestEnvironment.h"
#include "TestHttpServer.h"

#include "support/FeedbackForm.h"
#include "support/SupportFiles.h"
#include "support/WebService.h"

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

using namespace vorel;
using namespace vorel::support;
using vorel::test::ScopedEnv;
using vorel::test::TestHttpServer;

namespace
{
// Makes a file of exactly `size` bytes. Deleting and creating it first drops any old content, and
// truncate() then extends it with zeros, so files of several megabytes need no data written. Size
// 0 leaves an empty file, which some tests fill with text afterwards.
juce::File makeFile (const juce::File& folder, const juce::String& name, juce::int64 size)
{
    auto f = folder.getChildFile (name);
    f.deleteFile();
    f.create();
    if (size > 0)
        EXPECT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) size), 0);
    return f;
}

// Gives the form input that passes its checks. The spaces around the name are deliberate: the
// delivery test expects "Dee Drummer" in the upload, so they show that the name is trimmed.
void fillIn (FeedbackForm& form, const juce::String& email = "drummer@example.com")
{
    form.emailField().setText (email);
    form.nameField().setText ("  Dee Drummer ");
    form.summaryField().setText ("Snare bleeds into kick");
    form.descriptionField().setText ("The kick mic catches the snare on every hit.");
}

class FeedbackFormTest : public ::testing::Test
{
protected:
    // The server is a member and already listens when this runs, so its port is known. The files
    // are removed recursively because one test puts a folder in the draft's place.
    void SetUp() override
    {
        for (auto* name : { feedbackDraftFile, feedbackContactFile })
            getSupportFile (name).deleteRecursively();
        ASSERT_TRUE (testOverrides::overrideApiBaseAddress (server.apiBase()));
        // Well below the 10 seconds waitForReply() allows, so a request that times out ends before
        // the wait gives up.
        testOverrides::overrideTimeoutMs (2000);
    }
    void TearDown() override
    {
        // The form goes first because its destructor saves; deleting the files before that would
        // let them come back and leak into the next test.
        form = nullptr;
        testOverrides::clearOverrides();
        for (auto* name : { feedbackDraftFile, feedbackContactFile })
            getSupportFile (name).deleteRecursively();
    }

    // The new form is built before the assignment destroys the previous one, so the old form's
    // last save comes after the new one's construction. A test that wants the new form to read
    // that save sets `form` to null first. References from earlier calls dangle after this.
    FeedbackForm& makeForm()
    {
        form = std::make_unique<FeedbackForm> (nullptr);
        form->setBounds (0, 0, 700, 573);
        return *form;
    }
    // Runs the message loop on the test's thread until the upload has ended, whatever its outcome.
    // It returns false after 10 seconds, so callers assert it before they look at the result.
    bool waitForReply() { return vorel::test::pumpMessagesUntil ([this] { return ! form->isSending(); }, 10000); }
    // The JSON of the latest request, or a void var when none arrived, so a missing request shows
    // up as failed comparisons and not as a crash.
    juce::var lastBody() const
    {
        const auto requests = server.requests();
        return requests.empty() ? juce::var() : juce::JSON::parse (juce::String (requests.back().body));
    }

    std::string replyBody = "{\"ok\": true, \"email_status\": \"sent\"}";
    int replyStatus = 200;
    std::mutex replyMutex;
    // Naming a folder in this variable makes the form refuse the network, as
    // IsolatedTestsSendNothing shows; the other tests need it without one.
    ScopedEnv network { "VOREL_SUPPORT_TEST_DIRECTORY", nullptr };
    // Declared after the reply fields and their mutex, so it is destroyed before them. Its
    // destructor joins the thread that runs this handler, which therefore cannot touch members
    // that are already gone.
    TestHttpServer server { [this] (const TestHttpServer::Request&) {
        std::lock_guard<std::mutex> lock (replyMutex);
        return TestHttpServer::reply (replyStatus, replyBody);
    } };
    std::unique_ptr<FeedbackForm> form;
    juce::File files = vorel::test::freshFolder ("attachments");
};
} // namespace

TEST_F (FeedbackFormTest, SendRefusesWithTheFirstFailedCheck)
{
    auto& f = makeForm();
    const auto png = makeFile (files, "shot.png", 1000);
    const auto empty = makeFile (files, "empty.txt", 0);
    // One byte over the limit, the smallest size that must be refused.
    const auto big = makeFile (files, "big.pdf", FeedbackForm::maxAttachmentBytes + 1);
    // 4 MiB is within the limit for one file, but three such files make 12 MiB and break the limit
    // on the total.
    const auto four = makeFile (files, "four.gif", 4 * 1024 * 1024);
    const auto p2 = makeFile (files, "p2.png", 10), p3 = makeFile (files, "p3.png", 10), p4 = makeFile (files, "p4.png", 10);
    struct Case
    {
        const char* email;
        const char* description;
        juce::StringArray attachments;
        const char* refusal;
    };
    // Each refused row breaks one rule and meets the others, so the message names the check under
    // test. "Ten chars!" has exactly 10 characters, the minimum. "  Nine ch  " has 11 with its
    // spaces but 7 without, so its refusal shows that the description is trimmed before it is
    // counted. An empty refusal means the form may be sent.
    const Case cases[] = {
        { "drummer@example", "Ten chars!", {}, "Enter a valid email." },
        { "drummer@.com", "Ten chars!", {}, "Enter a valid email." },
        { "drummer.example.com", "Ten chars!", {}, "Enter a valid email." },
        { "a@b.c", "  Nine ch  ", {}, "Add a summary and description (10+ characters)." },
        { "a@b.c", "Ten chars!", {}, "" },
        { "a@b.c", "Ten chars!", { png.getFullPathName(), p2.getFullPathName(), p3.getFullPathName(), p4.getFullPathName() },
          "Maximum 3 attachments. Clear and select again." },
        { "a@b.c", "Ten chars!", { empty.getFullPathName() }, "Each attachment must be 1 byte to 5 MB." },
        { "a@b.c", "Ten chars!", { files.getFullPathName() }, "Each attachment must be 1 byte to 5 MB." },
        { "a@b.c", "Ten chars!", { files.getChildFile ("gone.png").getFullPathName() }, "Each attachment must be 1 byte to 5 MB." },
        { "a@b.c", "Ten chars!", { big.getFullPathName() }, "Each attachment must be 1 byte to 5 MB." },
        { "a@b.c", "Ten chars!", { four.getFullPathName(), makeFile (files, "five.gif", 4 * 1024 * 1024).getFullPathName(),
                                   makeFile (files, "six.gif", 4 * 1024 * 1024).getFullPathName() }, "Attachments exceed 10 MB." },
        { "a@b.c", "Ten chars!", { png.getFullPathName(), four.getFullPathName() }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.email) + " / " + c.description + " / " + c.attachments.joinIntoString (","));
        f.emailField().setText (c.email);
        f.summaryField().setText ("Summary");
        f.descriptionField().setText (c.description);
        // The one form serves all rows and choosing files adds to its list, so the row before must
        // be cleared out.
        vorel::test::clickAndDeliver (f.clearButton());
        juce::Array<juce::File> chosen;
        for (const auto& p : c.attachments)
            chosen.add (juce::File (p));
        f.addChosenFiles (chosen);
        // The list takes whatever was chosen, even a folder, a missing file or a fourth one;
        // refusing is left to validate().
        EXPECT_EQ (f.getAttachments(), c.attachments);
        EXPECT_EQ (f.validate(), juce::String (c.refusal));
    }
    vorel::test::clickAndDeliver (f.clearButton());
    f.addChosenFiles ({ png, png, four });
    EXPECT_EQ (f.getAttachments().size(), 2) << "a file already listed is not added again";
    EXPECT_EQ (f.getAttachmentText(), "shot.png, four.gif");

    // A refused SEND says why and sends nothing.
    f.emailField().setText ("nobody");
    vorel::test::clickAndDeliver (f.sendButton());
    EXPECT_EQ (f.getStatusText(), "Enter a valid email.");
    EXPECT_FALSE (f.isSending());
    // The server counts connections as it accepts them, so 0 rules out a connection that carried
    // no complete request as well.
    EXPECT_EQ (server.connections(), 0);
}

TEST_F (FeedbackFormTest, DraftAndContactComeBackAndFourListedFilesRestoreThree)
{
    juce::StringArray paths;
    for (auto* name : { "a.png", "b.txt", "c.pdf", "d.jpg" })
        paths.add (makeFile (files, name, 10).getFullPathName());
    // The list is now a, vanished, b, c, d. Restoring a, b and c shows that missing files are
    // dropped before the limit of three applies; cutting first would leave only a and b.
    paths.insert (1, files.getChildFile ("vanished.png").getFullPathName());
    {
        auto& f = makeForm();
        f.summaryField().setText ("  Typed summary ");
        f.descriptionField().setText ("A description as typed");
        f.topicBox().setSelectedId (3);
        f.nameField().setText ("Dee");
        f.emailField().setText ("dee@example.com");
        // With sendNotification the toggle's listeners run, as they would after a click.
        f.rememberToggle().setToggleState (true, juce::sendNotification);
        juce::Array<juce::File> chosen;
        for (const auto& p : paths)
            chosen.add (juce::File (p));
        f.addChosenFiles (chosen);
        EXPECT_TRUE (f.saveDraft());
        form = nullptr; // the destructor saves once more
    }
    const auto draft = readJsonFile (feedbackDraftFile);
    EXPECT_EQ (jsonString (draft, "summary"), "  Typed summary ");
    EXPECT_EQ (jsonInteger (draft, "topic"), 3);
    // Read as raw text because parsing the JSON would hide which line ends were written.
    const auto text = getSupportFile (feedbackDraftFile).loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n")) << "CR LF line ends";

    auto& f = makeForm();
    EXPECT_EQ (f.summaryField().getText(), "  Typed summary ");
    EXPECT_EQ (f.descriptionField().getText(), "A description as typed");
    EXPECT_EQ (f.topicBox().getSelectedId(), 3);
    EXPECT_TRUE (f.rememberToggle().getToggleState());
    EXPECT_EQ (f.nameField().getText(), "Dee");
    EXPECT_EQ (f.emailField().getText(), "dee@example.com");
    EXPECT_EQ (f.getAttachments(), juce::StringArray (paths[0], paths[2], paths[3])) << "the vanished file is dropped, three at most";

    // "Remember me" off erases the stored contact at the next save.
    f.rememberToggle().setToggleState (false, juce::sendNotification);
    f.saveDraft();
    const auto contact = readJsonFile (feedbackContactFile);
    EXPECT_FALSE (jsonBool (contact, "remember"));
    // Looks for missing keys and not for blank values, so a contact stored as empty strings would
    // fail here.
    EXPECT_FALSE (contact.hasProperty ("name"));
    EXPECT_FALSE (contact.hasProperty ("email"));
}

TEST_F (FeedbackFormTest, ConfirmedDeliverySendsFileNamesOnlyAndDeletesTheDraft)
{
    auto& f = makeForm();
    fillIn (f);
    // The upper-case extension is deliberate: the upload must still call it image/png.
    const auto png = makeFile (files, "Kick Bleed.PNG", 0);
    png.replaceWithText ("not really a png");
    // Without an extension there is nothing to derive a type from, and the upload is expected to
    // say text/plain.
    const auto log = makeFile (files, "session", 0);
    log.replaceWithText ("log line\n");
    f.addChosenFiles ({ png, log });
    f.topicBox().setSelectedId (2);

    f.send(); // the state while the upload runs is looked at before the loop runs again
    EXPECT_EQ (f.getStatusText(), "Sending...");
    // The upload locks the summary, while the email field and the close button stay usable.
    EXPECT_FALSE (f.summaryField().isEnabled());
    EXPECT_TRUE (f.emailField().isEnabled());
    EXPECT_TRUE (f.closeButton().isEnabled());
    ASSERT_TRUE (waitForReply());

    EXPECT_EQ (f.getStatusText(), "Feedback sent. Thank you!");
    EXPECT_EQ (f.closeButton().getButtonText(), "DONE");
    EXPECT_FALSE (f.sendButton().isEnabled());
    EXPECT_TRUE (f.wasSent());
    EXPECT_FALSE (getSupportFile (feedbackDraftFile).exists()) << "the delivered draft is gone";

    const auto requests = server.requests();
    // Asserted because requests[0] is read below; exactly one also shows that the upload was not
    // repeated.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].target, "/api/v1/support-requests");
    const auto body = lastBody();
    EXPECT_EQ (body["email"].toString(), "drummer@example.com");
    EXPECT_EQ (body["name"].toString(), "Dee Drummer");
    EXPECT_EQ (body["product_id"].toString(), "vorel");
    EXPECT_EQ (body["source"].toString(), "vorel-app");
    EXPECT_EQ (body["plugin_version"].toString(), "0.3.6");
    EXPECT_EQ (body["locale"].toString(), "en");
    // The topic with id 2 becomes the bracketed prefix, followed by the summary, an empty line and
    // the description.
    EXPECT_TRUE (body["message"].toString().startsWith ("[Feature Request] Snare bleeds into kick\n\nThe kick mic"));
    EXPECT_TRUE (body["message"].toString().contains ("\n\nSystem: Vorel 0.3.6 / Standalone / Standalone / "));
    EXPECT_EQ (body["daw"].toString(), "Standalone");
    EXPECT_EQ (body["operating_system"].toString(), juce::SystemStats::getOperatingSystemName());
    const auto* attachments = body["attachments"].getArray();
    ASSERT_NE (attachments, nullptr);
    ASSERT_EQ (attachments->size(), 2);
    const auto first = (*attachments)[0], second = (*attachments)[1];
    EXPECT_EQ (first["filename"].toString(), "Kick Bleed.PNG") << "never the folder the file lies in";
    EXPECT_EQ (first["content_type"].toString(), "image/png");
    // "not really a png" is 16 bytes. The size is that of the file itself; its Base64 text would
    // be 24 characters long.
    EXPECT_EQ ((int) first["size"], 16);
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, first["content_base64"].toString()));
    EXPECT_EQ (decoded.toString(), "not really a png");
    EXPECT_EQ (second["filename"].toString(), "session");
    EXPECT_EQ (second["content_type"].toString(), "text/plain");
    // Searches the whole raw body, so the folder would be found in any field and not just in the
    // file names.
    EXPECT_FALSE (juce::String (requests[0].body).contains (files.getFullPathName()));

    // Closing after the delivery writes the contact, not the draft.
    form = nullptr;
    EXPECT_FALSE (getSupportFile (feedbackDraftFile).exists());
    EXPECT_TRUE (getSupportFile (feedbackContactFile).existsAsFile());
}

TEST_F (FeedbackFormTest, UnconfirmedDeliveryKeepsTheDraftAndSaysWhy)
{
    struct Case
    {
        int status;
        const char* body;
        const char* shown;
    };
    // The first row shows that HTTP 200 with "ok" true is not enough: email_status must be "sent",
    // as in the fixture's default reply, and "queued" counts as unconfirmed. The other rows show a
    // status reported by its number and one with a text of its own.
    const Case cases[] = {
        { 200, "{\"ok\": true, \"email_status\": \"queued\"}", "Delivery was not confirmed. Your draft is saved." },
        { 500, "{\"ok\": false}", "The server could not complete this request (HTTP 500)." },
        { 429, "{\"ok\": false}", "Too many requests. Please try again later." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        {
            // The server thread reads both values under this lock, so it cannot pair a new status
            // with an old body.
            std::lock_guard<std::mutex> lock (replyMutex);
            replyStatus = c.status;
            replyBody = c.body;
        }
        auto& f = makeForm();
        fillIn (f);
        f.systemInfoToggle().setToggleState (false, juce::sendNotification);
        EXPECT_EQ (f.getSystemInfoNote(), "System information will not be included.");
        vorel::test::clickAndDeliver (f.sendButton());
        ASSERT_TRUE (waitForReply());
        EXPECT_EQ (f.getStatusText(), juce::String (c.shown));
        EXPECT_FALSE (f.wasSent());
        EXPECT_TRUE (f.sendButton().isEnabled()) << "the inputs come back for another try";
        EXPECT_EQ (f.closeButton().getButtonText(), "CLOSE");
        // Read while the form is still alive, so in the first row the draft must come from the
        // failed send and not from the destructor.
        EXPECT_EQ (jsonString (readJsonFile (feedbackDraftFile), "summary"), "Snare bleeds into kick");

        const auto body = lastBody();
        // Switching system information off has to remove both fields and the "System:" line in the
        // message, since either would give it away.
        EXPECT_FALSE (body.hasProperty ("daw"));
        EXPECT_FALSE (body.hasProperty ("operating_system"));
        EXPECT_FALSE (body["message"].toString().contains ("System:"));
        // The key is expected even without files, as an empty array.
        EXPECT_EQ (body["attachments"].getArray()->size(), 0);
    }
}

TEST_F (FeedbackFormTest, TheDraftNoticeTellsWhenTheDraftCouldNotBeWritten)
{
    // The service cannot be reached, and the draft file cannot be replaced (a folder holds its name).
    testOverrides::overrideApiBaseAddress ("http://127.0.0.1:1/api/v1/");
    // Asserted because without this obstacle the draft would be written normally and the checks
    // below would test nothing.
    ASSERT_TRUE (getSupportFile (feedbackDraftFile).createDirectory());
    auto& f = makeForm();
    fillIn (f);
    // Confirms that the folder really blocks the save before the status text that depends on it is
    // checked.
    EXPECT_FALSE (f.saveDraft());
    vorel::test::clickAndDeliver (f.sendButton());
    ASSERT_TRUE (waitForReply());
    EXPECT_EQ (f.getStatusText(), "Delivery could not be confirmed. Your draft could not be saved; check before retrying.");

    // Written normally, the same failure says the draft is saved.
    getSupportFile (feedbackDraftFile).deleteRecursively();
    // The same form sends again and the unreachable address still applies, so the draft is the
    // only thing that differs between the two messages.
    vorel::test::clickAndDeliver (f.sendButton());
    ASSERT_TRUE (waitForReply());
    EXPECT_EQ (f.getStatusText(), "Delivery could not be confirmed. Your draft is saved; check before retrying.");
    EXPECT_TRUE (getSupportFile (feedbackDraftFile).existsAsFile());
}

TEST_F (FeedbackFormTest, IsolatedTestsSendNothing)
{
    const auto folder = vorel::test::freshFolder ("support");
    // Set before the form is made and kept until the end of the test, so that loading, sending and
    // saving all see the isolated folder.
    ScopedEnv isolated ("VOREL_SUPPORT_TEST_DIRECTORY", folder.getFullPathName().toRawUTF8());
    auto& f = makeForm();
    fillIn (f);
    vorel::test::clickAndDeliver (f.sendButton());
    ASSERT_TRUE (waitForReply());
    EXPECT_EQ (f.getStatusText(), "Network disabled in isolated UI tests.");
    // A send that was refused for isolation still saves the draft, and does so in the isolated
    // folder.
    EXPECT_TRUE (folder.getChildFile (feedbackDraftFile).existsAsFile());
    EXPECT_EQ (server.connections(), 0);
    // Destroyed here, while the variable is still set, because the destructor saves; left to
    // TearDown, that save would run after `isolated` has ended.
    form = nullptr;
}

TEST_F (FeedbackFormTest, EscapeEndsTheModalForm)
{
    juce::Component window;
    window.setSize (1050, 860);
    // open() returns a form that removes itself once dismissed, so it is held by a plain pointer
    // and not by the fixture's `form`.
    auto* opened = FeedbackForm::open (window, nullptr);
    ASSERT_NE (opened, nullptr);
    EXPECT_EQ (opened->getBounds(), window.getLocalBounds());
    EXPECT_TRUE (opened->isCurrentlyModal());
    // Becomes null when the form is deleted, which lets the wait below watch for that without
    // touching freed memory.
    juce::Component::SafePointer<FeedbackForm> safe (opened);
    // Escape with Shift must not count as Escape. It is tried first because the plain key ends the
    // form.
    EXPECT_FALSE (opened->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (opened->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // The form is still alive when keyPressed() returns, and its deletion follows from the message
    // loop, so the loop has to run here.
    EXPECT_TRUE (vorel::test::pumpMessagesUntil ([&] { return safe == nullptr; }, 3000)) << "dismissed and deleted";
}
