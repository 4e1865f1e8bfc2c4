// The vocabulary of named values that the interface stores in a widget's
// component properties to choose how the look-and-feel draws it, instead of
// subclassing the widget. Every name is an exact, case-sensitive identifier;
// a missing property reads false. The widget painters read them at paint or
// layout time; the interface and the look-and-feel set them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace PluginStyleProperties
{
// Drawing choices, all bool.
inline const juce::Identifier themed { "themed" };
inline const juce::Identifier highlight { "highlight" };
inline const juce::Identifier symbolic { "symbolic" };
inline const juce::Identifier comboBoxLike { "comboBoxLike" };
inline const juce::Identifier subpage { "subpage" };
inline const juce::Identifier subpageBack { "subpageBack" };
inline const juce::Identifier segmented { "segmented" };
inline const juce::Identifier levelerLimiterMode { "levelerLimiterMode" };
inline const juce::Identifier levelerContourMode { "levelerContourMode" };
inline const juce::Identifier levelerCompensationAction { "levelerCompensationAction" };
inline const juce::Identifier levelerLimiterActive { "levelerLimiterActive" };
inline const juce::Identifier levelerCompensationActionActive { "levelerCompensationActionActive" };
inline const juce::Identifier noshadow { "noshadow" };
inline const juce::Identifier flat { "flat" };
inline const juce::Identifier accent { "accent" };
inline const juce::Identifier muted { "muted" };
inline const juce::Identifier wordWrap { "wordWrap" };
inline const juce::Identifier multiline { "multiline" };
inline const juce::Identifier middleTruncate { "middleTruncate" };
inline const juce::Identifier minRelative { "minRelative" };
inline const juce::Identifier textboxOnly { "textboxOnly" };
inline const juce::Identifier condensed { "condensed" };
inline const juce::Identifier groupDivider { "groupDivider" };
inline const juce::Identifier hideDocumentWindowTitle { "hideDocumentWindowTitle" };

// The slot a component's look-and-feel came from and that look-and-feel's
// refresh count when it was given (ints).
inline const juce::Identifier lookAndFeelKey { "lookAndFeelKey" };
inline const juce::Identifier lookAndFeelChangeCounter { "lookAndFeelChangeCounter" };

// The property as a bool; defaultValue when the component does not carry it.
bool get (const juce::Component& component, const juce::Identifier& name, bool defaultValue = false);

// A leveler mode text counts as off when, trimmed and lower-cased, it is empty
// or one of "off", "byp", "bypass", "out", "disabled", "none".
bool isLevelerModeTextOn (const juce::String& text);

// True when one of the three leveler mode properties is set.
bool isLevelerButton (const juce::Button& button);

// The on-state a button is drawn with: its toggle state; for a leveler button
// that cannot toggle its text decides, and the limiter mode's and compensation
// action's "...Active" property, when present, overrides either.
bool getOnState (const juce::Button& button);
} // namespace PluginStyleProperties
