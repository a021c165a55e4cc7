#pragma once

#include "ui/kit/controls/p_control.h"

#include <QMargins>
#include <optional>

class QVariantAnimation;

namespace plimor {

// A list row: leading view, title and subtitle, trailing view. Pressable when
// it has a tap action; its selected and hover fills fade over 200 ms.
class PlimorTile : public PControl {
    Q_OBJECT

public:
    struct Options {
        QString subtitle;
        QWidget *leading = nullptr;
        QWidget *trailing = nullptr;
        Action onTap;
        bool dense = false;
        bool selected = false;
        // The subtitle on one line, cut with an ellipsis (a topic), instead
        // of wrapped.
        bool subtitleOneLine = false;
        std::optional<QMargins> contentPadding;
        std::optional<int> minHeight;
    };

    // `title` and `subtitle` are shown as given.
    PlimorTile(PlimorContext &context, QString title, Options options, QWidget *parent = nullptr);
    PlimorTile(PlimorContext &context, QString title, QWidget *parent = nullptr);

    bool selected() const { return _options.selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    // Where the title and the subtitle are drawn, clear of the slots.
    QRect textArea() const;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    QMargins padding() const;
    qreal textWidth(int width) const;
    // Where the text starts: after the leading slot's box.
    qreal textLeft() const;
    QRectF subtitleBox(const QRectF &area) const;
    void animateFill();

    QString _title;
    Options _options;
    QColor _fill;
    QVariantAnimation *_fillAnimation;
};

} // namespace plimor
