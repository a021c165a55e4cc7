#pragma once

#include <QColor>
#include <QFont>
#include <QStaticText>
#include <QString>
#include <QWidget>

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

} // namespace plimor
