#pragma once

#include <QObject>

namespace plimor {

class PlimorContext;

// Ctrl+Alt+1…9, the soundboard's favourites: every key press of the
// application goes to the soundboard first, so the keys work from any
// window and field of the client, dialogs included; a press it plays a
// sound for goes no further.
class SoundboardKeys : public QObject {
    Q_OBJECT

public:
    explicit SoundboardKeys(PlimorContext &context, QObject *parent = nullptr);
    ~SoundboardKeys() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PlimorContext &_context;
};

} // namespace plimor
