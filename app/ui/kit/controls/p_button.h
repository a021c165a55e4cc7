#pragma once

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"

#include <QCoro/QCoroTask>
#include <QMargins>
#include <QPointer>

#include <optional>

namespace plimor {

struct ButtonStyle;

// The text button: filled in the accent colour, or outlined when secondary.
// The label is a translation key; a long label wraps rather than overflows.
class PButton : public PControl {
    Q_OBJECT

public:
    using AsyncAction = std::function<QCoro::Task<>()>;

    PButton(PlimorContext &context, QString label, Action onPressed = {}, std::optional<PGlyph> icon = {},
            bool secondary = false, QWidget *parent = nullptr);

    const QString &label() const { return _label; }
    // Another label for the same button (a toggle between two actions): the
    // button, and the focus on it, stay.
    void setLabel(QString label);
    // A button in a bar of fixed height (a page's header) keeps half its
    // padding above and below the label, so that the label keeps its room.
    void setCompact(bool compact);
    bool compact() const { return _compact; }
    bool secondary() const { return _secondary; }
    MicroMotion *motion() const { return _motion; }

    // A press whose work outlives it (a request on its way): from the press
    // until the action settles, by success or failure, the button is busy,
    // disabled with its label kept, and a second press does nothing. It is
    // enabled again once settled; an owner that enables it by its input sets
    // that again on `busyChanged`, and enabling it while busy waits for that.
    void setOnPressedAsync(AsyncAction action);
    bool busy() const { return _busy; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The label's lines at `width`, for checks that text is never cut.
    int labelLines(int width) const;

Q_SIGNALS:
    void busyChanged(bool busy);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void appearanceChanged() override;

private:
    static QCoro::Task<> runBusy(QPointer<PButton> self, AsyncAction action);
    void pressAsync();
    void setBusy(bool busy);
    const ButtonStyle &style() const;
    QMarginsF padding() const;
    QFont labelFont() const;
    qreal contentExtra() const; // icon and its gap
    QRectF textRect(const QRectF &body) const;

    QString _label;
    std::optional<PGlyph> _icon;
    bool _secondary;
    bool _compact = false;
    MicroMotion *_motion;
    AsyncAction _asyncPress;
    bool _busy = false;
    // Where the focus went when the busy button let it go, and whether it
    // showed the keyboard's ring: both come back with the settling unless
    // the person moved on.
    bool _focusBeforeBusy = false;
    bool _ringBeforeBusy = false;
    QPointer<QWidget> _focusWhileBusy;
};

} // namespace plimor
