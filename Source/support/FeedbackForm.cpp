/*
 * Collects a support message with contact details and up to three attachments, keeps it on disk as
 * a draft, and posts it as JSON from a worker thread. The constructor restores both support files,
 * edits are autosaved by a one-second timer, and send() validates, saves, builds the body from the
 * controls and hands it to a job. The reply comes back on the message thread in handleSendReply.
 * The flags changed, sending and sent decide when the draft may be written, and a text snapshot of
 * the draft file decides whether delivery may delete it.
 */
#include "support/FeedbackForm.h"

#include "editor/EditorServices.h"
#include "settings/UiSettings.h"
#include "support/SupportFiles.h"
#include "support/Workers.h"

namespace vorel
{
namespace support
{
// The stored setting replaces the built-in address only if it contains an '@', so an empty or
// mistyped value falls back to the default.
juce::String getSupportEmailAddress()
{
    const auto stored = settings::getUiValue ("supportEmailAddress").trim();
    return stored.containsChar ('@') ? stored : juce::String ("support@talversound.com");
}

// Corrects an upload message for the case where the disk write failed. The match is on the exact
// phrase: "Could not read attachment. Your draft is saved." becomes "Could not read attachment.
// Your draft could not be saved.", and a message without the phrase passes unchanged. Rewording
// the messages that use it means changing it here too.
juce::String withDraftState (const juce::String& message, bool draftSaved)
{
    if (draftSaved)
        return message;
    return message.replace ("Your draft is saved", "Your draft could not be saved");
}
} // namespace support

namespace
{
// Entry i has combo box id i + 1, and that id is what the draft file stores. Reordering the
// entries would change the topic of drafts already saved, and topicCount has to match the number
// of entries.
constexpr const char* topics[] = { "Bug", "Feature Request", "General Feedback" };
constexpr int topicCount = 3;

// Integer division of scaled design sizes: rounded down.
int F (float x) { return (int) std::floor (x); }

// A folder fails this test as well, since existsAsFile() accepts regular files only.
bool isUsableAttachment (const juce::File& f)
{
    return f.getFullPathName().isNotEmpty() && f.existsAsFile();
}

// Shortens the raw CPU identifier to a readable name: "GenuineIntel" gives "Intel" and
// "AuthenticAMD" gives "AMD". Other identifiers are passed on trimmed, and a blank one becomes
// "Unknown".
juce::String cpuVendorName()
{
    const auto vendor = juce::SystemStats::getCpuVendor();
    if (vendor.containsIgnoreCase ("intel"))
        return "Intel";
    if (vendor.containsIgnoreCase ("amd"))
        return "AMD";
    return vendor.trim().isNotEmpty() ? vendor.trim() : juce::String ("Unknown");
}

void setUpLabel (juce::Label& label, const juce::String& text, juce::Justification j = juce::Justification::centredLeft)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (j);
    label.setInterceptsMouseClicks (false, false);
    label.setBorderSize ({});
}
} // namespace

