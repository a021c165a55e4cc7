#pragma once

#include "services/chat_model.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <memory>

class QPainter;
class QPainterPath;

namespace plimor {

class PlimorContext;

// A model drawn as a turned wireframe: orthographic, every edge, no fill.
struct Wireframe {
    std::shared_ptr<const ChatModel> model;
    double yaw = 0;
    double pitch = 0;
    QColor colour;

    void paint(QPainter &painter, QSizeF size) const;
    bool shouldRepaint(const Wireframe &old) const;

    // The outline of every triangle, projected into an area of `size`.
    QPainterPath path(QSizeF size) const;
};

// The preview dialog's model view: a drag turns it.
class ChatModelPreview : public QWidget {
    Q_OBJECT

public:
    ChatModelPreview(PlimorContext &context, std::shared_ptr<const ChatModel> model, QWidget *parent = nullptr);
    ~ChatModelPreview() override;

    double yaw() const;
    double pitch() const;
    const Wireframe &wireframe() const { return _wireframe; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void applyAppearance();
    void showWireframe(const Wireframe &next);

    PlimorContext &_context;
    Wireframe _wireframe;
    bool _dragging = false;
    QPointF _lastPosition;
};

} // namespace plimor
