#pragma once

#include <QList>
#include <QWidget>

class QScrollArea;

namespace plimor {

class DesktopSectionBar;
class PlimorContext;

// A desktop section page: its bar on top and, filling the rest, its children
// in one scrolling column. Callers that move or follow the scroll position
// use scrollArea().
class DesktopSectionPage : public QWidget {
    Q_OBJECT

public:
    DesktopSectionPage(PlimorContext &context, DesktopSectionBar *bar, QList<QWidget *> children,
                       QWidget *parent = nullptr);

    DesktopSectionBar *bar() const { return _bar; }
    QScrollArea *scrollArea() const { return _scroll; }

private:
    DesktopSectionBar *_bar;
    QScrollArea *_scroll;
};

// A section heading: the translated `key` at 22, taking the free width, then
// `action` when given; 28 above and 16 below.
QWidget *desktopHeading(PlimorContext &context, const QString &key, QWidget *action = nullptr);

} // namespace plimor
