#pragma once

#include <QFont>
#include <QHash>
#include <QSizeF>
#include <QString>

#include <functional>

namespace plimor {

// Which text was laid out, how: its font, the width it wrapped to (-1: its
// natural width), and whatever else shapes its lines, hashed by the view
// that measures (a second font, the line height, the pictures that failed).
struct TextMeasureKey {
    QString text;
    QFont font;
    int width = -1;
    size_t layout = 0;

    friend bool operator==(const TextMeasureKey &, const TextMeasureKey &) = default;
    friend size_t qHash(const TextMeasureKey &key, size_t seed = 0)
    {
        return qHashMulti(seed, key.text, key.font, key.width, key.layout);
    }
};

// The `layout` of one unwrapped line: its advance in whole pixels
// (QFontMetrics) or in fractions (QFontMetricsF).
inline constexpr size_t wholePixelLine = 0;
inline constexpr size_t fractionalLine = 1;

// The sizes of laid-out text, shared by every view that measures: a long
// list builds, drops and builds again rows of the same texts, and laying
// text out is most of what measuring a row costs. Bounded: once full it
// starts again empty, which only costs the next measures their layout.
class TextMeasures {
public:
    static constexpr int capacity = 8192;

    QSizeF read(const TextMeasureKey &key, const std::function<QSizeF()> &measure);
    int size() const { return int(_sizes.size()); }
    // How many reads laid text out, for the checks that a rebuild measures
    // nothing.
    qint64 measured() const { return _measured; }

private:
    QHash<TextMeasureKey, QSizeF> _sizes;
    qint64 _measured = 0;
};

// The process's measures, made at first use; the GUI thread's alone.
TextMeasures &textMeasures();

} // namespace plimor
