#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// File-name patterns as rows of items: the fixed token palette, the split of a pattern text into tokens,
// separators and custom text, and the "NAMING_LAYOUT" record that keeps the exact item boundaries of a
// pattern through storage. The token naming editor edits a std::vector<NamingItem>; the exporter only
// ever sees the joined pattern text (ExportNaming expands it).
namespace vorel::exporting
{
// One item of a pattern: a token with its braces ("{rr:02}"), a separator ("_" or "-"), or custom text.
struct NamingItem
{
    juce::String text;   // what the item adds to the pattern
    juce::String label;  // the caption of its chip
    bool isToken = false;

    bool operator== (const NamingItem&) const = default;
};

// The naming modes: which of the four export templates a pattern is.
enum NamingMode
{
    rawFilesMode = 1,
    mixFilesMode = 2,
    dkiNameMode = 3,
    dkmNameMode = 4
};

// The 15 palette items in palette order (13 tokens, then "_" labelled "UNDERSCORE" and "-" labelled "HYPHEN").
std::vector<NamingItem> makeTokenPalette();
// Whether a naming mode offers a palette item: the package modes (DKI, DKM) only offer {instrument}, {mix}
// and the separators; the audio modes offer all of them.
bool isOfferedInMode (const NamingItem& paletteItem, int mode);

// The default pattern of a mode: the matching template of default export options.
juce::String defaultNamingPattern (int mode);

// Splits a pattern: any braced run is a token, everything else is literal text.
std::vector<NamingItem> parseNamingPattern (const juce::String& pattern);
// Appends literal text as items: each "_" and "-" a separator of its own, the runs between them custom text.
void appendLiteralText (std::vector<NamingItem>& items, const juce::String& literal);
// The chip label of a token: the palette's, else the name upper-cased with "_" as spaces ("{foo_bar}" is "FOO BAR").
juce::String labelForToken (const juce::String& token);
// "velocity_layer" for {velocity} and {velocity:02}, "round_robin" for {rr} and {rr:02}, else the item's text.
juce::String namingGroupKey (const NamingItem& item);
// The index of the item in `items` that is the other member of `item`'s group, or -1.
int findGroupSibling (const std::vector<NamingItem>& items, const NamingItem& item);
// The item as it shows once part of a pattern: a separator's label becomes its own text.
NamingItem withLiteralLabel (NamingItem item);

// The concatenation of the items' texts.
juce::String joinNamingItems (const std::vector<NamingItem>& items);
// The single-line "NAMING_LAYOUT" text of the items (with the XML declaration).
juce::String createNamingLayoutXml (const std::vector<NamingItem>& items);
// The items of a layout when it is valid and its items join to the pattern exactly, else the pattern's split.
std::vector<NamingItem> parseNamingLayout (const juce::String& layout, const juce::String& pattern);

// Custom text as it enters a pattern: trimmed, "{" and "}" turned into "[" and "]" so that it never forms
// a token. Empty when nothing is left.
juce::String cleanCustomNamingText (const juce::String& text);
// The uniqueness rule: in the audio modes a pattern (the mode's default when empty) may give two files the
// same name unless it holds "{index", or "{velocity" or "{midi_velocity}" together with "{rr". Package modes
// are never unsafe.
bool isNamingPatternUnsafe (const juce::String& pattern, int mode);
} // namespace vorel::exporting
