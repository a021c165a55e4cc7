/*
 * Derives a cover seed and initials from a game's name, and works out how many cards fit side by
 * side in a grid. The functions do not depend on each other, and the same input gives the same
 * result.
 */
#include "core/rules/game_placeholder.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QString firstGraphemes(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 past the end, so a shorter text is returned whole.
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

} // namespace

int gamePlaceholderHash(const QString &name)
{
    const QString text = name.trimmed().toLower();
    quint32 hash = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        quint32 point = text.at(i).unicode();
        // A surrogate pair is hashed as one code point; a lone surrogate goes in as its own value.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            point = 0x10000 + ((point & 0x3FF) << 10) + (text.at(i + 1).unicode() & 0x3FF);
            ++i;
        }
        // Unsigned, so the product wraps modulo 2^32 before the mask.
        hash = (31u * hash + point) & 0x7FFFFFFFu;
    }
    return int(hash);
}

QString gamePlaceholderInitials(const QString &name)
{
    static const QRegularExpression space(u"\\s+"_s);
    const QStringList words = name.trimmed().split(space, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return u"?"_s;
    if (words.size() == 1)
        return firstGraphemes(words.first(), 2).toUpper();
    return (firstGraphemes(words.at(0), 1) + firstGraphemes(words.at(1), 1)).toUpper();
}

int registeredGameColumns(double width, bool phone)
{
    // The last card needs no gap after it, so n cards take 172n - 12 pixels: 504 gives 516 / 172 =
    // 3 columns.
    const int columns = std::clamp(int(std::floor((width + 12) / 172)), 2, 5);
    return phone ? std::clamp(columns, 2, 3) : columns;
}

} // namespace plimor
