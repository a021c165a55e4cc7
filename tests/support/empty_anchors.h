#pragma once

// The menus that had no place of their own: an anchor read from a control
// that was hidden or retired by then (taken after the action began instead
// of at the press), or a menu asked to open from the empty rectangle. The
// program falls back on the last press or the window's centre, so a person
// sees little; journeys fail on any, naming the widget and the step.

#include "ui/kit/layout/anchored_menus.h"

#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <utility>

namespace plimor::test {

inline QStringList &emptyAnchors()
{
    static QStringList found;
    return found;
}

// The widget and its named parents, innermost first: "call-control-share <
// call-page".
inline QString anchorPath(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("no widget");
    QStringList names;
    for (const QWidget *at = widget; at; at = at->parentWidget())
        if (!at->objectName().isEmpty())
            names.append(at->objectName());
    if (names.isEmpty())
        names.append(QString::fromLatin1(widget->metaObject()->className()));
    return names.join(QStringLiteral(" < "));
}

inline void recordEmptyAnchor(const QWidget *widget, const char *what)
{
    QString entry = QString::fromLatin1(what) + QStringLiteral(": ") + anchorPath(widget);
    if (const char *function = QTest::currentTestFunction())
        entry += QStringLiteral(" (in %1)").arg(QString::fromLatin1(function));
    if (!emptyAnchors().contains(entry))
        emptyAnchors().append(entry);
}

// The anchored-menu code reports to the list from now on.
inline void recordEmptyAnchors()
{
    setEmptyAnchorHook(&recordEmptyAnchor);
}

// What was recorded since the last call, and an empty list after.
inline QStringList takeEmptyAnchors()
{
    return std::exchange(emptyAnchors(), QStringList());
}

} // namespace plimor::test
