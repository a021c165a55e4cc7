#pragma once

#include "ui/people/profile_card_parts.h"

#include "core/models/user.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// The status prompt as a placeholder reads it: its own plus sign and the
// spaces after it go, since the bubble draws the plus as a glyph.
QString statusPlaceholderText(const QString &prompt);

// A filled circle of `size` in `colour`.
class ThoughtDot : public QWidget {
    Q_OBJECT

public:
    ThoughtDot(qreal size, QColor colour, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _colour;
};

// The card's banner: the profile picture strip, else the theme decoration's
// banner, else a diagonal gradient from the accent colour.
class CardBanner : public QWidget {
    Q_OBJECT

public:
    enum class Fill { picture, theme, gradient };
    // The card's corners: the banner cuts its own top ones to them, once per
    // picture or frame, so that nothing clips the whole card on every paint.
    static constexpr qreal corners = 8;

    CardBanner(PlimorContext &context, const User &user, QColor accent, QWidget *parent = nullptr);

    Fill fill() const { return _fill; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QColor _accent;
    Fill _fill = Fill::gradient;
};

// The thought bubble with the custom status, or the prompt to set one; two
// small dots lead up to it from its top-left corner.
class StatusBubble : public QWidget {
    Q_OBJECT

public:
    // The room the dots take left of and above the bubble.
    static constexpr int dotsLeft = 14;
    static constexpr int dotsTop = 10;

    StatusBubble(PlimorContext &context, const QString &text, bool placeholder, QColor colour,
                 std::function<void()> onTap, QWidget *parent = nullptr);

    bool placeholder() const { return _placeholder; }
    CardText *textView() const { return _text; }
    QAbstractButton *surface() const { return _surface; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool _placeholder;
    QAbstractButton *_surface;
    CardText *_text = nullptr;
};

// A small bold link that underlines under the pointer.
class TextLink : public QAbstractButton {
    Q_OBJECT

public:
    TextLink(PlimorContext &context, QString label, std::function<void()> onTap, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QFont labelFont() const;

    PlimorContext &_context;
    bool _hovered = false;
};

// The row that leads to the profile's collection tab.
class CollectionRow : public QAbstractButton {
    Q_OBJECT

public:
    CollectionRow(PlimorContext &context, QColor colour, std::function<void()> onTap, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    PlimorContext &_context;
    QColor _colour;
    bool _hovered = false;
};

} // namespace plimor
