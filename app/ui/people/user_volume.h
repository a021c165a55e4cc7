#pragma once

#include "core/models/user.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QSlider;

namespace plimor {

class PMenuSlider;
class PlimorContext;

// A person's playback volume as shown: percent, halves rounded away from
// zero ("13%" for 0.125).
QString volumeText(double volume);

// The menu row that sets one person's voice volume (or, with `stream`, the
// audio of their shared screen) on this device. The value is read once:
// changes made elsewhere while the row lives do not show.
class UserVolumeRow : public QWidget {
    Q_OBJECT

public:
    UserVolumeRow(PlimorContext &context, bool stream, User user, QWidget *parent = nullptr);

    double volume() const { return _volume; }
    PMenuSlider *slider() const { return _slider; }
    // What a move of the slider does, also while it is dragged.
    void change(double volume);

private:
    PlimorContext &_context;
    bool _stream;
    User _user;
    double _volume;
    PMenuSlider *_slider;
};

// The same control as a dialog's content, for phone sheets and compact
// popups: a 300 wide continuous slider with the value text above it.
class UserVolume : public QWidget {
    Q_OBJECT

public:
    UserVolume(PlimorContext &context, bool stream, User user, QWidget *parent = nullptr);

    double volume() const { return _volume; }
    QSlider *slider() const { return _slider; }
    QLabel *valueLabel() const { return _value; }
    void change(double volume);

private:
    PlimorContext &_context;
    bool _stream;
    User _user;
    double _volume;
    QLabel *_value;
    QSlider *_slider;
};

// Opens `UserVolume` in the app's dialog, titled with the entry and the
// person's name; ends when it is closed.
QCoro::Task<> showUserVolume(QPointer<QWidget> context, PlimorContext *plimor, bool stream, User user);

} // namespace plimor
