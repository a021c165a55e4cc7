/*
 * Resolves functions by name, loading the library at the first request.
 */
#include "core/system/system_library.h"

namespace plimor {

QFunctionPointer SystemLibrary::resolve(const char *name)
{
    const std::lock_guard lock(_mutex);
    if (!_tried) {
        _tried = true;
        _library.setFileName(_fileName);
        _library.setLoadHints(QLibrary::PreventUnloadHint);
        _library.load();
    }
    // Asked first, because QLibrary::resolve would itself retry a failed load.
    return _library.isLoaded() ? _library.resolve(name) : nullptr;
}

} // namespace plimor
