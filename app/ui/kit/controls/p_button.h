#pragma once

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"

#include <optional>

namespace plimor {

struct ButtonStyle;

// The text button: filled in the accent colour, or outlined when secondary.
// The label is a translation key; a long label wraps rather than overflows.
class PButton : public PControl {
    Q_OBJECT

public:
    PButton(PlimorContext &context, QString label, Action onPressed = {}, std::optional<PGlyph> icon = {},
            bool secondary = false, QWidget *parent = nullptr);

    const QString &label() const { return _label; }
    bool secondary() const { return _secondary; }
    MicroMotion *motion() const { return _motion; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The label's lines at `width`, for checks that text is never cut.
    int labelLines(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void appearanceChanged() override;

private:
    const ButtonStyle &style() const;
    QFont labelFont() const;
    qreal contentExtra() const; // icon and its gap
    QRectF textRect(const QRectF &body) const;

    QString _label;
    std::optional<PGlyph> _icon;
    bool _secondary;
    MicroMotion *_motion;
};

} // namespace plimor
