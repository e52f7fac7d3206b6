/*
 * Runs the update check behind the About strip and shows its result. checkForUpdates answers from
 * the remembered check, waits for one already running, or queues a request on a worker. The reply
 * returns to the message thread, where handleUpdateReply updates the shared record before it
 * touches the strip, which may be gone by then. A waiting strip finds the outcome in that record
 * by polling. Only a check the user asked for can open a dialog; an automatic one changes just the
 * status line.
 */
#include "support/UpdateCheck.h"

#include "editor/EditorServices.h"
#include "editor/PluginDialog.h"
#include "support/FeedbackForm.h"
#include "support/SupportFiles.h"
#include "support/Workers.h"

namespace vorel
{
// The record has no lock. The worker job does not touch it and passes its result to the message
// thread first, so new code must also use the record on that thread only.
UpdateCheckState& getUpdateCheckState()
{
    static UpdateCheckState state;
    return state;
}

namespace support
{
namespace
{
constexpr const char* buildIdentifier = "linux-x86_64";

// Shown when no newer release is published. The version in its heading is literal text and does
// not follow installedVersion, so a version change has to reach both.
constexpr const char* installedReleaseNotes = "Vorel 0.3.6\n"
                                              "\n"
                                              "Added\n"
                                              "- Settings presets that carry the audio routing, saved and applied from the project menu.\n"
                                              "- Feedback from inside the program, with screenshots or logs attached.\n"
                                              "- A daily check for newer releases.\n"
                                              "\n"
                                              "Improved\n"
                                              "- Hover help for every control of the main window.\n"
                                              "- Audio routing falls back gracefully when a device is missing.\n"
                                              "\n"
                                              "Fixed\n"
                                              "- Projects, exports and presets are written safely and never replace a good file with a broken one.\n";

// Decides whether a fresh reply may replace the remembered release. The comparisons are exact, and
// jsonString reads a missing or non-text member as empty, so such a release is refused.
bool isAcceptedRelease (const juce::var& release)
{
    return release.getDynamicObject() != nullptr && jsonString (release, "product_id") == "vorel" && jsonString (release, "channel") == "stable";
}
} // namespace

juce::String getUpdateSummary (const juce::var& release)
{
    const auto version = jsonString (release, "version");
    if (version.isEmpty())
        return "No published stable release is available.";
    // The published version comes first, so a negative order means it is the older one. With 0.3.6
    // installed, 0.3.5 gives the first text below and 0.4.0 the last.
    const int order = compareVersions (version, installedVersion);
    if (order < 0)
        return "Your installed version is newer than the latest published release.";
    if (order == 0)
        return "You're up to date.";
    return "Vorel " + version + " is available.";
}

juce::String getReleaseDetails (const juce::var& release)
{
    const auto version = jsonString (release, "version");
    juce::String text = getUpdateSummary (release);
    text << "\n\nInstalled: " << installedVersion << " | Build: " << buildIdentifier << " | Channel: stable\n";
    if (version.isNotEmpty())
        text << "Latest published: " << version << "\n";
    if (version.isNotEmpty() && compareVersions (version, installedVersion) > 0)
    {
        const auto notes = jsonString (release, "release_notes");
        text << "\nWhat's new in " << version << ":\n" << (notes.isNotEmpty() ? notes : juce::String ("Release notes have not been provided."));
    }
    else
    {
        text << "\nWhat's new in " << installedVersion << ":\n" << installedReleaseNotes;
    }
    return text;
}

double wallClockMs()
{
    return (double) juce::Time::currentTimeMillis();
}

juce::String getDownloadsPageAddress() { return getWebSiteBase() + "/demos-downloads#vorel"; }
juce::String getSupportPageAddress() { return getWebSiteBase() + "/support"; }

juce::String formatCheckTime (double msSince1970)
{
    return juce::Time ((juce::int64) msSince1970).toString (true, true, true, false);
}

bool isRecentCheck (double checkedMs, double nowMs)
{
    // A check 23 hours old, 82800000 ms, is recent; one exactly 86400000 ms old is not. The first
    // test keeps 0, no known check, from counting.
    return checkedMs > 0.0 && checkedMs <= nowMs && nowMs - checkedMs < updateCacheLifetimeMs;
}
} // namespace support

//==============================================================================
UpdateDialog::UpdateDialog (const juce::String& detail, const juce::String& downloadAddress) : address (downloadAddress)
{
    setLookAndFeel (&look);
    setWantsKeyboardFocus (true);
    text.setMultiLine (true, true);
    text.setReadOnly (true);
    text.setCaretVisible (false);
    text.setText (detail, false);
    addAndMakeVisible (text);
    // addChildComponent leaves the button hidden, and only a non-empty address shows it. resized()
    // reserves its place either way.
    addChildComponent (download);
    download.setVisible (address.isNotEmpty());
    addAndMakeVisible (close);
    // The downloads page, not the release's own address: that only decides whether the button shows.
    download.onClick = [] { ui::openHttpsAddress (support::getDownloadsPageAddress()); };
    close.onClick = [this] { dismiss(); };
}

// The look is a member, so it is detached here while it still exists; JUCE must not be left with a
// pointer to a destroyed look.
UpdateDialog::~UpdateDialog() { setLookAndFeel (nullptr); }

void UpdateDialog::paint (juce::Graphics& g)
{
    support::paintSupportPanel (g, getLocalBounds(), panelArea, scale, "VOREL UPDATES", (int) std::floor (35.0f * scale));
}

void UpdateDialog::resized()
{
    // The layout is designed for a width of 700: at 1050 the scale is 1.5, and 35 units become 52
    // pixels since fractions are dropped. paint() uses the same scale and panel area, so both are
    // stored.
    const float s = (float) getWidth() / 700.0f;
    scale = s;
    look.scale = s;
    auto n = [s] (float v) { return (int) std::floor (v * s); };
    panelArea = getLocalBounds().withTrimmedLeft (n (40)).withTrimmedRight (n (40)).withTrimmedTop (n (35)).withTrimmedBottom (n (35));
    auto content = panelArea.reduced (n (16));
    content.removeFromTop (juce::jmin (n (25), content.getHeight()));
    auto buttons = content.removeFromBottom (juce::jmin (n (25), content.getHeight()));
    close.setBounds (buttons.removeFromRight (n (100)));
    buttons.removeFromRight (n (8));
    download.setBounds (buttons.removeFromRight (n (145)));
    content.removeFromBottom (juce::jmin (n (10), content.getHeight()));
    text.setBounds (content);
    // setFont alone would affect only text inserted later, and the text is already there.
    text.applyFontToAllText (juce::Font (11.0f * s));
}

//==============================================================================
AboutActions::AboutActions (const juce::AudioProcessor* p) : processor (p)
{
    setLookAndFeel (&look);
    // The strip itself lets clicks through to what lies behind it, while its buttons still take
    // them.
    setInterceptsMouseClicks (false, true);
    status.setJustificationType (juce::Justification::centred);
    status.setBorderSize ({});
    status.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (leaveFeedback);
    addAndMakeVisible (checkUpdates);
    addAndMakeVisible (status);
    leaveFeedback.getProperties().set ("helpText", "Send a bug report, a feature request or other feedback to the makers of Vorel.");
    checkUpdates.getProperties().set ("helpText", "Ask whether a newer release of Vorel has been published.");
    leaveFeedback.onClick = [this] { FeedbackForm::open (*this, processor); };
    checkUpdates.onClick = [this] { checkForUpdates (true); };
}

AboutActions::~AboutActions()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void AboutActions::setStatus (const juce::String& text, const juce::String& tooltip)
{
    status.setText (text, juce::dontSendNotification);
    status.setTooltip (tooltip);
}

void AboutActions::visibilityChanged()
{
    if (isShowing())
        checkForUpdates (false);
}

void AboutActions::checkForUpdates (bool manual)
{
    auto& state = getUpdateCheckState();
    // One request at a time serves the whole process. The strip remembers whether the latest call
    // was manual, then looks every 250 ms until the running check has ended.
    if (state.inProgress)
    {
        waiting = true;
        waitingManual = manual;
        checkUpdates.setEnabled (false);
        startTimer (250);
        setStatus ("Checking for updates...", {});
        return;
    }
    if (! manual)
    {
        // The file is read only while memory holds no successful check; afterwards the shared
        // record is used.
        if (state.checkedMs <= 0.0)
        {
            const auto cache = support::readJsonFile (support::updateCacheFile);
            state.release = cache.getDynamicObject() != nullptr ? cache["release"] : juce::var();
            // A cached release of another channel gets the time 0, so it does not count as recent
            // and a request follows.
            state.checkedMs = support::jsonString (state.release, "channel") == "stable" ? support::jsonNumber (cache, "checked") : 0.0;
        }
        if (support::isRecentCheck (state.checkedMs, support::wallClockMs()))
        {
            showUpdateResult (state.release, false);
            return;
        }
    }
    // handleUpdateReply clears this flag after success and failure alike. A path that did not
    // reach it would leave every strip waiting.
    state.inProgress = true;
    checkUpdates.setEnabled (false);
    setStatus ("Checking for updates...", {});
    fetchLatestRelease (this, manual);
}

void AboutActions::fetchLatestRelease (juce::Component::SafePointer<AboutActions> strip, bool manual)
{
    support::Workers::getInstance().addJob ([strip, manual] {
        // The request blocks, hence the worker. A void body makes it a GET.
        const auto result = support::requestJson (support::latestReleasePath, {});
        juce::MessageManager::callAsync ([strip, result, manual] { handleUpdateReply (strip, result, manual); });
    });
}

void AboutActions::handleUpdateReply (juce::Component::SafePointer<AboutActions> strip, const support::ApiResponse& result, bool manual)
{
    auto& state = getUpdateCheckState();
    // Cleared before the strip is looked at, so that a strip closed during the request cannot hold
    // up the others.
    state.inProgress = false;
    const auto release = result.json.getDynamicObject() != nullptr ? result.json["release"] : juce::var();
    if (result.ok && support::isAcceptedRelease (release))
    {
        // timerCallback tells failure from success by this text, so a success has to empty it.
        state.message = {};
        state.release = release;
        state.checkedMs = support::wallClockMs();
        auto* cache = new juce::DynamicObject();
        cache->setProperty ("checked", state.checkedMs);
        cache->setProperty ("release", release);
        support::writeJsonFile (support::updateCacheFile, juce::var (cache));
        if (auto* s = strip.getComponent())
        {
            s->checkUpdates.setEnabled (true);
            s->showUpdateResult (release, manual);
        }
        return;
    }
    // The release and time of the last success stay as they are, so an automatic check can still
    // use them while they are recent.
    state.message = support::updateFailureText;
    auto* s = strip.getComponent();
    if (s == nullptr)
        return;
    if (manual)
        PluginDialog::show (*s, "UPDATES", state.message, { "OK" }, nullptr);
    s->checkUpdates.setEnabled (true);
    s->setStatus (state.message, state.message + "\nLast successful check: "
                                     + (state.checkedMs > 0.0 ? support::formatCheckTime (state.checkedMs) : juce::String ("never")));
}

void AboutActions::timerCallback()
{
    const auto& state = getUpdateCheckState();
    if (! waiting || state.inProgress)
        return;
    waiting = false;
    stopTimer();
    checkUpdates.setEnabled (true);
    if (state.message.isNotEmpty())
        setStatus (state.message, status.getTooltip());
    else
        showUpdateResult (state.release, waitingManual);
}

void AboutActions::showUpdateResult (const juce::var& release, bool manual)
{
    const auto& state = getUpdateCheckState();
    const auto summary = support::getUpdateSummary (release);
    setStatus (summary, summary + "\nLast successful check: " + support::formatCheckTime (state.checkedMs));
    if (! manual)
        return;

    auto detail = support::getReleaseDetails (release);
    auto address = support::getDownloadUrl (release);
    // The order of the tests matters: a version that is not newer drops the address, which hides
    // the download button, and adds no remark about a missing installer. That remark is kept for a
    // newer release that cannot be downloaded yet.
    if (support::compareVersions (support::jsonString (release, "version"), support::installedVersion) <= 0)
        address = {};
    else if (support::jsonBool (release, "download_pending") || address.isEmpty())
    {
        detail << "\n\nThe installer has not been published yet.";
        address = {};
    }
    support::ModalPanel::showOver (*this, new UpdateDialog (detail, address));
}

void AboutActions::resized()
{
    // Sizes are designed for a height of 42. At 63 the scale is 1.5, so each button is 186 by 27
    // with a gap of 12, and the pair of 384 is centred.
    const float s = (float) getHeight() / 42.0f;
    look.scale = s;
    const int w = juce::roundToInt (124.0f * s), h = juce::roundToInt (18.0f * s), gap = juce::roundToInt (8.0f * s);
    const int left = (getWidth() - (2 * w + gap)) / 2;
    leaveFeedback.setBounds (left, 0, w, h);
    checkUpdates.setBounds (left + w + gap, 0, w, h);
    const int statusHeight = juce::jmin (getHeight(), juce::roundToInt (14.0f * s));
    status.setBounds (0, getHeight() - statusHeight, getWidth(), statusHeight);
    status.setFont (juce::Font (10.0f * s));
}
} // namespace vorel
