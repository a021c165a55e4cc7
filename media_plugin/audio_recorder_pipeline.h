#pragma once

#include <QString>

#include <optional>

typedef struct _GstElement GstElement;

namespace plimor {

// Where a voice note's sound comes from. The microphone is the program's;
// tests choose a generated live tone so that nothing needs a sound card.
enum class RecorderSource {
    microphone,
    testTone,
};

// Whether `path` may receive a recording: an absolute, clean path of a new
// ".wav" file directly inside a private folder (owner-only, not a link) below
// the system's temporary folder. Anything else is refused, whoever asks.
bool recorderPathAllowed(const QString &path);

// One voice note on its way to a WAV file: the capture, converted to 48 kHz
// mono 16-bit, written by wavenc. No processing sits in the chain: the note
// keeps the voice as the microphone heard it.
class AudioRecorderPipeline {
public:
    explicit AudioRecorderPipeline(RecorderSource source);
    ~AudioRecorderPipeline();
    AudioRecorderPipeline(const AudioRecorderPipeline &) = delete;
    AudioRecorderPipeline &operator=(const AudioRecorderPipeline &) = delete;

    // Whether the source can capture: it reaches its running state without an
    // error, and is closed again at once.
    static bool sourceAvailable(RecorderSource source);

    // Starts writing to `path`; the error text when the chain could not start.
    std::optional<QString> start(const QString &path);
    // Ends the file: the end of stream runs through wavenc, which then writes
    // the header's sizes once it has passed (`ended`).
    void finish();
    // True once the end of stream has passed, false when the chain failed
    // (the file is then of no use), none while it is still on its way.
    std::optional<bool> ended();
    // Drops the chain; the file stays where it is.
    void release();

    const QString &path() const { return _path; }

private:
    RecorderSource _source;
    GstElement *_pipeline = nullptr;
    QString _path;
};

// The microphone as raw chunks for the noise preview: the capture, converted
// to 48 kHz mono 16-bit, into an application sink that the event loop
// drains. No processing sits in the chain, so the preview hears the raw
// microphone.
class AudioStreamPipeline {
public:
    explicit AudioStreamPipeline(RecorderSource source);
    ~AudioStreamPipeline();
    AudioStreamPipeline(const AudioStreamPipeline &) = delete;
    AudioStreamPipeline &operator=(const AudioStreamPipeline &) = delete;

    // Starts from the sound server's device `deviceId` (empty: its default);
    // the error text when the chain could not start.
    std::optional<QString> start(const QString &deviceId);
    // The samples captured since the last call, without waiting; empty when
    // none arrived.
    QByteArray takeAvailable();
    // True once the chain reported an error.
    bool failed();
    void release();

private:
    RecorderSource _source;
    GstElement *_pipeline = nullptr;
    GstElement *_sink = nullptr;
};

} // namespace plimor
