#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace plimor {

class PlimorContext;

namespace detail {

// The column of notices under the window bar: invitation banners, the
// session-setup banner with its retry, and the way back to a running call.
class ShellNotices : public QWidget {
    Q_OBJECT

public:
    explicit ShellNotices(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    bool _narrow = false;
};

// A full-width band in a tint: the offline notice and the community welcome.
class ShellStrip : public QWidget {
    Q_OBJECT

public:
    ShellStrip(PlimorContext &context, QColor tint, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _tint;
};

// Shown while the realtime connection is lost.
ShellStrip *offlineStrip(PlimorContext &context);
// Greets a member of an official community until dismissed for good.
ShellStrip *communityWelcomeStrip(PlimorContext &context);

// Plain, wrapping body text in one colour, as the shell's bands and lists
// show it.
QLabel *bandText(PlimorContext &context, const QString &text, QColor colour);

} // namespace detail

} // namespace plimor
