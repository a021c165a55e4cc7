#pragma once

#include <QList>
#include <QScrollArea>

namespace plimor {

class PlimorContext;
class WrapLayout;

// The scrolling column every settings-style and content page sits in: a
// header (title, subtitle and the actions, pushed apart and wrapping), the
// children with 16-pixel gaps, then the lazily built sections ("slivers").
// No wider than `maxWidth`, centred at the top; it always scrolls.
class PageFrame : public QScrollArea {
    Q_OBJECT

public:
    struct Options {
        QString subtitle;
        QList<QWidget *> children;
        QList<QWidget *> actions;
        QList<QWidget *> slivers;
        int maxWidth = 1100;
        bool showTitle = true;
    };

    PageFrame(PlimorContext &context, QString title, Options options, QWidget *parent = nullptr);

    QWidget *content() const { return _content; }
    WrapLayout *header() const { return _header; }

private:
    QWidget *_content;
    WrapLayout *_header;
};

} // namespace plimor
