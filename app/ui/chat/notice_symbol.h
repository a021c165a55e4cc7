#pragma once

#include "ui/kit/controls/glyph.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace plimor {

class PlimorContext;
struct ColorScheme;

// The glyph and colour that stand for a notice's kind ("update", "alert",
// "finance", "game"; any other kind gets the general mark).
struct NoticeKindLook {
    char32_t glyph;
    QColor colour;
};
NoticeKindLook noticeKindLook(const QString &kind, const ColorScheme &colors);

// The symbol of a notice without a picture: the kind's glyph on the input
// surface, growing into place once when it first shows.
class NoticeSymbol : public QWidget {
    Q_OBJECT

public:
    static constexpr int motionMs = 650;
    static constexpr qreal glyphSize = 38;

    NoticeSymbol(PlimorContext &context, QString kind, QWidget *parent = nullptr);

    const QString &kind() const { return _kind; }
    // How far the glyph has grown: 0 at its start, 1 at full size.
    qreal progress() const;
    // The glyph's scale now: 0.78 at the start, 1 at the end, with a slight
    // overshoot on the way.
    qreal scale() const;
    QVariantAnimation *motion() const { return _motion; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Settles the motion for the context as it is now: at its end when
    // animations are off, else started once.
    void settleMotion();

    PlimorContext &_context;
    QString _kind;
    QVariantAnimation *_motion;
};

} // namespace plimor
