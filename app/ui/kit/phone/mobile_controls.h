#pragma once

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace plimor {

class ClockTween;
class PlimorContext;

// A filled, rounded surface that shrinks to 94 % while a finger is on it
// (not at all with animations off). Without an action it is disabled.
class MobilePressable : public PControl {
    Q_OBJECT

public:
    static constexpr qreal pressedScale = 0.94;

    MobilePressable(PlimorContext &context, QWidget *child, Action onTap = {}, qreal radius = 12,
                    std::optional<QColor> color = {}, QWidget *parent = nullptr);
    ~MobilePressable() override;

    bool pressed() const { return _pressed; }
    // The scale drawn now: between 0.94 and 1.
    qreal scale() const { return _scale; }
    QColor fill() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void paintSurface(QPainter &painter);

private:
    void setPressed(bool pressed);
    void setScale(qreal scale);

    qreal _radius;
    std::optional<QColor> _color;
    bool _pressed = false;
    qreal _scale = 1;
    ClockTween *_tween = nullptr;
};

// A square (or round) icon button of the phone layout: one accessible button
// named `label`, disabled without an action, with `label` as its tooltip.
class MobileCompactButton : public MobilePressable {
    Q_OBJECT

public:
    static constexpr qreal iconSize = 20;

    MobileCompactButton(PlimorContext &context, PGlyph icon, QString label, Action onTap = {}, qreal size = 40,
                        bool circular = false, std::optional<QColor> color = {}, QWidget *parent = nullptr);

    QColor iconColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PGlyph _icon;
    qreal _size;
    std::optional<QColor> _color;
};

// The phone search field. Read-only, it is a button that looks like a
// search field; editable, a single-line field with the search glyph before
// the text.
class MobileSearchField : public QWidget {
    Q_OBJECT

public:
    // The filled magnifying glass: in this font's numbering 59716 is the
    // settings gear, which no search field should show.
    static constexpr char32_t searchGlyph = 59714;

    struct Options {
        // The edited text; the field makes its own when none is given.
        QLineEdit *controller = nullptr;
        std::function<void(const QString &text)> onChanged;
        std::function<void()> onTap;
        bool readOnly = false;
        qreal height = 44;
    };

    MobileSearchField(PlimorContext &context, QString hint, Options options, QWidget *parent = nullptr);

    bool readOnly() const { return _options.readOnly; }
    // The editable form's field; null in the read-only form.
    QLineEdit *lineEdit() const { return _edit; }
    // The vertical padding around the edited text.
    int contentPadding() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QString _hint;
    Options _options;
    QLineEdit *_edit = nullptr;
};

// A prompt in a thought bubble, with two small dots trailing off to its
// left; an empty text shows the default prompt.
class MobileThoughtBubble : public PControl {
    Q_OBJECT

public:
    static constexpr char32_t promptGlyph = 59766;
    // Room on the left for the trailing dots, which stand outside the bubble.
    static constexpr int dotsGutter = 12;

    MobileThoughtBubble(PlimorContext &context, QString text, Action onTap, QWidget *parent = nullptr);

    QString shownText() const;
    // The bubble's own box, without the dots.
    QRectF bubbleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QFont textFont() const;
    QStringList lines(qreal width) const;
    qreal naturalBubbleWidth() const;

    QString _text;
};

} // namespace plimor
