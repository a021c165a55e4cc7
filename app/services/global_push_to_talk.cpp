/*
 * Turns a key name into a virtual-key code by trying the recorder's labels, then function keys,
 * single characters and a few words, with a fixed code when none fits.
 */
#include "services/global_push_to_talk.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The keybind recorder's labels of named keys. It labels Backspace and the
// left arrow alike; the arrow is the likelier push-to-talk key.
const QHash<QString, int> &labelCodes()
{
    static const QHash<QString, int> codes = {
        {u"\u21A9\uFE0E"_s, 13}, {u"\u21A9"_s, 13}, {u"\u238B"_s, 27}, {u"\u2190"_s, 37}, {u"\u21E5"_s, 9},
        {u"\u2423"_s, 32},       {u"-"_s, 189},     {u"="_s, 187},     {u"["_s, 219},     {u"]"_s, 221},
        {u"\\"_s, 220},          {u";"_s, 186},     {u"\""_s, 222},    {u"`"_s, 192},     {u","_s, 188},
        {u"."_s, 190},           {u"/"_s, 191},     {u"\u21EA"_s, 20}, {u"\u2196"_s, 36}, {u"\u21DE"_s, 33},
        {u"\u232B"_s, 46},       {u"\u2198"_s, 35}, {u"\u21DF"_s, 34}, {u"\u2192"_s, 39}, {u"\u2193"_s, 40},
        {u"\u2191"_s, 38},       {u"\u2303"_s, 17}, {u"\u21E7"_s, 16}, {u"\u2325"_s, 18}, {u"\u2318"_s, 91},
    };
    return codes;
}

} // namespace

int virtualKeyFor(const QString &name)
{
    // Labels must match exactly, before any trimming: " - " misses the table and ends at 124.
    if (const auto label = labelCodes().constFind(name); label != labelCodes().constEnd())
        return *label;
    const QString upper = name.trimmed().toUpper();
    // The length check leaves a lone "F" to the letter branch, which gives 70. "F5" gives 111 + 5
    // = 116, while "F25" is out of range and falls through to 124.
    if (upper.size() >= 2 && upper.startsWith(u'F')) {
        bool number = false;
        const int index = upper.mid(1).toInt(&number);
        if (number && index >= 1 && index <= 24)
            return 111 + index;
    }
    // Explicit ASCII ranges keep accented letters out, since only these characters equal their key
    // codes.
    if (upper.size() == 1 && ((upper[0] >= u'0' && upper[0] <= u'9') || (upper[0] >= u'A' && upper[0] <= u'Z')))
        return upper[0].unicode();
    if (upper == u"SPACE")
        return 32;
    if (upper == u"CAPS LOCK")
        return 20;
    if (upper == u"MOUSE4")
        return 5;
    if (upper == u"MOUSE5")
        return 6;
    return 124;
}

} // namespace plimor
