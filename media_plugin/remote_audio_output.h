#pragma once

#include <QString>

#include <optional>

typedef struct _GstBin GstBin;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace plimor {

// Far-end audio on its way out: conversion, the far end's volume, then the
// chosen speaker, with a tap behind the volume into the echo canceller's
// mix. Every playback of the process follows the speaker choice at once.
//
// Speakers never provide the pipeline clock: a connection's pipeline would
// lose its clock when a speaker is swapped out from under it.
class RemoteAudioOutput {
public:
    // Builds the output inside `bin` and links `audio` (a decoded audio
    // pad) into it. `receiverPad`, when given, is the connection's pad the
    // far end's track arrived on: its volume is kept there, so a volume set
    // before the audio is decoded still applies. `defaultSink` is a bin
    // description used while no speaker is chosen.
    static bool attach(GstBin *bin, GstPad *audio, GstPad *receiverPad, const QString &defaultSink);
    // The same for a decoder's audio pad, beside the decoder in its bin;
    // the receiver pad is the one that feeds the decoder.
    static bool attachDecoded(GstElement *decoder, GstPad *audio, const QString &defaultSink);

    // Main thread. The volume of the far end whose track arrived on the
    // pad (0 to 10, as the volume element takes it).
    static void setVolume(GstPad *receiverPad, double volume);
    // What the far end's volume element holds, or none before its audio.
    static std::optional<double> volume(GstPad *receiverPad);

    // The chosen speaker (the sound server's name), or none for the
    // server's default. A device that will not open is refused and every
    // playback stays where it is.
    static bool selectOutputDevice(const std::optional<QString> &device, QString *error);
    static std::optional<QString> outputDevice();
    static int liveOutputs();
};

} // namespace plimor
