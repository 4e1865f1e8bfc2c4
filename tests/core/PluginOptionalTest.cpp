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
} // namespace

TEST (PluginOptional, EnabledMemberIsCopiedWithItsOwner)
{
    History original;
    original.dynamics.gains = { 1.0f, 2.0f };
    const History copy = original;
    EXPECT_EQ (copy.dynamics.get().gains, original.dynamics.gains);
    EXPECT_TRUE (decltype (original.dynamics)::isEnabled);
}

TEST (PluginOptional, FeatureReachesItsHostAndSwitchedOffFeaturesCostNothing)
{
    Host host;
    EXPECT_EQ (host.doubledValue(), 42);
    EXPECT_TRUE ((PluginOptionalBase<Doubler, true>::isEnabled));
    EXPECT_FALSE ((PluginOptionalBase<Unused, false>::isEnabled));

    EXPECT_EQ (sizeof (HostWithoutFeatures), sizeof (Bare));
    EXPECT_EQ (sizeof (PluginOptional<Dynamics, false>), 1u);
}
} // namespace plugin_optional_test
