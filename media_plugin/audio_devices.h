#pragma once

#include <QList>
#include <QString>

#include <optional>

typedef struct _GstElement GstElement;

namespace plimor {

// A microphone or speaker of the sound server: its own name for the device
// (the id the library keeps) and the name it shows people.
struct AudioDevice {
    QString id;
    QString label;
};

// Asked afresh on every call. A speaker's monitor is not a microphone and
// is not listed.
QList<AudioDevice> audioInputDevices();
QList<AudioDevice> audioOutputDevices();
bool audioDeviceListed(const QString &id, bool input);

// Does the device really open? A short pipeline runs one buffer through it
// (silence, for a speaker).
bool audioDeviceOpens(const QString &id, bool input, QString *error);

// The source or sink element for a chosen device, or for the sound
// server's default when the choice is none or the device has gone.
GstElement *makeAudioDeviceElement(const std::optional<QString> &id, bool input);

} // namespace plimor
