#pragma once

#include "ui/kit/controls/p_control.h"

#include <QString>

namespace plimor {

class MicroMotion;

// The flat text button of links and secondary actions: the label in the
// accent colour, no fill until hovered. The label is a translation key.
class PTextButton : public PControl {
    Q_OBJECT

public:
    PTextButton(PlimorContext &context, QString label, Action onPressed = {}, QWidget *parent = nullptr);

    const QString &label() const { return _label; }
    // A new key (or plain text) to show.
    void setLabel(QString label);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void appearanceChanged() override;

private:
    QFont labelFont() const;

    QString _label;
    MicroMotion *_motion;
};

} // namespace plimor
