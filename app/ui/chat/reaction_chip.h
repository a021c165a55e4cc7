#pragma once

#include "ui/kit/controls/p_control.h"

#include <QFont>
#include <QStaticText>
#include <QString>

namespace plimor {

// One reaction under a message: its emoji and how many gave it, tinted with
// the accent when the viewer is among them. A press hands the emoji to the
// row, which adds or takes back the viewer's reaction.
class ReactionChip : public PControl {
    Q_OBJECT

public:
    ReactionChip(PlimorContext &context, QString emoji, qint64 count, bool me, Action onPressed,
                 QWidget *parent = nullptr);

    const QString &emoji() const { return _emoji; }
    qint64 count() const { return _count; }
    bool me() const { return _me; }
    QString label() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;

    QString _emoji;
    qint64 _count;
    bool _me;
    QStaticText _shaped;
    QFont _shapedFont;
};

} // namespace plimor