// p may be null, in which case getSystemInfoText() reports the wrapper as "Standalone". It is read
// again whenever the system information note is refreshed or a message is built.
FeedbackForm::FeedbackForm (const juce::AudioProcessor* p) : processor (p)
{
    setLookAndFeel (&look);
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);

    for (int i = 0; i < topicCount; ++i)
        topic.addItem (topics[i], i + 1);
    topic.setSelectedId (1, juce::dontSendNotification);

    summary.setInputRestrictions (160);
    description.setMultiLine (true, true);
    description.setReturnKeyStartsNewLine (true);
    description.setInputRestrictions (4300);
    name.setInputRestrictions (120);
    email.setInputRestrictions (254);
    // This choice is not part of the draft, so it starts switched on in every new form, and its
    // click handler refreshes only the note.
    includeSystemInfo.setToggleState (true, juce::dontSendNotification);

    setUpLabel (topicLabel, "TOPIC");
    setUpLabel (summaryLabel, "SUMMARY");
    setUpLabel (descriptionLabel, "DESCRIPTION");
    setUpLabel (nameLabel, "NAME");
    setUpLabel (emailLabel, "EMAIL");
    setUpLabel (supportLabel, "Sent to " + support::getSupportEmailAddress(), juce::Justification::centredRight);
    setUpLabel (statusLabel, {});
    setUpLabel (attachmentLabel, "No attachments");
    setUpLabel (limitsLabel, "Up to 3 files - 5 MB per file, 10 MB total");
    setUpLabel (systemInfoLabel, {});

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &topic, &summary, &description, &name, &email, &remember, &includeSystemInfo, &attach, &clear, &sendBtn, &close,
             &topicLabel, &summaryLabel, &descriptionLabel, &nameLabel, &emailLabel, &supportLabel, &statusLabel, &attachmentLabel,
             &limitsLabel, &systemInfoLabel })
        addAndMakeVisible (c);

    // Runs before the change handlers are attached, so filling in the saved text does not count as
    // an edit by the user.
    restoreFromFiles();

    for (auto* field : { &summary, &description, &name, &email })
        field->onTextChange = [this] { markChanged(); };
    remember.onClick = [this] { markChanged(); };
    topic.onChange = [this] { markChanged(); };
    includeSystemInfo.onClick = [this] { updateSystemInfoNote(); };
    attach.onClick = [this] { createAttachmentChooser(); };
    clear.onClick = [this] {
        attachments.clear();
        updateAttachmentLabel();
        markChanged();
    };
    sendBtn.onClick = [this] { send(); };
    close.onClick = [this] { dismiss(); };

    updateAttachmentLabel();
    updateSystemInfoNote();
    startTimer (1000);
}

// Saves whatever the fields hold, even if the last edit is younger than the timer's one-second
// period. The look and feel is detached last, because a component must not keep a pointer to one
// that is about to be destroyed.
FeedbackForm::~FeedbackForm()
{
    stopTimer();
    saveDraft();
    setLookAndFeel (nullptr);
}

FeedbackForm* FeedbackForm::open (juce::Component& caller, const juce::AudioProcessor* processor)
{
    return showOver (caller, new FeedbackForm (processor));
}

void FeedbackForm::restoreFromFiles()
{
    const auto contact = support::readJsonFile (support::feedbackContactFile);
    remember.setToggleState (support::jsonBool (contact, "remember"), juce::dontSendNotification);
    // The name and email are restored only if the user asked for them to be remembered; otherwise
    // both fields stay empty.
    if (remember.getToggleState())
    {
        name.setText (support::jsonString (contact, "name"), false);
        email.setText (support::jsonString (contact, "email"), false);
    }

    const auto draft = support::readJsonFile (support::feedbackDraftFile);
    summary.setText (support::jsonString (draft, "summary"), false);
    description.setText (support::jsonString (draft, "description"), false);
    // The stored id is clamped to the valid range, so 0 selects the first topic and 9 the third.
    // Without this, a damaged draft could leave the list with nothing selected.
    topic.setSelectedId ((int) juce::jlimit<juce::int64> (1, topicCount, support::jsonInteger (draft, "topic")), juce::dontSendNotification);
    if (draft.getDynamicObject() != nullptr)
        if (const auto* list = draft["attachments"].getArray())
            for (const auto& entry : *list)
            {
                // A draft may list more files than the limit, because addChosenFiles() does not
                // cap the list; the surplus is dropped here.
                if (attachments.size() >= maxAttachments)
                    break;
                if (! entry.isString())
                    continue;
                const auto path = entry.toString();
                // The absolute path test comes first because juce::File expects a full path.
                // Attachments that have been moved or deleted since the draft was saved are left
                // out without a message.
                if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
                    attachments.add (path);
            }
}

//==============================================================================
void FeedbackForm::timerCallback()
{
    // No autosave while an upload runs: it would alter the draft file that handleSendReply()
    // compares with its snapshot. The changed flag stays set meanwhile, so the edit is written on
    // the first tick after a failed send.
    if (changed && ! sending)
    {
        saveDraft();
        changed = false;
    }
}

