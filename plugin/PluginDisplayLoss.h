// Keeps a host running when the X server that the plug-in's message thread
// connected to goes away while no editor is open (see PluginDisplayLoss.cpp).
#pragma once

namespace PluginDisplayLoss
{
// Called for every instance a host creates, on the host's thread: the
// handlers follow the framework's current connection.
void keepHostThroughDisplayLoss();
} // namespace PluginDisplayLoss
