#pragma once

#include "services/chat_model.h"

#include <QColor>
#include <QSizeF>
#include <QWidget>

#include <memory>

class QPainter;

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
};

// The preview dialog's model view: a drag turns it.
class ChatModelPreview : public QWidget {
    Q_OBJECT

public:
    ChatModelPreview(PlimorContext &context, std::shared_ptr<const ChatModel> model, QWidget *parent = nullptr);
    ~ChatModelPreview() override;

    double yaw() const;
    double pitch() const;

private:
    PlimorContext &_context;
    Wireframe _wireframe;
};

} // namespace plimor
