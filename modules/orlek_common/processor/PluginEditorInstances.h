// A processor's registry of its live editors: the processor never owns an
// editor, but posts refresh commands to every live one and, in capture mode,
// finds the first one from the audio thread. An editor adds itself when the
// processor creates it and removes itself when it is destroyed.
#pragma once

#include <mutex>
#include <set>

template <typename Editor>
class PluginEditorInstances
{
public:
    void add (Editor* editor)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        editors.insert (editor);
    }

    // Removes the editor; true when another one is still live (read under the same lock).
    bool remove (Editor* editor)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        editors.erase (editor);
        return ! editors.empty();
    }

    // Calls op on every live editor in pointer order, under the registry mutex.
    template <typename Op>
    void forEach (Op&& op)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (Editor* editor : editors)
            op (*editor);
    }

    // The live editor with the lowest address, or null.
    Editor* first()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return editors.empty() ? nullptr : *editors.begin();
    }

    int size()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return static_cast<int> (editors.size());
    }

private:
    std::mutex mutex;
    std::set<Editor*> editors;
};
