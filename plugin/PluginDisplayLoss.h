// Keeps a host running when the X server that the plug-in's message thread
// connected to goes away while no editor is open (see PluginDisplayLoss.cpp).
#pragma once

namespace PluginDisplayLoss
{
// Called for every instance a host creates; the first call per connection
// installs the handler, later ones return at once.
void keepHostThroughDisplayLoss();
} // namespace PluginDisplayLoss
