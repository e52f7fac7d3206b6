#pragma once

#include "support/SupportLook.h"
#include "support/WebService.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The About panel's action strip ("Leave Feedback", "Check for Updates" and a status line), the update check
// with its one-day cache, and the dialog that shows a check's result.
namespace vorel
{
// One record for the whole process, shared by every strip.
struct UpdateCheckState
{
    bool inProgress = false;
    double checkedMs = 0.0;  // the last successful check, ms since 1970 UTC; 0 = none known
    juce::var release;       // the release of that check (or of the cache)
    juce::String message;    // the failure text of the last check; empty after a success
};
UpdateCheckState& getUpdateCheckState();

namespace support
{
inline constexpr double updateCacheLifetimeMs = 86400000.0;
inline constexpr const char* updateFailureText = "Unable to check for updates. Try again.";

juce::String getUpdateSummary (const juce::var& release);
juce::String getReleaseDetails (const juce::var& release);
// The maker's downloads page, which DOWNLOAD UPDATE opens.
juce::String getDownloadsPageAddress();
// The support page the About panel's link opens.
juce::String getSupportPageAddress();
// "16 Dec 2026 3:45:12pm" in local time.
juce::String formatCheckTime (double msSince1970);
// The remembered check is recent enough that an automatic check asks nobody: less than a day old and not
// in the future (a clock that was set back must not stop the checks).
bool isRecentCheck (double checkedMs, double nowMs);
// Milliseconds since 1970 UTC.
double wallClockMs();
} // namespace support

class UpdateDialog : public support::ModalPanel
{
public:
    UpdateDialog (const juce::String& detail, const juce::String& downloadAddress);
    ~UpdateDialog() override;

    juce::TextEditor& detailField() noexcept { return text; }
    juce::TextButton& downloadButton() noexcept { return download; }
    juce::TextButton& closeButton() noexcept { return close; }
    const juce::String& getDownloadAddress() const noexcept { return address; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    support::Look look;
    juce::TextEditor text;
    juce::TextButton download { "DOWNLOAD UPDATE" }, close { "CLOSE" };
    juce::String address;
    juce::Rectangle<int> panelArea;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateDialog)
};

class AboutActions : public juce::Component, private juce::Timer
{
public:
    explicit AboutActions (const juce::AudioProcessor* processor);
    ~AboutActions() override;

    void checkForUpdates (bool manual);
    void showUpdateResult (const juce::var& release, bool manual);
    // The reply of a check, on the message thread; the shared state and the cache change also when the strip
    // that asked is gone.
    static void handleUpdateReply (juce::Component::SafePointer<AboutActions> strip, const support::ApiResponse& result, bool manual);

    juce::TextButton& feedbackButton() noexcept { return leaveFeedback; }
    juce::TextButton& updatesButton() noexcept { return checkUpdates; }
    juce::String getStatusText() const { return status.getText(); }
    juce::String getStatusTooltip() { return status.getTooltip(); }
    bool isWaiting() const noexcept { return waiting; }

    void visibilityChanged() override;
    void resized() override;
    // Polls a check that another strip started.
    void timerCallback() override;

private:
    static void fetchLatestRelease (juce::Component::SafePointer<AboutActions> strip, bool manual);
    void setStatus (const juce::String& text, const juce::String& tooltip);

    const juce::AudioProcessor* processor;
    support::Look look;
    juce::TextButton leaveFeedback { "Leave Feedback" }, checkUpdates { "Check for Updates" };
    juce::Label status;
    bool waiting = false, waitingManual = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutActions)
};
} // namespace vorel
