// Every outside framework is bound the same way: the bundle registered under the maker's
// identifier, else the one at a fixed or derived location; its code loaded; each listed entry
// point fetched by name, every one required.
#pragma once

#include "CCFBundle.h"

#include <cstddef>
#include <string>

class UFrameworkBinding {
public:
    struct SEntry {
        const char* name;
        void** slot;
    };

    // The bundle by identifier, else from the folder at `location`, with its code loaded; -50.
    [[nodiscard]] static OSStatus CreateBundle(CCFBundle* bundle, const char* identifier,
                                               const std::string& location);
    // Fills every slot in order; the first missing name fails with -50 and ends the walk.
    [[nodiscard]] static OSStatus BindEntries(const CCFBundle& bundle, const SEntry* entries,
                                              size_t count);
    template <size_t N>
    [[nodiscard]] static OSStatus BindEntries(const CCFBundle& bundle, const SEntry (&entries)[N])
    {
        return BindEntries(bundle, entries, N);
    }
};
