#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The label the push-to-talk setting stores for a key (a Qt key code, so the
// key the person pressed binds on any layout); "Unknown" for keys without
// one, keypad keys among them.
QString keyLabel(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A recorded key: the key and the modifiers held with it, the key itself
// never among them.
struct KeyCombination {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    QString label() const { return keyLabel(key, modifiers); }
    // The held modifiers' signs, then the key's label.
    QString text() const;
};

// Hears every key-down and repeat of the application while it is shown,
// without taking any from where they go, and reports each as a combination.
class KeyRecorder : public QWidget {
    Q_OBJECT

public:
    explicit KeyRecorder(PlimorContext &context, std::optional<KeyCombination> shown, QWidget *parent = nullptr);
    ~KeyRecorder() override;

    bool listening() const { return _listening; }

Q_SIGNALS:
    void recorded(KeyCombination combination);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void listen(bool on);

    bool _listening = false;
    const QEvent *_lastPress = nullptr;
    int _lastKey = 0;
};

// The app's fixed shortcuts for reference and the push-to-talk recorder.
class KeybindSettings : public QWidget {
    Q_OBJECT

public:
    explicit KeybindSettings(PlimorContext &context, QWidget *parent = nullptr);

    const std::optional<KeyCombination> &combination() const { return _combination; }

private:
    void build();
    void save();

    PlimorContext &_context;
    std::optional<KeyCombination> _combination;
    QWidget *_body = nullptr;
};

} // namespace plimor
