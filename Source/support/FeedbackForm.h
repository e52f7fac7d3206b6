#pragma once

#include "support/SupportLook.h"
#include "support/WebService.h"

#include <juce_audio_processors/juce_audio_processors.h>

// LEAVE FEEDBACK: a topic, a summary, a description, up to three attachments and an optional line of system
// information, sent to the maker's service. What is typed is kept as a draft in the support folder (and the
// contact when "Remember me" is on), so nothing is lost when the form closes, the program quits or the
// delivery fails. Laid over the whole top-level component in JUCE's modal state.
namespace vorel
{
class FeedbackForm : public support::ModalPanel, private juce::Timer
{
public:
    static constexpr juce::int64 maxAttachmentBytes = 5242880;
    static constexpr juce::int64 maxTotalAttachmentBytes = 10485760;
    static constexpr int maxAttachments = 3;

    // Only the processor's wrapper type is read (none: the standalone application).
    explicit FeedbackForm (const juce::AudioProcessor* processor);
    ~FeedbackForm() override;

    // Opens a form over the top-level component that contains `caller`, modal, focused, deleted when dismissed.
    static FeedbackForm* open (juce::Component& caller, const juce::AudioProcessor* processor);

    // SEND: the checks, then the draft is written and the upload starts on the worker pool.
    void send();
    // Writes the contact and, unless the feedback was delivered, the draft. False when the draft could not
    // be written.
    bool saveDraft();
    void updateAttachmentLabel();
    void updateSystemInfoNote();
    juce::String getSystemInfoText() const;
    void setInputsEnabled (bool enabled);
    // The chooser's answer: files not yet listed (compared ignoring case) are appended.
    void addChosenFiles (const juce::Array<juce::File>& chosen);
    // ATTACH FILES: the chooser (through the editor's chooser seam).
    void createAttachmentChooser();

    // The upload (a worker thread): reads the attachments into the body and posts it.
    static support::ApiResponse uploadFeedback (juce::var body, const juce::StringArray& paths);
    // The reply on the message thread. The draft file is deleted when the delivery was confirmed and it still
    // holds what was sent, also when the form is gone by then.
    static void handleSendReply (juce::Component::SafePointer<FeedbackForm> form, const support::ApiResponse& result,
                                 const juce::String& snapshot);
    static juce::String contentTypeFor (const juce::File& file);

    // What the user sees and works with, for the owner and tests.
    juce::ComboBox& topicBox() noexcept { return topic; }
    juce::TextEditor& summaryField() noexcept { return summary; }
    juce::TextEditor& descriptionField() noexcept { return description; }
    juce::TextEditor& nameField() noexcept { return name; }
    juce::TextEditor& emailField() noexcept { return email; }
    juce::ToggleButton& rememberToggle() noexcept { return remember; }
    juce::ToggleButton& systemInfoToggle() noexcept { return includeSystemInfo; }
    juce::TextButton& attachButton() noexcept { return attach; }
    juce::TextButton& clearButton() noexcept { return clear; }
    juce::TextButton& sendButton() noexcept { return sendBtn; }
    juce::TextButton& closeButton() noexcept { return close; }
    juce::String getStatusText() const { return statusLabel.getText(); }
    juce::String getAttachmentText() const { return attachmentLabel.getText(); }
    juce::String getAttachmentTooltip() { return attachmentLabel.getTooltip(); }
    juce::String getSystemInfoNote() const { return systemInfoLabel.getText(); }
    const juce::StringArray& getAttachments() const noexcept { return attachments; }
    bool isSending() const noexcept { return sending; }
    bool wasSent() const noexcept { return sent; }
    // The request body SEND builds (without "attachments").
    juce::var buildRequestBody() const;
    // The first check SEND would refuse with, empty when it would send.
    juce::String validate() const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void markChanged() { changed = true; }
    void restoreFromFiles();
    juce::String topicText() const;

    const juce::AudioProcessor* processor;
    support::Look look;
    juce::ComboBox topic;
    juce::TextEditor summary, description, name, email;
    juce::ToggleButton remember { "Remember me" }, includeSystemInfo { "Include system information" };
    juce::TextButton attach { "ATTACH FILES" }, clear { "CLEAR" }, sendBtn { "SEND" }, close { "CLOSE" };
    juce::Label topicLabel, summaryLabel, descriptionLabel, nameLabel, emailLabel, supportLabel, statusLabel, attachmentLabel,
        limitsLabel, systemInfoLabel;
    juce::StringArray attachments;
    float scale = 1.0f;
    bool changed = false, sending = false, sent = false;
    bool draftSavedAtSend = true; // the draft written by the last SEND reached its file
    juce::Rectangle<int> panelArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedbackForm)
};

namespace support
{
// The maker's support address shown in the form ("supportEmailAddress" in the interface settings).
juce::String getSupportEmailAddress();
// A message that says the draft is saved, as it must read when the draft could not be written.
juce::String withDraftState (const juce::String& message, bool draftSaved);
} // namespace support
} // namespace vorel
