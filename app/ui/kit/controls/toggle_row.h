/*
 * Declares a switch row whose height depends on its width, because its text wraps beside a switch
 * of fixed size.
 */
#pragma once

#include "ui/kit/controls/p_control.h"

namespace plimor {

// A labelled switch row. A disabled row shows its switch but takes no change.
class ToggleRow : public PControl {
    Q_OBJECT

public:
    using Changed = std::function<void(bool)>;

    ToggleRow(PlimorContext &context, QString label, bool value, bool enabled, Changed onChanged,
              QString description = {}, QWidget *parent = nullptr);

    bool value() const { return _value; }
    // Changes only what is shown and read out; the Changed callback is not called.
    void setValue(bool value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void appearanceChanged() override;

private:
    QRectF switchRect(const QRectF &row) const;
    qreal textWidth(int width) const;

    // Label and description are kept as translation keys, so they can be looked up again when the
    // appearance changes.
    QString _label;
    QString _description;
    bool _value;
    Changed _onChanged;
};

} // namespace plimor
