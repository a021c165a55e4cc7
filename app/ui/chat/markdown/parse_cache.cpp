/*
 * Holds the two parse caches as function-local statics, so all callers share one instance.
 */
#include "ui/chat/markdown/parse_cache.h"

namespace plimor {

ParseCache<QList<RichToken>> &richTokenCache()
{
    static ParseCache<QList<RichToken>> cache;
    return cache;
}

ParseCache<MarkdownNodes> &markdownNodeCache()
{
    static ParseCache<MarkdownNodes> cache;
    return cache;
}

} // namespace plimor
