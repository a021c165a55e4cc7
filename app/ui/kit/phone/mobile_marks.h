#pragma once

#include "ui/kit/controls/glyph.h"

#include <QColor>
#include <QRadioButton>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// A tint made readable on a phone card: the tint itself when it keeps 4.5:1
// on the card surface, else moved towards black or white until it does.
QColor mobileColorInk(const PlimorContext &context, const QColor &color);
// The background a colour tag paints off artwork: the tint at 16 % over the
// card surface, as one opaque colour.
QColor tagBackground(const PlimorContext &context, const QColor &color);
// The ink of a colour tag off artwork, readable on `tagBackground`.
QColor tagInk(const PlimorContext &context, const QColor &color);

// A small rounded container on the highest surface.
class MobilePill : public QWidget {
    Q_OBJECT

public:
    MobilePill(PlimorContext &context, QWidget *child, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

// An unread count on a red pill; above 99 it reads "99+".
class MobileBadge : public QWidget {
    Q_OBJECT

public:
    MobileBadge(PlimorContext &context, int count, std::optional<QColor> borderColor = {}, QWidget *parent = nullptr);

    static QString countText(int count);
    QString text() const { return countText(_count); }
    QColor borderColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;

    PlimorContext &_context;
    int _count;
    std::optional<QColor> _borderColor;
};

// A presence mark inside a ring of the surface it sits on.
class MobileStatusDot : public QWidget {
    Q_OBJECT

public:
    MobileStatusDot(PlimorContext &context, QString status, std::optional<QColor> ringColor = {}, qreal size = 14,
                    QWidget *parent = nullptr);

    QColor ringColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    std::optional<QColor> _ringColor;
    qreal _size;
};

// A short coloured label with an icon or a dot, on a tinted chip or, over
// artwork, on black.
class MobileColorTag : public QWidget {
    Q_OBJECT

public:
    MobileColorTag(PlimorContext &context, QString text, QColor color, std::optional<PGlyph> icon = {},
                   bool onArt = false, QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    QColor tint() const { return _color; }
    QColor background() const;
    QColor ink() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;

    PlimorContext &_context;
    QString _text;
    QColor _color;
    std::optional<PGlyph> _icon;
    bool _onArt;
};

// The selection mark of a choice row. The row takes the tap; for assistive
// technology the mark is the row's one radio button, named `label`.
class MobileRadio : public QRadioButton {
    Q_OBJECT

public:
    static constexpr QColor selectedFill{0xEF, 0xFF, 0x91};
    // The fill is light on either theme, so the centre is dark: a white one
    // vanished into the fill, and the fill into a light sheet.
    static constexpr QColor selectedCentre{0x1A, 0x1C, 0x14};

    MobileRadio(PlimorContext &context, bool selected, QString label, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

} // namespace plimor
