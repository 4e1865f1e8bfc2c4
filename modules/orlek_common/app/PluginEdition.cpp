#include "app/PluginEdition.h"

#include <atomic>

namespace
{
// Read from any thread (audio thread included), written once at start-up.
std::atomic<int> currentEdition { PluginEdition::application };
} // namespace

void PluginEdition::set (Kind kind) noexcept
{
    currentEdition.store (kind, std::memory_order_release);
}

PluginEdition::Kind PluginEdition::get() noexcept
{
    return static_cast<Kind> (currentEdition.load (std::memory_order_acquire));
}