// Writes the contact file and, until the message has been delivered, the draft. The result speaks
// for the draft only: a failed contact write is not reported, and after delivery it returns true
// without writing a draft.
bool FeedbackForm::saveDraft()
{
    auto* contact = new juce::DynamicObject();
    contact->setProperty ("remember", remember.getToggleState());
    // With the option off, the object carries nothing but the flag, so the name and email are not
    // written out. The juce::var made from it below takes over the reference-counted object.
    if (remember.getToggleState())
    {
        contact->setProperty ("name", name.getText());
        contact->setProperty ("email", email.getText());
    }
    support::writeJsonFile (support::feedbackContactFile, juce::var (contact));
    bool draftWritten = true;
    // After delivery the fields still show the sent text; writing them again, for example from the
    // destructor, would bring back the draft that handleSendReply() deleted.
    if (! sent)
    {
        auto* draft = new juce::DynamicObject();
        draft->setProperty ("summary", summary.getText());
        draft->setProperty ("description", description.getText());
        draft->setProperty ("topic", topic.getSelectedId());
        juce::Array<juce::var> list;
        for (const auto& path : attachments)
            list.add (path);
        draft->setProperty ("attachments", list);
        draftWritten = support::writeJsonFile (support::feedbackDraftFile, juce::var (draft));
    }
    return draftWritten;
}

//==============================================================================
void FeedbackForm::createAttachmentChooser()
{
    ui::FileChoosers::Request request;
    request.title = "Attach screenshots or text logs";
    request.patterns = "*.png;*.jpg;*.jpeg;*.webp;*.gif;*.pdf;*.txt";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::canSelectMultipleItems;
    // The choice arrives through a callback, by which time the form may be closed; the safe
    // pointer then reads as null and the files are ignored.
    juce::Component::SafePointer<FeedbackForm> safe (this);
    ui::editorServices().files->choose (request, [safe] (const juce::Array<juce::File>& chosen) {
        if (safe != nullptr)
            safe->addChosenFiles (chosen);
    });
}

// Adds to the current list instead of replacing it. Paths are compared without regard to case, so
// "A.png" and "a.png" in one folder count as the same file. Nothing is capped here: with five
// files chosen, validate() refuses the send until the list is cleared.
void FeedbackForm::addChosenFiles (const juce::Array<juce::File>& chosen)
{
    for (const auto& file : chosen)
    {
        const auto path = file.getFullPathName();
        if (path.isNotEmpty() && ! attachments.contains (path, true))
            attachments.add (path);
    }
    updateAttachmentLabel();
    markChanged();
}

void FeedbackForm::updateAttachmentLabel()
{
    juce::StringArray names;
    for (const auto& path : attachments)
        names.add (juce::File (path).getFileName());
    attachmentLabel.setText (names.isEmpty() ? juce::String ("No attachments") : names.joinIntoString (", "), juce::dontSendNotification);
    attachmentLabel.setTooltip ("Up to 3 files, 5 MB per file, 10 MB total. PNG, JPG, WEBP, GIF, PDF or TXT.\n" + names.joinIntoString ("\n"));
}

juce::String FeedbackForm::getSystemInfoText() const
{
    const auto wrapper = processor != nullptr ? juce::AudioProcessor::getWrapperTypeDescription (processor->wrapperType)
                                              : juce::String ("Standalone");
    return juce::String ("Vorel ") + support::installedVersion + " / " + wrapper + " / Standalone / "
           + juce::SystemStats::getOperatingSystemName() + " / " + cpuVendorName();
}

// Shows the same text that buildRequestBody() appends to the message, so the user can read it
// before sending.
void FeedbackForm::updateSystemInfoNote()
{
    systemInfoLabel.setText (includeSystemInfo.getToggleState() ? getSystemInfoText() : juce::String ("System information will not be included."),
                             juce::dontSendNotification);
}

