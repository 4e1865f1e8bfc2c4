// An empty first base of the framework's and the ARA side's long-lived classes,
// taking the deriving class as its argument: one place to hang diagnostics on
// a whole family of objects without touching each class.
#pragma once

template <typename T>
class PluginTrace
{
public:
    virtual ~PluginTrace() = default;
};
