#pragma once

#include <QColor>
#include <QFont>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>

namespace plimor {

// One line of plain text cut with an ellipsis at its width: a name, a topic
// or a status line from the service, never read as markup.
class ElidedLine : public QWidget {
    Q_OBJECT

public:
    ElidedLine(QString text, QFont font, QColor colour, QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    QColor colour() const { return _colour; }
    // The text as drawn at the current width, ellipsis included.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QColor _colour;
    // The line's natural width, read once from the shared measures.
    qreal naturalWidth() const;

    mutable QString _shown;
    mutable int _shownWidth = -1;
    mutable QFont _shownFont;
    // The shown text laid out once for its font: a list repaints the same
    // lines at every scroll step and presence change, and shaping them
    // again each time was most of a frame.
    mutable QStaticText _layout;
    mutable bool _laidOut = false;
};

// Plain text over at most `lines` lines, the last one cut with an ellipsis:
// a name or a preview that may wrap but never grows its box past a few lines.
class ClampedText : public QWidget {
    Q_OBJECT

public:
    ClampedText(QString text, QFont font, QColor colour, int lines, QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    // The lines as drawn at `width`, the last one cut when the text runs on.
    QStringList shownLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::pair<QStringList, qreal> layOut(int width) const;

    QString _text;
    QFont _font;
    QColor _colour;
    int _lines;
};

} // namespace plimor