// The close button is not in this list, so the form can be dismissed during an upload.
void FeedbackForm::setInputsEnabled (bool enabled)
{
    for (juce::Component* c : std::initializer_list<juce::Component*> { &topic, &summary, &description, &remember, &includeSystemInfo,
                                                                         &attach, &clear, &sendBtn })
        c->setEnabled (enabled);
}

//==============================================================================
juce::String FeedbackForm::topicText() const
{
    // getSelectedId() is 0 when nothing is selected; clamping turns that into 1 and keeps the
    // index within the array.
    const int id = juce::jlimit (1, topicCount, topic.getSelectedId());
    return topics[id - 1];
}

// Returns the first problem found as text for the status line, or an empty string when the form
// may be sent. The name is optional and is not checked.
juce::String FeedbackForm::validate() const
{
    const auto address = email.getText().trim();
    const auto domain = address.fromLastOccurrenceOf ("@", false, false);
    if (! address.containsChar ('@') || domain.indexOfChar (1, '.') < 0)
        return "Enter a valid email.";
    if (summary.getText().trim().isEmpty() || description.getText().trim().length() < 10)
        return "Add a summary and description (10+ characters).";
    if (attachments.size() > maxAttachments)
        return "Maximum 3 attachments. Clear and select again.";
    juce::int64 total = 0;
    for (const auto& path : attachments)
    {
        const juce::File file (path);
        // A missing file counts as size 0 and so gets the same refusal as an empty one.
        const auto size = isUsableAttachment (file) ? file.getSize() : 0;
        if (size < 1 || size > maxAttachmentBytes)
            return "Each attachment must be 1 byte to 5 MB.";
        total += size;
    }
    // Files can pass one by one and still fail together: three of 4 MB each are within the single
    // limit but add up to 12 MB.
    if (total > maxTotalAttachmentBytes)
        return "Attachments exceed 10 MB.";
    return {};
}

// Reads the controls, so it has to run on the message thread before the job starts. Attachments
// are not included; uploadFeedback() adds them on the worker.
juce::var FeedbackForm::buildRequestBody() const
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("email", email.getText().trim());
    body->setProperty ("name", name.getText().trim());
    body->setProperty ("product_id", "vorel");
    body->setProperty ("source", "vorel-app");
    body->setProperty ("plugin_version", support::installedVersion);
    body->setProperty ("locale", "en");
    // Topic and summary share the first line, as in "[Bug] Crash on load", followed by a blank
    // line and the description.
    auto message = "[" + topicText() + "] " + summary.getText().trim() + "\n\n" + description.getText().trim();
    if (includeSystemInfo.getToggleState())
        message << "\n\nSystem: " << getSystemInfoText();
    body->setProperty ("message", message);
    if (includeSystemInfo.getToggleState())
    {
        body->setProperty ("daw", "Standalone");
        body->setProperty ("operating_system", juce::SystemStats::getOperatingSystemName());
    }
    return juce::var (body);
}

// The order matters: validate, save the draft, take the snapshot of the file just written, then
// lock the inputs. A second press during an upload or after delivery does nothing.
void FeedbackForm::send()
{
    if (sending || sent)
        return;
    if (const auto refusal = validate(); refusal.isNotEmpty())
    {
        statusLabel.setText (refusal, juce::dontSendNotification);
        return;
    }
    draftSavedAtSend = saveDraft();
    changed = false;
    const auto body = buildRequestBody();
    const auto draftFile = support::getSupportFile (support::feedbackDraftFile);
    const auto snapshot = draftFile.existsAsFile() ? draftFile.loadFileAsString() : juce::String();

    sending = true;
    setInputsEnabled (false);
    statusLabel.setText ("Sending...", juce::dontSendNotification);

    // The job captures copies and a safe pointer, not the form itself, so closing the form does
    // not disturb the upload. The pointer is only passed through the worker and is read back on
    // the message thread.
    juce::Component::SafePointer<FeedbackForm> safe (this);
    const auto paths = attachments;
    support::Workers::getInstance().addJob ([safe, body, paths, snapshot] {
        const auto result = uploadFeedback (body, paths);
        juce::MessageManager::callAsync ([safe, result, snapshot] { handleSendReply (safe, result, snapshot); });
    });
}

