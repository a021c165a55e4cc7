#pragma once

#include "services/global_push_to_talk.h"

#include <QList>
#include <QObject>

#include <optional>

namespace plimor {

// The keys (Qt key codes) and mouse buttons a push-to-talk key name stands
// for. The name is a label the keybind recorder writes ("A", "F5", "␣",
// "⇪", "→"…), a name `virtualKeyFor` knows ("SPACE", "CAPS LOCK", "MOUSE4"),
// or a virtual-key code as text; anything else is F13.
struct PushToTalkBinding {
    QList<int> keys;
    Qt::MouseButtons buttons;
    bool operator==(const PushToTalkBinding &) const = default;
};
PushToTalkBinding pushToTalkBindingFor(const QString &name);

// Push-to-talk while one of the application's windows has the focus: it
// watches every key event the application receives, so no widget has to
// pass them on. The key opens on press and closes on release or when the
// application loses the focus; auto-repeats change nothing.
class FocusPushToTalk : public QObject, public GlobalPushToTalk {
    Q_OBJECT

public:
    explicit FocusPushToTalk(QObject *parent = nullptr);
    ~FocusPushToTalk() override;

    void start(QString key, std::function<void(bool pressed)> onChange) override;
    void stop() override;
    bool active() const override { return _active; }
    QString boundKey() const override { return _key; }
    bool pressed() const { return _pressed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setPressed(bool pressed);

    QString _key;
    PushToTalkBinding _binding;
    std::function<void(bool)> _onChange;
    bool _active = false;
    bool _pressed = false;
};

} // namespace plimor
