#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

namespace plimor {

class PButton;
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

// The push-to-talk key's recorder: it shows the key (the one recorded, else
// the one saved) and records only while armed (pressed, or Space or Enter
// on it) and holding the focus, so that typing elsewhere records nothing.
// Armed, it takes every key, shortcuts included, so that none acts; Escape
// ends the recording, and so does the focus going elsewhere.
class KeyRecorder : public QWidget {
    Q_OBJECT

public:
    KeyRecorder(PlimorContext &context, QString bound, QWidget *parent = nullptr);
    ~KeyRecorder() override;

    bool armed() const { return _armed; }
    void arm();
    void disarm();
    // The saved key's label, shown while nothing was recorded.
    void setBound(QString label);
    QString shownKeys() const;

Q_SIGNALS:
    void recorded(KeyCombination combination);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showState();

    PlimorContext &_context;
    QString _bound;
    std::optional<KeyCombination> _recorded;
    bool _armed = false;
    QLabel *_hint = nullptr;
    QWidget *_keys = nullptr;
    QHBoxLayout *_row = nullptr;
    PButton *_toggle = nullptr;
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
    KeyRecorder *_recorder = nullptr;
    QWidget *_save = nullptr;
};

} // namespace plimor
