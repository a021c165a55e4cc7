#include "ui/voice/sound_submission.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/repositories/soundboard_requests.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t fileGlyph = 59672;

// The size test comes first because sliced() needs a range inside the array. A file cut short
// therefore just fails to match: "WAVE" at offset 8 needs at least 12 bytes.
bool startsWith(const QByteArray &bytes, qsizetype at, QByteArrayView expected)
{
    return bytes.size() >= at + expected.size() && QByteArrayView(bytes).sliced(at, expected.size()) == expected;
}

// The codec named by the first Ogg page's packet.
std::optional<QString> oggCodec(const QByteArray &bytes)
{
    // An Ogg page header has 27 fixed bytes, so this also makes the read of byte 26 below valid.
    if (bytes.size() < 28)
        return std::nullopt;
    // Byte 26 counts the entries of the segment table that follows the fixed header. Without
    // quint8, counts above 127 could read as negative and move the packet backwards.
    const int segments = quint8(bytes.at(26));
    // The table holds one byte per segment, so a page with one segment starts its packet at 27 + 1
    // = 28.
    const qsizetype packet = 27 + segments;
    if (startsWith(bytes, packet, "\x01vorbis"))
        return u"vorbis"_s;
    if (startsWith(bytes, packet, "OpusHead"))
        return u"opus"_s;
    // An Ogg stream with another codec ends here, and soundFormat() then rejects the whole file.
    return std::nullopt;
}

// TagLib keeps its own data, so edits made through the stream never reach the caller's array. The
// size is narrowed to unsigned int; submitTask() passes at most maxSoundBytes.
TagLib::ByteVector vectorOf(const QByteArray &bytes)
{
    return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

// The length is passed along because audio contains zero bytes, which would end a plain C string
// copy.
QByteArray bytesOf(const TagLib::ByteVector &vector)
{
    return QByteArray(vector.data(), qsizetype(vector.size()));
}

} // namespace

// Looks at content and never at a file name. For a bare MPEG frame, FF FB passes: FB & E0 is E0
// and FB & 06 is 02. FF F1 fails, since F1 & 06 is 0, the reserved layer value that AAC streams
// carry. Empty input matches nothing.
std::optional<QString> soundFormat(const QByteArray &bytes)
{
    // Bytes 4 to 7 hold the RIFF length and are skipped, as they differ from file to file.
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WAVE"))
        return u"wav"_s;
    if (startsWith(bytes, 0, "ID3"))
        return u"mp3"_s;
    // An MPEG audio frame: eleven set sync bits, a known layer.
    if (bytes.size() >= 2 && quint8(bytes.at(0)) == 0xFF && (quint8(bytes.at(1)) & 0xE0) == 0xE0 &&
        (quint8(bytes.at(1)) & 0x06) != 0)
        return u"mp3"_s;
    // "OggS" names just the container, so a known codec inside is required as well.
    if (startsWith(bytes, 0, "OggS") && oggCodec(bytes))
        return u"ogg"_s;
    return std::nullopt;
}

// Picks the TagLib class by content, demands readable audio, removes the tags in the memory stream
// and checks the result once more. The file on disk is not written to. A failed step gives none,
// so a caller never gets half-cleaned bytes.
std::optional<QByteArray> cleanSound(const QByteArray &bytes)
{
    const std::optional<QString> format = soundFormat(bytes);
    if (!format)
        return std::nullopt;
    // Declared outside the branches because each TagLib file object works on this stream without
    // owning it. The stream must outlive them and still hold the edited bytes at the end.
    TagLib::ByteVectorStream stream(vectorOf(bytes));
    if (*format == u"wav") {
        TagLib::RIFF::WAV::File file(&stream, true);
        // A cut header still parses: only a file with audio in it counts.
        if (!file.isValid() || !file.audioProperties() || file.audioProperties()->sampleRate() <= 0 ||
            file.audioProperties()->lengthInMilliseconds() <= 0)
            return std::nullopt;
        // strip() writes to the stream at once, so no save() follows here or in the MP3 branch.
        file.strip();
    } else if (*format == u"mp3") {
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true);
        if (!file.isValid() || !file.audioProperties() || file.audioProperties()->lengthInMilliseconds() <= 0)
            return std::nullopt;
        // AllTags covers ID3v1, ID3v2 and APE, which may sit at either end of the file.
        file.strip(TagLib::MPEG::File::AllTags);
    } else if (oggCodec(bytes) == u"vorbis") {
        TagLib::Ogg::Vorbis::File file(&stream, true);
        if (!file.isValid() || !file.tag() || !file.audioProperties() || file.audioProperties()->sampleRate() <= 0)
            return std::nullopt;
        // A Vorbis stream must keep its comment header, so the header is emptied, not cut out.
        // Text fields and pictures are stored apart and need a call each. Nothing changes in the
        // stream until save().
        file.tag()->removeAllFields();
        file.tag()->removeAllPictures();
        if (!file.save())
            return std::nullopt;
    } else {
        // soundFormat() answers "ogg" for Vorbis and Opus alone, so what is left for this branch
        // is Opus.
        TagLib::Ogg::Opus::File file(&stream, true);
        if (!file.isValid() || !file.tag() || !file.audioProperties() || file.audioProperties()->sampleRate() <= 0)
            return std::nullopt;
        file.tag()->removeAllFields();
        file.tag()->removeAllPictures();
        if (!file.save())
            return std::nullopt;
    }
    const QByteArray cleaned = bytesOf(*stream.data());
    // Taking tags out can change the first bytes. An MP3 accepted for its ID3 tag must now begin
    // with a frame sync, and is refused if something else stood behind the tag.
    if (!soundFormat(cleaned))
        return std::nullopt;
    return cleaned;
}

