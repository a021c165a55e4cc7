#pragma once

#include <QList>
#include <QString>

typedef struct _GstElement GstElement;

namespace plimor {

// A microphone or speaker of the sound server: its own name for the device
// (the id the library keeps) and the name it shows people.
struct AudioDevice {
    QString id;
    QString label;
};

// As the process's device monitor holds them now. A speaker's monitor is
// not a microphone and is not listed.
QList<AudioDevice> audioInputDevices();
QList<AudioDevice> audioOutputDevices();
bool audioDeviceListed(const QString &id, bool input);

// Does the device really open? A short pipeline runs one buffer through it
// (silence, for a speaker), and waits for it as long as the device takes:
// never on the event loop.
bool audioDeviceOpens(const QString &id, bool input, QString *error);

// The sound server's source or sink element for the device, named by a
// property and never by pipeline text.
GstElement *makeAudioDeviceElement(const QString &id, bool input);

} // namespace plimor
