#pragma once

// Uploading a sound to a server's soundboard and moderating the sounds
// members submitted.

#include "ui/kit/controls/p_button.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace plimor {

class PField;
class PlimorContext;

// The largest sound file the service takes.
inline constexpr qint64 maxSoundBytes = 524288;

// The audio format of a file by its first bytes: "wav" (RIFF WAVE), "mp3"
// (an ID3 tag or an MPEG frame sync), "ogg" (Ogg with Vorbis or Opus); none
// for anything else, whatever the file is called.
std::optional<QString> soundFormat(const QByteArray &bytes);

// The file with its metadata tags taken out and its audio left as it was;
// none when it is no sound file or cannot be read as one.
std::optional<QByteArray> cleanSound(const QByteArray &bytes);

// Closes the sheet that holds `content` when its window widens past the
// breakpoint: the soundboard and the sheets it opens belong to the narrow
// call screens.
void closeWhenWide(QWidget *content);

// Opens the upload form for the server `serverId`. Completes when it closes.
QCoro::Task<> showSubmitSound(QPointer<QWidget> context, PlimorContext *plimor, QString serverId);

// Opens the list of the server's sounds waiting for moderation;
// `changed` runs after each decision the service took.
QCoro::Task<> showPendingSounds(QPointer<QWidget> context, PlimorContext *plimor, QString serverId,
                                std::function<void()> changed);

// The upload form's file button: "soundChooseFile" until a file is picked,
// then that file's name.
class SoundFileButton : public PButton {
    Q_OBJECT

public:
    using PButton::PButton;

    void setFileName(QString name);
    const QString &fileName() const { return _fileName; }

protected:
    void appearanceChanged() override;

private:
    QString _fileName;
};

// The upload form itself, for tests.
class SubmitSoundForm : public QWidget {
    Q_OBJECT

public:
    SubmitSoundForm(PlimorContext &context, QString serverId, QWidget *parent = nullptr);

    void choose();
    void setPickedFile(QString path);
    void submit();
    bool busy() const { return _busy; }
    bool canSend() const;
    const QString &statusKey() const { return _statusKey; }

Q_SIGNALS:
    void submitted();

private:
    QCoro::Task<> chooseTask();
    QCoro::Task<> submitTask();
    void refresh();

    PlimorContext &_context;
    QString _serverId;
    QString _picked;
    bool _busy = false;
    QString _statusKey;
    PField *_name = nullptr;
    PField *_emoji = nullptr;
    SoundFileButton *_file = nullptr;
    QLabel *_hint = nullptr;
    PButton *_send = nullptr;
};

} // namespace plimor
