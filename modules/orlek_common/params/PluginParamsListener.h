// The interface of everything that reacts to parameter changes of a PluginParams
// store: the engine, the processor, the interface pages and the preset manager.
// Every operation is empty by default, so a listener overrides only what it needs.
#pragma once

class PluginParamsListener
{
public:
    virtual ~PluginParamsListener() = default;

    // silent is the setter's flag, passed through unchanged.
    virtual void floatChanged (int /*index*/, float /*oldValue*/, float /*newValue*/, bool /*silent*/) {}
    virtual void intChanged (int /*index*/, int /*oldValue*/, int /*newValue*/, bool /*silent*/) {}
    virtual void boolChanged (int /*index*/, bool /*oldValue*/, bool /*newValue*/, bool /*silent*/) {}
    virtual void presetLoaded() {}
};
