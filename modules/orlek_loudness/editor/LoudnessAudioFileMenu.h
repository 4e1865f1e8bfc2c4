// The audio file's menu of the application's interface, opened by the file
// button at the left of the visualisation header: "Open file ...", "Play",
// "Stop", "Analyze all", "Optimize", "Export ...", "Close file" and "Reset
// meters", each enabled only while the file's state allows it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LoudnessGuiStandard;

// The menu as the file's state stands now; its items act through their actions.
juce::PopupMenu buildAudioFileMenu (LoudnessGuiStandard& standard);
