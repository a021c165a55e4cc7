#pragma once

#include <QColor>
#include <QFont>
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
    mutable QString _shown;
    mutable int _shownWidth = -1;
    mutable QFont _shownFont;
};

} // namespace plimor
