#pragma once

#include "typing_styles/typing_style.h"
#include "ui/typing_styles/typing_art.h"

#include <QList>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Text in the small body style on at most two lines, the second cut with an
// ellipsis when the text needs more. Never read as markup.
class TwoLineText : public QWidget {
    Q_OBJECT

public:
    TwoLineText(PlimorContext &context, QString text, QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    // The lines as drawn at the current width, the ellipsis included.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;
    QStringList linesAt(qreal width) const;

    PlimorContext &_context;
    QString _text;
};

// One person typing: "<name> <phrase>…" (or the translated "is typing…"),
// then each item of the style that has art drawn 22 × 22, 3 pixels apart. The arts are
// decoration: screen readers get the text only.
class LinhaDigitando : public QWidget {
    Q_OBJECT

public:
    LinhaDigitando(PlimorContext &context, QString name, QString language, EstiloDigitando estilo,
                   const TypingArtBuilder &art, bool animate, QWidget *parent = nullptr);

    TwoLineText *textView() const { return _text; }
    // The builder's views, in the items' order; an item it drew nothing
    // for has none.
    const QList<QWidget *> &arts() const { return _arts; }

private:
    TwoLineText *_text;
    QList<QWidget *> _arts;
};

} // namespace plimor
