#pragma once

#include "core/async/clock.h"

#include <QWidget>

class QPlainTextEdit;

namespace plimor {

class PlimorContext;

// The private note a user keeps about another person on this device: its
// titled field and the line saying only they see it. Typing is saved once
// it pauses and whatever is still pending when the note is hidden or goes,
// never on each keystroke; an emptied note removes its preference. Opened
// before the preference store, the field is read-only until it opens.
class ProfileNote : public QWidget {
    Q_OBJECT

public:
    static constexpr Milliseconds saveDelay{500};

    explicit ProfileNote(PlimorContext &context, QWidget *parent = nullptr);
    ~ProfileNote() override;

    // The preference that keeps the note `viewerId` wrote about `userId`.
    static QString key(const QString &viewerId, const QString &userId);

    // Shows the note the signed-in user keeps about `userId`, after saving
    // what was typed about the person shown before.
    void open(const QString &userId);
    // Writes the note now if it changed since it was last written.
    void save();
    QPlainTextEdit *field() const { return _field; }

Q_SIGNALS:
    // The field grew or shrank with its text.
    void resized();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void edited();
    void fit();
    // Shows the note under `_key`: one still waiting to be written, else
    // the stored one once the store is open.
    void fill();
    void storeOpened();

    PlimorContext &_context;
    QPlainTextEdit *_field;
    // The key the note was read under: the viewer and the person of that
    // moment, so a later sign-in never receives it.
    QString _key;
    bool _dirty = false;
    bool _filling = false;
    bool _waitingForStore = false;
    TimerHandle _timer;
};

} // namespace plimor