// Goes by the extension alone, ignoring case. The .txt files offered by the chooser, and anything
// unrecognised, are labelled as plain text.
juce::String FeedbackForm::contentTypeFor (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".png")
        return "image/png";
    if (extension == ".jpg" || extension == ".jpeg")
        return "image/jpeg";
    if (extension == ".webp")
        return "image/webp";
    if (extension == ".gif")
        return "image/gif";
    if (extension == ".pdf")
        return "application/pdf";
    return "text/plain";
}

// Runs on the worker thread and touches no controls. Reading stops at the first attachment that
// fails, and then nothing is posted.
support::ApiResponse FeedbackForm::uploadFeedback (juce::var body, const juce::StringArray& paths)
{
    juce::Array<juce::var> list;
    for (const auto& path : paths)
    {
        const juce::File file (path);
        juce::MemoryBlock bytes;
        const auto size = file.getSize();
        // The files are checked again because they may have changed since validate() ran.
        // Comparing the loaded byte count with the earlier size catches a file that grew or shrank
        // while being read.
        if (size > maxAttachmentBytes || ! file.existsAsFile() || ! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() != size)
        {
            support::ApiResponse failed;
            failed.message = "Could not read attachment. Your draft is saved.";
            return failed;
        }
        auto* attachment = new juce::DynamicObject();
        // Only the name travels: the user's folders stay on the user's machine.
        attachment->setProperty ("filename", file.getFileName());
        attachment->setProperty ("content_type", contentTypeFor (file));
        attachment->setProperty ("size", (juce::int64) bytes.getSize());
        attachment->setProperty ("content_base64", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
        list.add (juce::var (attachment));
    }
    // The body was built for this job alone; a copy keeps the caller's untouched.
    juce::var request (body.getDynamicObject() != nullptr ? body.getDynamicObject()->clone().get() : new juce::DynamicObject());
    request.getDynamicObject()->setProperty ("attachments", list);
    return support::requestJson (support::supportRequestsPath, request);
}

void FeedbackForm::handleSendReply (juce::Component::SafePointer<FeedbackForm> form, const support::ApiResponse& result,
                                    const juce::String& snapshot)
{
    // A successful request is not enough: the reply must also say that the email was sent.
    // Otherwise the draft is kept and the user can try again.
    const bool delivered = result.ok && support::jsonString (result.json, "email_status") == "sent";
    if (delivered)
    {
        const auto draftFile = support::getSupportFile (support::feedbackDraftFile);
        // Done before the form is looked up, so a delivered draft is removed even if the form has
        // been closed. If the file no longer matches the snapshot, it holds newer text and is
        // kept.
        if (draftFile.existsAsFile() && draftFile.loadFileAsString() == snapshot)
            draftFile.deleteFile();
    }
    auto* f = form.getComponent();
    if (f == nullptr)
        return;
    f->sending = false;
    if (delivered)
    {
        // The inputs stay disabled from here on, and send() refuses to run again, so one form
        // delivers one message at most.
        f->sent = true;
        f->statusLabel.setText ("Feedback sent. Thank you!", juce::dontSendNotification);
        f->close.setButtonText ("DONE");
        return;
    }
    f->setInputsEnabled (true);
    const auto message = result.message.isNotEmpty() ? result.message : juce::String ("Delivery was not confirmed. Your draft is saved.");
    f->statusLabel.setText (support::withDraftState (message, f->draftSavedAtSend), juce::dontSendNotification);
}

//==============================================================================
void FeedbackForm::paint (juce::Graphics& g)
{
    support::paintSupportPanel (g, getLocalBounds(), panelArea, scale, "LEAVE FEEDBACK", F (32.0f * scale));
}

void FeedbackForm::resized()
{
    // Sizes are written for a form 700 wide and scaled by width alone. At 1050 the scale is 1.5,
    // so a 23 high row becomes 34 (34.5 rounded down).
    const float s = (float) getWidth() / 700.0f;
    scale = s;
    look.scale = s;
    auto n = [s] (float v) { return F (v * s); };
    auto take = [] (juce::Rectangle<int>& area, int h) { return area.removeFromTop (juce::jmin (h, area.getHeight())); };

    panelArea = getLocalBounds().withTrimmedLeft (n (32)).withTrimmedRight (n (32)).withTrimmedTop (n (15)).withTrimmedBottom (n (15));
    auto content = panelArea.withTrimmedLeft (n (16)).withTrimmedRight (n (16)).withTrimmedTop (n (10)).withTrimmedBottom (n (10));
    take (content, n (27));

    auto row = take (content, n (23));
    topicLabel.setBounds (row.removeFromLeft (n (65)));
    topic.setBounds (row.removeFromLeft (n (190)));
    row.removeFromLeft (n (14));
    supportLabel.setBounds (row);

    take (content, n (5));
    summaryLabel.setBounds (take (content, n (14)));
    summary.setBounds (take (content, n (23)));
    take (content, n (4));
    descriptionLabel.setBounds (take (content, n (14)));

    // The lower block is cut off first and the description gets what remains, so extra height goes
    // to the description. At scale 1 the block's rows use 105 and the buttons 25, leaving 9 of the
    // 139 as a gap above the buttons.
    auto block = content.removeFromBottom (juce::jmin (n (139), content.getHeight()));
    description.setBounds (content.reduced (0, juce::jmin (n (2), content.getHeight() / 2)));

    auto attachRow = take (block, n (23));
    attach.setBounds (attachRow.removeFromLeft (n (105)));
    attachRow.removeFromLeft (n (5));
    // At scale 1 the row is 604 wide: 105 for the attach button, 5 of gap and 365 for the file
    // names leave 129, in which the 70 wide clear button is centred.
    const auto attachmentArea = attachRow.removeFromRight (juce::jmin (n (365), attachRow.getWidth()));
    attachmentLabel.setBounds (attachmentArea);
    clear.setBounds (attachRow.withSizeKeepingCentre (juce::jmin (attachRow.getWidth(), n (70)), attachRow.getHeight()));
    limitsLabel.setBounds (take (block, n (12)));
    auto labels = take (block, n (14));
    nameLabel.setBounds (labels.removeFromLeft (labels.getWidth() / 2));
    emailLabel.setBounds (labels);
    auto fields = take (block, n (23));
    const int half = fields.getWidth() / 2;
    name.setBounds (fields.withWidth (juce::jmax (0, half - n (6))));
    email.setBounds (fields.withTrimmedLeft (half));
    auto toggles = take (block, n (20));
    remember.setBounds (toggles.removeFromLeft (n (160)));
    includeSystemInfo.setBounds (toggles);
    systemInfoLabel.setBounds (take (block, n (13)));
    auto buttons = block.removeFromBottom (juce::jmin (n (25), block.getHeight()));
    sendBtn.setBounds (buttons.removeFromRight (n (88)));
    buttons.removeFromRight (n (8));
    close.setBounds (buttons.removeFromRight (n (88)));
    statusLabel.setBounds (buttons);

    for (auto* field : { &summary, &description, &name, &email })
    {
        field->setFont (juce::Font (11.0f * s));
        // setFont() affects only text entered later, so text already in the field has to be
        // resized separately.
        field->applyFontToAllText (juce::Font (11.0f * s));
        field->setIndents (n (5), n (3));
    }
    for (auto* label : { &topicLabel, &summaryLabel, &descriptionLabel, &nameLabel, &emailLabel, &supportLabel, &statusLabel,
                         &attachmentLabel, &limitsLabel, &systemInfoLabel })
        label->setFont (juce::Font (10.0f * s));
}
} // namespace vorel
