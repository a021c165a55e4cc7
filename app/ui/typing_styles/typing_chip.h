#pragma once

#include "ui/kit/controls/p_control.h"

#include <QString>

namespace plimor {

// A chip of the typing-style editor: a phrase suggestion, or an item that is
// picked or not, with the item's art in front of its name. The label is
// already translated.
class TypingChip : public PControl {
    Q_OBJECT

public:
    TypingChip(PlimorContext &context, QString label, Action onPressed, QWidget *leading = nullptr,
               QWidget *parent = nullptr);

    const QString &label() const { return _label; }
    bool selected() const { return _selected; }
    // The view in front of the label (an item's art); the chip takes it.
    void setLeading(QWidget *leading);
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont font() const;
    int leadingWidth() const;

    QString _label;
    QWidget *_leading;
    bool _selected = false;
};

} // namespace plimor
