/*
 * Returns the size of a laid-out text from one process-wide cache, running the caller's measure
 * function only when the key is missing.
 */
#include "ui/kit/theme/text_measures.h"

namespace plimor {

QSizeF TextMeasures::read(const TextMeasureKey &key, const std::function<QSizeF()> &measure)
{
    if (const auto found = _sizes.constFind(key); found != _sizes.constEnd())
        return *found;
    ++_measured;
    const QSizeF size = measure();
    // Emptied before the insert, so the table never outgrows capacity.
    if (_sizes.size() >= capacity)
        _sizes.clear();
    _sizes.insert(key, size);
    return size;
}

TextMeasures &textMeasures()
{
    static TextMeasures measures;
    return measures;
}

} // namespace plimor
