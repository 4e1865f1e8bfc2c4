#include "core/PluginOptional.h"

#include <gtest/gtest.h>

#include <vector>

namespace plugin_optional_test
{
namespace
{
struct Dynamics
{
    std::vector<float> gains;
};

struct History
{
    int length = 0;
    PluginOptional<Dynamics, true> dynamics;
};

struct Bare
{
    int value = 0;
};

class Host;

// A feature that reaches its host's members without storing a pointer.
class Doubler : public PluginOptionalFeature<Host, Doubler>
{
public:
    int doubledValue() const;
    int calls = 0;
};

class Unused : public PluginOptionalFeature<Host, Unused>
{
public:
    double state[16] {};
};

class Host : public PluginOptionalBase<Doubler, true>, public PluginOptionalBase<Unused, false>
{
public:
    int value = 21;
};

int Doubler::doubledValue() const
{
    return host().value * 2;
}

class HostWithoutFeatures : public PluginOptionalBase<Unused, false>
{
public:
    int value = 0;
};

// Whether a member or feature is built in, and what a switched-off one costs,
// are settled when the program is compiled.
static_assert (PluginOptional<Dynamics, true>::isEnabled);
static_assert (PluginOptionalBase<Doubler, true>::isEnabled);
static_assert (! PluginOptionalBase<Unused, false>::isEnabled);
static_assert (sizeof (HostWithoutFeatures) == sizeof (Bare));
static_assert (sizeof (PluginOptional<Dynamics, false>) == 1);
} // namespace

TEST (PluginOptional, EnabledMemberIsCopiedWithItsOwner)
{
    History original;
    original.dynamics.gains = { 1.0f, 2.0f };
    const History copy = original;
    EXPECT_EQ (copy.dynamics.get().gains, original.dynamics.gains);
}

TEST (PluginOptional, FeatureReachesItsHost)
{
    Host host;
    EXPECT_EQ (host.doubledValue(), 42);
}
} // namespace plugin_optional_test