// ---- SubmitSoundForm --------------------------------------------------------

SubmitSoundForm::SubmitSoundForm(PlimorContext &context, QString serverId, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _serverId(std::move(serverId))
{
    setObjectName(u"sound-upload"_s);
    closeWhenWide(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    QPointer<SubmitSoundForm> self(this);
    PField::Options nameOptions;
    nameOptions.onChanged = [self](const QString &) {
        if (self)
            self->refresh();
    };
    _name = new PField(context, u"name"_s, QString(), nameOptions);
    _name->setObjectName(u"sound-name"_s);
    column->addWidget(_name);
    column->addSpacing(12);
    _emoji = new PField(context, u"soundEmoji"_s, u"\u266a"_s);
    _emoji->setObjectName(u"sound-emoji"_s);
    column->addWidget(_emoji);
    column->addSpacing(12);
    _file = new SoundFileButton(
        context, u"soundChooseFile"_s,
        [self] {
            if (self)
                self->choose();
        },
        PGlyph::line(fileGlyph), true);
    _file->setObjectName(u"sound-file"_s);
    column->addWidget(_file, 0, Qt::AlignLeft);
    column->addSpacing(8);
    _hint = plainLabel(context, QString(), context.theme().text.bodySmall, context.colors().onSurfaceVariant);
    _hint->setObjectName(u"sound-hint"_s);
    column->addWidget(_hint);
    column->addStretch();
    _send = new PButton(context, u"send"_s, [self] {
        if (self)
            self->submit();
    });
    _send->setObjectName(u"sound-send"_s);
    column->addWidget(_send);
    refresh();
}

// The emoji may stay empty, but a name of blanks does not count. Size and format are not judged
// here; submitTask() finds those out when it reads the file.
bool SubmitSoundForm::canSend() const
{
    return !_busy && !_picked.isEmpty() && !_name->text().trimmed().isEmpty();
}

void SubmitSoundForm::refresh()
{
    _send->setEnabled(canSend());
    _file->setEnabled(!_busy);
    _file->setFileName(_picked.isEmpty() ? QString() : QFileInfo(_picked).fileName());
    _hint->setText(_context.t(_statusKey.isEmpty() ? u"soundFileHint"_s : _statusKey));
}

void SubmitSoundForm::choose()
{
    if (_busy)
        return;
    runInBackground(chooseTask(), u"sound file"_s);
}

QCoro::Task<> SubmitSoundForm::chooseTask()
{
    QPointer<SubmitSoundForm> self(this);
    FileChoice choice;
    choice.title = _context.t(u"soundChooseFile"_s);
    choice.objectName = u"sound-file-dialog"_s;
    choice.nameFilter = _context.t(u"audioFiles"_s) + u" (*.wav *.mp3 *.ogg *.opus)"_s;
    QPointer<QWidget> parent(this);
    const QStringList files = co_await chooseFilesToOpen(parent, choice);
    // Closing the chooser without a choice gives an empty list; the file picked earlier then stays
    // picked.
    if (!self || files.isEmpty())
        co_return;
    setPickedFile(files.first());
}

// Stores the path unchecked. An empty path clears the choice, which hides the file name and
// disables Send.
void SubmitSoundForm::setPickedFile(QString path)
{
    _picked = std::move(path);
    refresh();
}

// Tests canSend() itself, as it is public and can be called without the button. A QCoro task runs
// at once up to its first suspension, so _busy is already set when this returns and a second call
// does nothing.
void SubmitSoundForm::submit()
{
    if (!canSend())
        return;
    runInBackground(submitTask(), u"sound upload"_s);
}

QCoro::Task<> SubmitSoundForm::submitTask()
{
    QPointer<SubmitSoundForm> self(this);
    _busy = true;
    _statusKey.clear();
    refresh();
    // Carries the outcome out of the try block. It turns true after the awaited request has
    // returned without throwing, so each exception on the way counts as not sent.
    bool sent = false;
    try {
        // The chooser's filter proves nothing: the file is known by its
        // first bytes and sent without its tags, or not at all.
        const QFileInfo info(_picked);
        // Turns away a large file by its reported size before it is opened.
        if (info.size() > maxSoundBytes)
            throw std::runtime_error("sound too large");
        QFile file(_picked);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("sound unreadable");
        // Asks for one byte more than allowed. If the file grew after the size test, 524289 bytes
        // come back and the next test refuses it, where a read of exactly the limit would have cut
        // the sound silently.
        const QByteArray bytes = file.read(maxSoundBytes + 1);
        if (bytes.size() > maxSoundBytes)
            throw std::runtime_error("sound too large");
        const std::optional<QByteArray> cleaned = cleanSound(bytes);
        if (!cleaned)
            throw std::runtime_error("not a sound");
        PlimorState *state = _context.app();
        if (!state)
            throw std::runtime_error("signed out");
        // Named first: a temporary inside a co_await is freed twice by g++ 12.
        QString name = _name->text().trimmed();
        QString emoji = _emoji->text().trimmed();
        QString fileName = info.fileName();
        QByteArray body = *cleaned;
        co_await SoundboardRequests::submitSound(state->services().rest(), _serverId, std::move(name), std::move(emoji),
                                                 std::move(fileName), std::move(body));
        sent = true;
    } catch (...) {}
    // The members may be gone after the upload, so this test must come before _busy is touched.
    if (!self)
        co_return;
    _busy = false;
    if (sent) {
        // The context and the window are fetched first: the signal and the closing below may end
        // this form, and the toast must not depend on it.
        PlimorContext &context = _context;
        QWidget *window = this->window();
        Q_EMIT submitted();
        closeCallPresentation(this);
        showPToast(window, context, context.t(u"soundSubmitted"_s));
        co_return;
    }
    _statusKey = u"soundFileHint"_s;
    refresh();
}

void SoundFileButton::setFileName(QString name)
{
    if (name == _fileName)
        return;
    _fileName = std::move(name);
    appearanceChanged();
    updateGeometry();
    update();
}

void SoundFileButton::appearanceChanged()
{
    PButton::appearanceChanged();
    // The picked file's name is the user's: shown as it is, never as a key.
    if (!_fileName.isEmpty()) {
        setText(_fileName);
        setAccessibleName(_fileName);
    }
}

void closeWhenWide(QWidget *content)
{
    auto *form = new ShownForm(content);
    // The first report is the form the sheet opened in; only a crossing
    // from narrow to wide closes it.
    auto narrow = std::make_shared<bool>(false);
    QObject::connect(form, &ShownForm::formChanged, content, [content, narrow](bool wide) {
        if (wide && *narrow)
            closeCallPresentation(content);
        *narrow = !wide;
    });
}

// Does nothing without a widget to open from or a context. The body callback keeps its own copy of
// the server id, since the sheet builds the form when it needs it.
QCoro::Task<> showSubmitSound(QPointer<QWidget> context, PlimorContext *plimor, QString serverId)
{
    if (!context || !plimor)
        co_return;
    CallSheet sheet;
    sheet.title = plimor->t(u"soundUpload"_s);
    sheet.heightFactor = 0.65;
    sheet.closeControl = true;
    sheet.body = [serverId](PlimorContext &made, QScrollArea *) -> QWidget * {
        return new SubmitSoundForm(made, serverId);
    };
    co_await showCallSheet(context, plimor, std::move(sheet));
}

// ---- pending sounds ---------------------------------------------------------

namespace {

class PendingSoundsList : public QWidget {
public:
    PendingSoundsList(PlimorContext &context, QString serverId, std::function<void()> changed)
        : _context(context),
          _serverId(std::move(serverId)),
          _changed(std::move(changed))
    {
        setObjectName(u"sound-pending"_s);
        _column = new QVBoxLayout(this);
        _column->setContentsMargins(16, 0, 16, 16);
        closeWhenWide(this);
        reload();
    }

    void reload() { runInBackground(reloadTask(), u"pending sounds"_s); }

private:
    QCoro::Task<> reloadTask()
    {
        QPointer<QWidget> self(this);
        // Numbers this load. If reload 2 starts while reload 1 still waits, the answer to 1 finds
        // _generation at 2 and is dropped, so an old list cannot replace a newer one.
        const quint64 generation = ++_generation;
        show(std::nullopt, false);
        // Stays unset when there is no state or the request throws, which the last line turns into
        // the error text. An empty list is a success and simply shows no sounds.
        std::optional<QList<JsonMap>> pending;
        try {
            if (PlimorState *state = _context.app())
                pending = co_await SoundboardRequests::pendingSounds(state->services().rest(), _serverId);
        } catch (...) {}
        if (!self || generation != _generation)
            co_return;
        show(pending, !pending);
    }

    // No list with failed false means loading, and failed true means the error text. The former
    // content is deleted first, along with its buttons and their callbacks.
    void show(const std::optional<QList<JsonMap>> &pending, bool failed)
    {
        if (_content)
            delete _content;
        _content = new QWidget(this);
        auto *column = new QVBoxLayout(_content);
        column->setContentsMargins(0, 0, 0, 0);
        const PlimorTheme &theme = _context.theme();
        if (failed || !pending) {
            QLabel *text = plainLabel(_context, _context.t(failed ? u"error"_s : u"loading"_s), theme.text.bodyMedium,
                                      _context.colors().onSurface);
            text->setObjectName(failed ? u"sound-pending-error"_s : u"sound-pending-loading"_s);
            text->setAlignment(Qt::AlignCenter);
            column->addWidget(text);
        } else {
            QPointer<QWidget> self(this);
            PlimorContext *plimor = &_context;
            for (const JsonMap &sound : *pending) {
                const QString id = string(sound[u"id"]);
                QLabel *title = plainLabel(_context, string(sound[u"emoji"]) + u" "_s + string(sound[u"name"]),
                                           theme.text.titleMedium, _context.colors().onSurface);
                title->setObjectName(u"sound-pending-title"_s);
                column->addWidget(title);
                auto *buttons = new QHBoxLayout;
                // One pass per button; the flag picks label and object name and is finally what
                // moderateSound() receives.
                for (const bool approve : {true, false}) {
                    auto *button = new PTextButton(_context, approve ? u"approve"_s : u"reject"_s);
                    button->setObjectName(approve ? u"sound-approve"_s : u"sound-reject"_s);
                    const QString serverId = _serverId;
                    // A bare pointer to the object that self guards. It may be used only after
                    // self has been tested.
                    auto *list = this;
                    button->setOnPressed([self, plimor, serverId, id, approve, list] {
                        if (!self)
                            return;
                        runInBackground(perform(self, plimor,
                                                [self, plimor, serverId, id, approve, list]() -> QCoro::Task<> {
                                                    return decide(self, plimor, serverId, id, approve, list);
                                                }),
                                        u"sound moderation"_s);
                    });
                    buttons->addWidget(button);
                }
                buttons->addStretch();
                column->addLayout(buttons);
            }
        }
        column->addStretch();
        _column->addWidget(_content);
        // Qt does not show a new child of an already visible parent by itself, which is the case
        // on each reload.
        _content->show();
    }

    // Static, with its arguments held in the coroutine, so it does not rely on the list while the
    // request runs. If the request throws, neither the reload nor the callback below is reached.
    static QCoro::Task<> decide(QPointer<QWidget> self, PlimorContext *plimor, QString serverId, QString soundId,
                                bool approve, PendingSoundsList *list)
    {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        co_await SoundboardRequests::moderateSound(state->services().rest(), serverId, soundId, approve);
        if (!self)
            co_return;
        list->reload();
        // The callback is optional, and calling an empty std::function would throw.
        if (list->_changed)
            list->_changed();
    }

    PlimorContext &_context;
    QString _serverId;
    std::function<void()> _changed;
    QVBoxLayout *_column = nullptr;
    QWidget *_content = nullptr;
    // Raised by each reload; just the load holding the latest number may show its result.
    quint64 _generation = 0;
};

} // namespace

QCoro::Task<> showPendingSounds(QPointer<QWidget> context, PlimorContext *plimor, QString serverId,
                                std::function<void()> changed)
{
    if (!context || !plimor)
        co_return;
    CallSheet sheet;
    sheet.title = plimor->t(u"soundPending"_s);
    sheet.heightFactor = 0.85;
    sheet.closeControl = true;
    sheet.body = [serverId, changed](PlimorContext &made, QScrollArea *) -> QWidget * {
        auto *list = new PendingSoundsList(made, serverId, changed);
        // Often one or two sounds: the sheet follows the list's height.
        fitSheetToContent(list);
        return list;
    };
    co_await showCallSheet(context, plimor, std::move(sheet));
}

} // namespace plimor
