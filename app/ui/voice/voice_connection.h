#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// The desktop sidebar's panel while the user is in a voice room: how the
// connection stands, where the room is, and the camera, screen and leave
// buttons. Takes no room without a voice channel.
class DesktopVoiceConnection : public QWidget {
    Q_OBJECT

public:
    explicit DesktopVoiceConnection(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_body = nullptr;
};

// The phone layout's bar above the page while the user is in a server
// voice room: back to the room, mute and leave. `onTap` runs once the bar
// brought the user back to the room.
class MobileVoiceBar : public QWidget {
    Q_OBJECT

public:
    explicit MobileVoiceBar(PlimorContext &context, std::function<void()> onTap = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    std::function<void()> _onTap;
    QWidget *_body = nullptr;
};

} // namespace plimor
