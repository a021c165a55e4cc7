#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// One line's part of a link in a message text. It lies over the drawn text
// and draws only a faint hover: the tip, the pointing hand and the tap are
// its own; the menu belongs to the region around it.
class MarkdownLinkArea : public QWidget {
public:
    // `onTap` gets the area's rectangle on screen, where popovers open.
    MarkdownLinkArea(PlimorContext &context, const QString &tip, std::function<void(QRectF)> onTap,
                     QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    std::function<void(QRectF)> _onTap;
    bool _pressed = false;
    bool _hovered = false;
};

} // namespace plimor
