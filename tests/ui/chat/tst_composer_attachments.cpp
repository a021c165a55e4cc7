// Files on their way into a message: batches examined and refused, the size
// checks, photos through a test photo editor and out with their caption, the
// upload's preparation, cancel and retry, against the service double.

#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "core/rules/media_rules.h"
#include "data/http/api_error.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/failure.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_attachment_rows.h"
#include "ui/chat/composer_attachments.h"
#include "ui/chat/composer_field.h"
#include "ui/chat/photo_editor_slot.h"
#include "ui/chat/polls/poll_editor.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/community_panel.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// 25 × 1,048,576 bytes. The refusal text is expected to say 25 for this limit, so the number shown
// to the user counts units of 1,048,576 bytes, not of a million.
constexpr qint64 twentyFiveMebibytes = 26'214'400;
// About 28.6 units of 1,048,576 bytes, so it is over the limit of 25 by either way of counting.
constexpr qint64 thirtyMegabytes = 30'000'000;

// Really encoded rather than a few bytes under a picture's name: an attached picture is decoded
// and cleaned before it is sent, and one that cannot be read is refused.
QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A WebP head with a "VP8X" chunk whose flags byte is `flags`.
QByteArray riffChunk(const QByteArray &fourcc, const QByteArray &body)
{
    QByteArray chunk = fourcc;
    // RIFF stores the body's length as four bytes, lowest first: a body of 10 bytes gives 0A 00 00
    // 00.
    for (int shift = 0; shift < 32; shift += 8)
        chunk += char((body.size() >> shift) & 0xFF);
    chunk += body;
    // Chunks start at even offsets, so an odd body gets one zero byte after it. The length written
    // above does not count that byte; counting it would make a reader take the padding for data.
    if (body.size() & 1)
        chunk += '\0';
    return chunk;
}

// An extended WebP of one 4 × 4 frame with the header flags given; with
// the animation flag, that frame is the animation's only one.
QByteArray webpBytes(quint8 flags)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(QColor(0, 128, 255, 200));
    QByteArray simple;
    QBuffer buffer(&simple);
    buffer.open(QIODevice::WriteOnly);
    // At quality 100 the writer encodes without loss and keeps the transparency inside the single
    // image chunk. A lossy picture with alpha would bring a VP8X header of its own, which must not
    // end up inside the frame built below.
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(100);
    writer.write(image);
    // Skips "RIFF", the four length bytes and "WEBP", 12 bytes in all, and leaves the image chunk
    // with its own header, ready to be placed in another container.
    const QByteArray frame = simple.mid(12);
    // Width and height are each stored less one in three bytes, lowest first, so 03 00 00 stands
    // for 4 pixels. The length 6 is given because the literal contains zero bytes, at which it
    // would otherwise end.
    const QByteArray canvas("\x03\0\0\x03\0\0", 6);
    QByteArray chunks = riffChunk("VP8X", char(flags) + QByteArray(3, '\0') + canvas);
    // 0x02 is the animation bit of the VP8X flags. The ANMF body holds the frame's position (six
    // zero bytes), its size, a duration of 0x64 = 100 ms in three bytes and a flags byte, then the
    // image chunk itself. Without the bit the image chunk follows the header directly.
    if (flags & 0x02) {
        chunks += riffChunk("ANIM", QByteArray(6, '\0'));
        chunks += riffChunk("ANMF", QByteArray(6, '\0') + canvas + QByteArray("\x64\0\0\0", 4) + frame);
    } else {
        chunks += frame;
    }
    // The four letters "WEBP" belong to the outer chunk's body, so the outer length counts them
    // too.
    return riffChunk("RIFF", "WEBP" + chunks);
}

// Wraps a ready list as the asynchronous source that receiveAttachments() takes. The lambda holds
// its own copy of the list, so the caller's temporary may go before the source is asked.
AttachmentSource batchOf(QList<AttachmentFile> files)
{
    return [files]() -> QCoro::Task<QList<AttachmentFile>> { co_return files; };
}

} // namespace

// Qt Test runs init() before and cleanup() after each data row, so every row has its own service
// double, session and folder. A test sets up the double first, then calls composer(), and then
// drives the attachments directly or through the widgets.
class ComposerAttachmentsTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Ids of the seeded user, servers, channels and direct message. The helpers below rely on the
    // first server having at least two channels.
    FakeSeededAccount _account;
    // Built over the fixture's state, so it has to go before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    // Set by composer() and owner of the composer. toasts() and the tests that search the window
    // for pickers or panels need composer() to have been called.
    std::unique_ptr<QWidget> _window;
    // Holds the files on disk that the attachments are made from, so it must last as long as an
    // upload may still read them.
    std::unique_ptr<QTemporaryDir> _folder;
    // Every toast the window showed, also those that have gone: a large
    // upload can outlast a toast's four seconds.
    QList<ToastPointer> _toastsShown;
    // What the test photo editor was opened with, and what it gives back.
    QList<AberturaDoEditor> _openings;
    // Empty stands for a user who left the editor without sending; init() puts it back to that.
    std::optional<ZuEnvioDeFotos> _edited;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    QString guild() const { return _account.guildIds.first(); }
    // The channel init() opens. It belongs to the server made public there, so the photo editor is
    // allowed in it until a test says otherwise.
    QString general() const { return _account.channelIds.value(guild()).first(); }
    // A second channel of the same server, for switching away while an upload runs.
    QString clips() const { return _account.channelIds.value(guild()).at(1); }

    void open(const QString &channelId)
    {
        // The channel must be readable by the signed-in user, since the lookup's result is
        // dereferenced unchecked. Listeners are told only once the selection has finished, so a
        // composer already on screen sees the new channel.
        await(state().chat().selectChannel(*state().chat()._readableChannel(channelId)));
        state().notifyListeners();
    }

    // Builds a fresh window with one composer in it. The window owns the composer, so the returned
    // reference ends with the next call or with cleanup(). Settings the composer should start
    // with, such as the motion setting, are made before the call.
    Composer &composer()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(1000, 600);
        auto *column = new QVBoxLayout(_window.get());
        auto *made = new Composer(*_context, {}, _window.get());
        // Pushes the composer to the bottom edge, which leaves room above it for panels that open
        // over the attach button.
        column->addStretch();
        column->addWidget(made);
        _toastsShown.clear();
        PToasts *stack = PToasts::of(_window.get(), *_context);
        // The stack reports its present toasts on each change, so a toast turns up here several
        // times; the check for one already listed keeps it to a single entry. The connection ends
        // with the window.
        connect(stack, &PToasts::toastsChanged, _window.get(), [this, stack] {
            for (const ToastPointer &toast : stack->toasts())
                if (!_toastsShown.contains(toast))
                    _toastsShown.append(toast);
        });
        _window->show();
        return *made;
    }

    // Writes real bytes under the given name. A name used twice in one test overwrites the earlier
    // file. A failed write aborts the run, because a short fixture would give misleading results
    // in the size and content tests.
    AttachmentFile file(const QString &name, const QByteArray &bytes)
    {
        const QString path = _folder->filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write the fixture");
        // Closed before the attachment is made, so that buffered bytes are on disk and the file
        // has its full length when it is looked at.
        out.close();
        return AttachmentFile::fromPath(path);
    }

    // A file of `length` zero bytes that takes no room on disk.
    AttachmentFile sparseFile(const QString &name, qint64 length)
    {
        const QString path = _folder->filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || !out.resize(length))
            qFatal("cannot make the sparse fixture");
        out.close();
        return AttachmentFile::fromPath(path);
    }

    AttachmentFile pdf(const QString &name = u"notes.pdf"_s) { return file(name, "%PDF-1.4\n%%EOF\n"); }
    AttachmentFile png(const QString &name = u"beach.png"_s) { return file(name, pngBytes()); }

    // Builds what the editor gives back. Each photo's body is "edited:" and its name, for example
    // "edited:beach.jpg", so a test can tell the editor's output from the picture that went in.
    // The flag beside the name asks for HD.
    ZuEnvioDeFotos editedPhotos(const QList<std::pair<QString, bool>> &photos, const QString &caption)
    {
        ZuEnvioDeFotos result;
        for (const auto &[name, hd] : photos)
            result.fotos.append(ZuFotoEditada{name, "edited:" + name.toUtf8(), hd});
        result.legenda = caption;
        return result;
    }

    // Message requests as the double received them, so a count of 0 shows that nothing was even
    // attempted.
    QList<FakeRequest> sentMessages(const QString &channelId)
    {
        return service().requestsTo("POST", u"/channels/%1/messages"_s.arg(channelId));
    }

    // Names in the order the uploads arrived. An upload the moderation rejected is listed as well,
    // so a photo that was retried appears twice.
    QStringList uploadedNames()
    {
        QStringList names;
        for (const FakeUpload &upload : fakeUploads(service()))
            if (const FakeFormPart *part = upload.part("file"))
                names.append(QString::fromUtf8(part->fileName.value_or(QByteArray())));
        return names;
    }

    QList<ToastPointer> toasts() { return PToasts::of(_window.get(), *_context)->toasts(); }
    // Adds up the toasts' own counters instead of counting toasts: equal messages may be merged
    // into one toast with a higher count, and three notices must give 3 either way.
    int toastCount(const QString &message)
    {
        int count = 0;
        for (const ToastPointer &toast : _toastsShown)
            if (toast->message == message)
                count += toast->count;
        return count;
    }
    QString retentionNotice(int days) { return state().t(u"attachmentExpiryNotice"_s, days); }

    // Reduces the list to plain strings, so that a comparison covers the order of the ids as well
    // as their presence.
    static QStringList idsOf(const Json &list)
    {
        QStringList ids;
        for (const Json &id : list.toList())
            ids.append(string(id));
        return ids;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(true, true));
        _account = service().seedAccount();
        // The user's own server is a public one: discoverable, and its
        // everyone role sees, writes and attaches.
        for (JsonMap &record : service().records().guilds) {
            // Only the server the tests open is altered, and this happens before the sign-in, so
            // the client loads the changed record during its bootstrap.
            if (string(record[u"id"]) != guild())
                continue;
            record.insert(u"features"_s, JsonList{u"discoverable"_s});
            // The everyone role carries the server's own id. The three permissions are the least
            // the tests need: seeing the channel, writing in it and attaching files.
            record.insert(u"roles"_s, JsonList{JsonMap{{u"id"_s, guild()},
                                                       {u"name"_s, u"@everyone"_s},
                                                       {u"permissions"_s,
                                                        Permissions::view | Permissions::send | Permissions::attach}}});
        }
        // The session has to be accepted before the bootstrap, which loads data in its name. The
        // context and the channel selection come after the state reports ready.
        const FakeSession session = service().signIn(_account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(_fixture.waitForReady());
        _context = stateContext(&state());
        _folder = std::make_unique<QTemporaryDir>();
        QVERIFY(_folder->isValid());
        // Qt Test uses one object for the whole run, so what an earlier row left in these members
        // has to be cleared by hand.
        _openings.clear();
        _edited.reset();
        // Stands in for the editor: it notes what it was opened with and answers at once with
        // _edited. A test may set _edited at any time before the editor opens, because it is read
        // only at that moment.
        photoEditorTestHook() = [this](QPointer<QWidget>,
                                       AberturaDoEditor opening) -> QCoro::Task<std::optional<ZuEnvioDeFotos>> {
            _openings.append(opening);
            co_return _edited;
        };
        // The server is selected before its channel, since the tests read both from the navigation
        // state.
        await(state().guildEntry().selectGuild(guild()));
        open(general());
        QVERIFY(state().navigation().guild());
    }
    void cleanup()
    {
        // The hook is global and captures this object, so it is taken away first. Then the order
        // follows the dependencies: window before context, context before the state in the
        // fixture, and the folder last, when nothing reads from it any more.
        photoEditorTestHook() = nullptr;
        _window.reset();
        _context.reset();
        _fixture.stop();
        _folder.reset();
    }

    // Each row changes one value of a channel and server that pass, so a refusal can come from
    // that value alone. The first row changes just the name and shows that the starting point is
    // accepted.
    void thePublicPhotoChannelRule_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Json>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("discoverable and seen by everyone") << u"guild"_s << u"name"_s << Json(u"Ana"_s) << true;
        QTest::newRow("private channel") << u"channel"_s << u"private"_s << Json(true) << false;
        QTest::newRow("age-restricted channel") << u"channel"_s << u"age_restricted"_s << Json(true) << false;
        QTest::newRow("private server") << u"guild"_s << u"private"_s << Json(true) << false;
        QTest::newRow("adult server") << u"guild"_s << u"age_rating"_s << Json(u"adult"_s) << false;
        QTest::newRow("teen server") << u"guild"_s << u"age_rating"_s << Json(u"teen"_s) << true;
        QTest::newRow("not discoverable") << u"guild"_s << u"features"_s << Json(JsonList()) << false;
        // The right word as a bare string must not count: the features have to be a list that
        // contains it.
        QTest::newRow("features that are no list") << u"guild"_s << u"features"_s << Json(u"discoverable"_s) << false;
        QTest::newRow("hidden from everyone")
            << u"channel"_s << u"overwrites"_s
            << Json(JsonList{
                   JsonMap{{u"role_id"_s, u"everyone"_s}, {u"allow"_s, qint64(0)}, {u"deny"_s, Permissions::view}}})
            << false;
        // Both this row and the one before take the view right from everyone, there through the
        // channel's overwrite and here through the server's role itself.
        QTest::newRow("everyone sees nothing")
            << u"guild"_s << u"roles"_s
            << Json(JsonList{
                   JsonMap{{u"id"_s, u"everyone"_s}, {u"name"_s, u"@everyone"_s}, {u"permissions"_s, qint64(0)}}})
            << false;
    }

    void thePublicPhotoChannelRule()
    {
        QFETCH(QString, record);
        QFETCH(QString, key);
        QFETCH(Json, value);
        QFETCH(bool, accepted);
        // The everyone role's id is the server's, known only now.
        if (value.isList()) {
            // Rebuilds the list with the placeholder "everyone" replaced by the server's id, in a
            // role's "id" and in an overwrite's "role_id". Left as it is, the placeholder would
            // match no role and the row would not test what it names.
            JsonList entries;
            for (const Json &entry : value.toList()) {
                JsonMap map = object(entry);
                for (const QString &idKey : {u"id"_s, u"role_id"_s})
                    if (string(map[idKey]) == u"everyone")
                        map.insert(idKey, guild());
                entries.append(map);
            }
            value = Json(entries);
        }
        // The open channel and server are views over shared records.
        JsonMap target =
            record == u"guild" ? state().navigation().guild()->record() : state().navigation().channel()->record();
        // Writes straight into the record the state reads, so the rule sees the value without
        // another request to the service.
        target.insert(key, value);
        QCOMPARE(isPublicPhotoChannel(state()), accepted);
    }

    // "official" is enough by itself: the features are emptied first, so discoverability cannot be
    // what makes the server pass. The same account's direct message is refused although no server
    // setting stands against it.
    void anOfficialServerIsPublicAndConversationsNever()
    {
        JsonMap server = state().navigation().guild()->record();
        server.insert(u"features"_s, JsonList());
        server.insert(u"official"_s, true);
        QVERIFY(isPublicPhotoChannel(state()));
        open(_account.dmId);
        QVERIFY(!isPublicPhotoChannel(state()));
    }

    void aPhotoAndADocumentLeaveAsOneMessage_data()
    {
        QTest::addColumn<bool>("hd");
        QTest::newRow("hd") << true;
        QTest::newRow("standard") << false;
    }

    // The editor gets the photo with the places left; the edited photo goes
    // up first, the document after it, and one message carries both with
    // the caption.
    void aPhotoAndADocumentLeaveAsOneMessage()
    {
        QFETCH(bool, hd);
        setFakePhotoEditorPublic(service(), general(), true);
        Composer &made = composer();
        // Two files already pending take two of the message's ten places, and their ids must come
        // first when the message is sent.
        made.addPendingAttachments(JsonList{JsonMap{{u"id"_s, u"earlier-1"_s}, {u"filename"_s, u"a.txt"_s}},
                                            JsonMap{{u"id"_s, u"earlier-2"_s}, {u"filename"_s, u"b.txt"_s}}});
        // Text typed before the batch is handed to the editor as the caption to start from; the
        // caption that comes back replaces it.
        QTest::keyClicks(made.field(), u"look"_s);
        _edited = editedPhotos({{u"beach.jpg"_s, hd}}, u"Sunset"_s);

        await(made.attachments().receiveAttachments(batchOf({png(), pdf()})));

        QCOMPARE(_openings.size(), 1);
        QCOMPARE(_openings.first().fotos.size(), 1);
        QCOMPARE(_openings.first().fotos.first().nome, u"beach.png"_s);
        // Ten places less the two pending files and the document of the same batch leave 7 for
        // photos.
        QCOMPARE(_openings.first().maximoDeFotos, 10 - 2 - 1);
        QCOMPARE(_openings.first().legenda, u"look"_s);
        QCOMPARE(_openings.first().limiteDeBytes, twentyFiveMebibytes);
        QCOMPARE(_openings.first().limiteDaLegenda, 2000);

        const QList<FakeUpload> uploads = fakeUploads(service());
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploadedNames(), QStringList({u"beach.jpg"_s, u"notes.pdf"_s}));
        // The editor's bytes go up exactly as it gave them, not the picture that was dropped in.
        QCOMPARE(uploads.at(0).part("file")->body, QByteArray("edited:beach.jpg"));
        QCOMPARE(uploads.at(0).field("photo_editor"), hd ? u"hd"_s : u"standard"_s);
        // The document is an ordinary upload and carries no editor field, even though it travels
        // with an edited photo.
        QVERIFY(!uploads.at(1).part("photo_editor"));
        for (const FakeUpload &upload : uploads) {
            QCOMPARE(upload.channelId, general());
            QCOMPARE(upload.field("expected_user_id"), _account.userId);
        }

        // Sending may still be under way when the batch has been received, so the finished state
        // is waited for before the message and the emptied composer are examined.
        QVERIFY(spinUntil([&] { return !made.sending(); }));
        const QList<FakeRequest> messages = sentMessages(general());
        QCOMPARE(messages.size(), 1);
        const JsonMap body = messages.first().json().toMap();
        QCOMPARE(string(body[u"content"]), u"Sunset"_s);
        // The ids follow the order in the composer: the files that were pending, then the photo,
        // then the document.
        QCOMPARE(idsOf(body[u"attachment_ids"]),
                 QStringList({u"earlier-1"_s, u"earlier-2"_s, string(uploads.at(0).record[u"id"]),
                              string(uploads.at(1).record[u"id"])}));
        QVERIFY(made.pendingAttachments().isEmpty());
        QVERIFY(!made.attachments().pendingPhotoMessage());
        QCOMPARE(made.text(), QString());
    }

    void picturesTheEditorCannotTakeLeaveAsAttachments_data()
    {
        QTest::addColumn<bool>("directMessage");
        QTest::addColumn<Json>("policyAnswer");
        QTest::addColumn<bool>("editor");
        // The policy says yes in this row, so it is the direct message itself that keeps the
        // editor shut.
        QTest::newRow("direct message") << true << Json(true) << true;
        QTest::newRow("refused by the policy") << false << Json(false) << true;
        // A null answer counts like a refusal: without a clear yes the picture does not go to the
        // editor.
        QTest::newRow("policy cannot tell") << false << Json(nullptr) << true;
        QTest::newRow("no editor") << false << Json(true) << false;
    }

    // The editor is an extra: where it cannot take the picture, the picture
    // goes up as an attachment like the document, in the batch's order.
    void picturesTheEditorCannotTakeLeaveAsAttachments()
    {
        QFETCH(bool, directMessage);
        QFETCH(Json, policyAnswer);
        QFETCH(bool, editor);
        const QString channelId = directMessage ? _account.dmId : general();
        setFakePhotoEditorPublic(service(), channelId, policyAnswer);
        if (directMessage)
            open(channelId);
        if (!editor)
            photoEditorTestHook() = nullptr;
        Composer &made = composer();
        // A result is ready although the editor must not open. Were it used, the upload would be
        // called beach.jpg instead of beach.png.
        _edited = editedPhotos({{u"beach.jpg"_s, true}}, u"never"_s);

        await(made.attachments().receiveAttachments(batchOf({png(), pdf()})));

        QVERIFY(_openings.isEmpty());
        QCOMPARE(uploadedNames(), QStringList({u"beach.png"_s, u"notes.pdf"_s}));
        for (const FakeUpload &upload : fakeUploads(service())) {
            QCOMPARE(upload.channelId, channelId);
            QVERIFY(!upload.part("photo_editor"));
        }
        // Without the editor nothing is sent by itself: both files wait in the composer until the
        // user sends the message.
        QCOMPARE(made.pendingAttachments().size(), 2);
        QVERIFY(!made.attachments().pendingPhotoMessage());
        QCOMPARE(sentMessages(channelId).size(), 0);
    }

    void webpPhotosAreStillOnes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("toTheEditor");
        QTest::newRow("animated") << webpBytes(0x02) << false;
        // 0x12 is the alpha bit 0x10 together with the animation bit 0x02. The rows show that the
        // animation bit alone decides and that alpha changes nothing.
        QTest::newRow("animated with alpha") << webpBytes(0x12) << false;
        QTest::newRow("still with alpha") << webpBytes(0x10) << true;
        // Four bytes are too few to hold the flags, so no animation can be found and the file is
        // treated as a still photo.
        QTest::newRow("shorter than a head") << QByteArray("RIFF") << true;
    }

    void webpPhotosAreStillOnes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, toTheEditor);
        setFakePhotoEditorPublic(service(), general(), true);
        Composer &made = composer();
        _edited = editedPhotos({{u"sticker.webp"_s, false}}, QString());
        const AttachmentFile picture = file(u"sticker.webp"_s, bytes);
        // Asked directly first and then through a whole batch, so that the decision and the path
        // taken from it are both covered.
        QCOMPARE(await(made.attachments().isEditablePhoto(picture)), toTheEditor);

        await(made.attachments().receiveAttachments(batchOf({picture})));
        QCOMPARE(_openings.size(), toTheEditor ? 1 : 0);
        const QList<FakeUpload> uploads = fakeUploads(service());
        QCOMPARE(uploads.size(), 1);
        // Only an edited photo carries the editor's field.
        QCOMPARE(uploads.first().part("photo_editor") != nullptr, toTheEditor);
        // An animated picture must arrive byte for byte; an edit or a re-encoding could leave a
        // single frame of it.
        if (!toTheEditor)
            QCOMPARE(uploads.first().part("file")->body, bytes);
    }

    void anExecutableRefusesTheWholeBatch_data()
    {
        QTest::addColumn<QString>("name");
        // Windows ignores dots and blanks at the end of a name and the case of its letters, so
        // this would still start as a batch file.
        QTest::newRow("capitals, a dot and a blank") << u"tool.BAT. "_s;
        // On NTFS the part after the colon names a stream of setup.msi, so the ending that matters
        // is the one before the colon.
        QTest::newRow("alternate stream") << u"setup.msi:hidden"_s;
        QTest::newRow("script") << u"run.ps1"_s;
    }

    void anExecutableRefusesTheWholeBatch()
    {
        QFETCH(QString, name);
        Composer &made = composer();
        // The harmless PDF comes first in the batch, which shows that the names are all examined
        // before any file is sent.
        const std::optional<ApiErrorDisplay> refused =
            failureOf<ApiErrorDisplay>(made.attachments().receiveAttachments(batchOf({pdf(), file(name, "x")})));
        QVERIFY(refused);
        QCOMPARE(refused->message, state().t(u"executableBlocked"_s));
        QVERIFY(fakeUploads(service()).isEmpty());
        // The refusal needs nothing from the service, so not even the upload policy has been
        // requested.
        QCOMPARE(service().count("GET", u"/attachments/policy"_s), 0);
        QVERIFY(made.pendingAttachments().isEmpty());
        QVERIFY(!made.attachments().receivingFiles());
    }

    void theSizeChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("limit");
        // Past the first check the retention notice shows and the bytes are
        // read; a refusal before it reads nothing.
        QTest::addColumn<bool>("passesFirstCheck");
        // The number of megabytes the refusal must name; empty where the upload has to succeed.
        QTest::addColumn<QString>("refusal");
        QTest::newRow("30 MB JPEG: re-encoded, still too large")
            << u"photo.jpg"_s << thirtyMegabytes << twentyFiveMebibytes << true << u"25"_s;
        // One byte past the largest JPEG the composer would try to shrink. It is refused by its
        // length alone, without reading it.
        QTest::newRow("JPEG past what is worth reading")
            << u"huge.jpeg"_s << ComposerAttachments::largestPictureToShrink + 1 << twentyFiveMebibytes << false
            << u"25"_s;
        // PDFs and GIFs are not made smaller by the composer, so being over the limit settles it
        // at once, unlike the JPEG of the same length.
        QTest::newRow("30 MB PDF") << u"book.pdf"_s << thirtyMegabytes << twentyFiveMebibytes << false << u"25"_s;
        QTest::newRow("30 MB GIF") << u"loop.gif"_s << thirtyMegabytes << twentyFiveMebibytes << false << u"25"_s;
        // The limit is 26,214,399 bytes and the file is one byte longer. 26,214,399 ÷ 1,048,576 is
        // just under 25, and the text must say 24, since 25 would promise more than is accepted.
        QTest::newRow("limit rounds down")
            << u"book.pdf"_s << twentyFiveMebibytes << twentyFiveMebibytes - 1 << false << u"24"_s;
        // An empty file is refused with the same words as one that is too large.
        QTest::newRow("empty file") << u"empty.pdf"_s << qint64(0) << twentyFiveMebibytes << false << u"25"_s;
        // Small, so that the whole transfer stays quick under a sanitizer.
        QTest::newRow("at the limit") << u"book.pdf"_s << qint64(1'048'576) << qint64(1'048'576) << true << QString();
    }

    void theSizeChecks()
    {
        QFETCH(QString, name);
        QFETCH(qint64, length);
        QFETCH(qint64, limit);
        QFETCH(bool, passesFirstCheck);
        QFETCH(QString, refusal);
        // Only the .jpg row reaches the re-encoder. The .jpeg row is refused by its length before
        // that, so it runs even without the re-encoder's rules.
        if (name.endsWith(u".jpg") && !compressibleImage(name))
            QSKIP("the re-encoder's rules have not arrived");
        setFakeUploadLimit(service(), limit);
        Composer &made = composer();
        const std::optional<ApiErrorDisplay> refused =
            failureOf<ApiErrorDisplay>(made.attachments().upload(sparseFile(name, length)));
        // 30 days is the period the double announces unless a test sets another. The notice must
        // show exactly once, and only for a file that got past the first check.
        QCOMPARE(toastCount(retentionNotice(30)), passesFirstCheck ? 1 : 0);
        if (refusal.isEmpty()) {
            QVERIFY(!refused);
            QCOMPARE(made.pendingAttachments().size(), 1);
            // The limit itself is still allowed, and the whole file has to arrive, not just a
            // request for it.
            QCOMPARE(fakeUploads(service()).first().part("file")->body.size(), length);
        } else {
            QVERIFY(refused);
            QCOMPARE(refused->message, state().t(u"attach"_s) + u" · "_s + refusal + u" MB"_s);
            QVERIFY(fakeUploads(service()).isEmpty());
        }
        QVERIFY(!made.attachments().uploading());
    }

    // Whatever its name, a picture goes up as its pixels only; one that
    // cannot be cleaned is refused, and nothing of it is sent.
    void anAttachedPictureLeavesWithoutItsDetails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("whole");
        QTest::newRow("under a picture's name") << u"screen.png"_s << true;
        // The content decides, not the name: a picture called notes.txt must lose its details as
        // well.
        QTest::newRow("under a text name") << u"notes.txt"_s << true;
        QTest::newRow("cut short") << u"screen.png"_s << false;
    }

    void anAttachedPictureLeavesWithoutItsDetails()
    {
        QFETCH(QString, name);
        QFETCH(bool, whole);
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 255, 100));
        // Qt stores this text in the PNG as a tEXt chunk, which stands here for the place or
        // device details a photo may carry.
        image.setText(u"Location"_s, u"where I live"_s);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Makes sure the fixture really contains the text; otherwise its absence from the upload
        // would prove nothing.
        QVERIFY(png.contains("where I live"));
        // Cuts off the 12 bytes of the closing chunk and 28 bytes before it. The file still starts
        // like a PNG but can no longer be read as a whole picture.
        if (!whole)
            png.chop(40);
        Composer &made = composer();

        const std::optional<ApiErrorDisplay> refused =
            failureOf<ApiErrorDisplay>(made.attachments().upload(file(name, png)));
        if (!whole) {
            QVERIFY(refused);
            QCOMPARE(refused->message, state().t(u"chatGroupPhotoUnsafe"_s));
            QVERIFY(fakeUploads(service()).isEmpty());
            return;
        }
        QVERIFY(!refused);
        const QByteArray sent = fakeUploads(service()).first().part("file")->body;
        // Both the text and the chunk type must be gone, while the size below shows that the
        // picture itself survived the cleaning.
        QVERIFY(!sent.contains("where I live"));
        QVERIFY(!sent.contains("tEXt"));
        QCOMPARE(QImage::fromData(sent).size(), QSize(40, 30));
    }

    void everyUploadShowsTheRetentionNotice_data()
    {
        // 0: a legacy service that keeps files without a period.
        QTest::addColumn<int>("days");
        QTest::newRow("kept for a while") << 7;
        QTest::newRow("legacy service") << 0;
    }

    void everyUploadShowsTheRetentionNotice()
    {
        QFETCH(int, days);
        // The row's 0 becomes an empty value, meaning the service names no period at all. The
        // composer must then show the legacy notice and not "0 days".
        setFakeRetentionDays(service(), days ? std::optional<qint64>(days) : std::nullopt);
        Composer &made = composer();
        // Three files in one batch must give three notices, one for each upload and not one for
        // the batch.
        await(made.attachments().receiveAttachments(
            batchOf({pdf(u"a.pdf"_s), pdf(u"b.pdf"_s), file(u"c.txt"_s, "notes")})));
        QCOMPARE(uploadedNames(), QStringList({u"a.pdf"_s, u"b.pdf"_s, u"c.txt"_s}));
        QCOMPARE(made.pendingAttachments().size(), 3);
        const QString notice = days ? retentionNotice(days) : state().t(u"sharingLegacyNotice"_s);
        QCOMPARE(toastCount(notice), 3);
        for (const ToastPointer &toast : toasts())
            QVERIFY(!toast->error);
    }

    // The composer is taken from the first step on: a second upload asked
    // for while the first still waits for the policy does not run beside it.
    void aSecondUploadDuringThePolicyRequestDoesNotRun()
    {
        Composer &made = composer();
        // Wraps the double's own policy handler: the answer stays the usual one and is only held
        // back, which freezes the first upload at its earliest step.
        const FakeHandler policy = service().routeHandler("GET", u"/attachments/policy"_s);
        service().route("GET", u"/attachments/policy"_s, [policy](const FakeRequest &request) {
            FakeReply reply = policy(request);
            reply.held();
            return reply;
        });
        // The task starts running at the call, not when it is awaited, so the first upload is
        // already under way while the test goes on.
        QCoro::Task<bool> first = made.attachments().upload(pdf(u"first.pdf"_s));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        QVERIFY(made.attachments().uploading());
        // The second call returns false without an exception: a busy composer is not an error to
        // report.
        QVERIFY(!await(made.attachments().upload(pdf(u"second.pdf"_s))));
        // The plain handler goes back before the release, so that later policy requests are
        // answered without being held.
        service().route("GET", u"/attachments/policy"_s, policy);
        service().releaseHeld();
        QVERIFY(await(std::move(first)));
        QCOMPARE(uploadedNames(), QStringList{u"first.pdf"_s});
        QCOMPARE(made.pendingAttachments().size(), 1);
    }

    void switchingChannelMidUploadAddsNothing()
    {
        Composer &made = composer();
        // The double takes the upload but keeps its reply, so the channel can change after the
        // bytes were sent and before the file's id is known.
        holdFakeUploads(service(), true);
        QCoro::Task<bool> running = made.attachments().upload(pdf());
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        QVERIFY(made.attachments().uploading());
        // Under way: nothing left to cancel.
        QVERIFY(!made.attachments().uploadCancel());
        open(clips());
        service().releaseHeld();
        // The user has moved on, so the upload ends without an error. Its id must be dropped, or
        // the file would turn up in a message of the other channel.
        QVERIFY(!failureOf<ApiErrorDisplay>(std::move(running)));
        QVERIFY(made.pendingAttachments().isEmpty());
        QVERIFY(!made.attachments().uploading());
    }

    // The preparation row names the file and offers "cancel"; cancelling
    // there stops without a word and sends nothing.
    void cancellingThePreparationIsSilent()
    {
        Composer &made = composer();
        QString shown;
        // Reacts to the change signal because the preparation is over too quickly to be waited
        // for. The signal comes several times, also as a result of the click below, so the stored
        // text doubles as the mark that the click has been made; it is set before clicking.
        connect(&made.attachments(), &ComposerAttachments::changed, this, [&] {
            ComposerAttachmentRows *rows = made.attachmentRows();
            if (!made.attachments().uploadName() || !rows->cancelUploadButton() || !shown.isEmpty())
                return;
            shown = rows->optimizingText()->text();
            QVERIFY(rows->cancelUploadButton()->isEnabled());
            QVERIFY(rows->uploadLine());
            rows->cancelUploadButton()->click();
        });
        QVERIFY(!failureOf<ApiErrorDisplay>(made.attachments().upload(pdf())));
        QCOMPARE(shown, state().t(u"optimizingMedia"_s) + u" notes.pdf"_s);
        // Cancelling comes before anything is sent, so the service has seen no upload and the
        // composer holds no file.
        QVERIFY(fakeUploads(service()).isEmpty());
        QVERIFY(made.pendingAttachments().isEmpty());
        QVERIFY(!made.attachments().uploading());
        QVERIFY(made.attachmentRows()->optimizingRow()->isHidden());
        for (const ToastPointer &toast : toasts())
            QVERIFY(!toast->error);
    }

    // The second of three photos is refused by moderation: the first stays
    // pending, the message keeps the rest, and "retry" goes on from the second.
    void aFailedPhotoIsRetriedFromWhereItStopped()
    {
        setFakePhotoEditorPublic(service(), general(), true);
        // One outcome for each upload in turn: the empty one lets the first photo pass, the second
        // is rejected. The list is used up then, so the retry and the third photo go through.
        queueFakeUploadModeration(service(), {QString(), u"rejected"_s});
        Composer &made = composer();
        // The editor's names differ from those of the batch, so the lists below show that its
        // results are uploaded and not the pictures put in.
        _edited = editedPhotos({{u"one.jpg"_s, true}, {u"two.jpg"_s, false}, {u"three.jpg"_s, true}}, u"Trip"_s);

        const std::optional<ApiErrorDisplay> failed = failureOf<ApiErrorDisplay>(
            made.attachments().receiveAttachments(batchOf({png(u"1.png"_s), png(u"2.png"_s), png(u"3.png"_s)})));
        QVERIFY(failed);
        QCOMPARE(failed->message, state().t(u"photoEditorUploadFailed"_s));
        QCOMPARE(made.pendingAttachments().size(), 1);
        QCOMPARE(string(object(made.pendingAttachments().at(0))[u"filename"]), u"one.jpg"_s);
        const std::optional<PhotoMessage> &waiting = made.attachments().pendingPhotoMessage();
        QVERIFY(waiting);
        // What remains starts with the photo that failed: two.jpg and then three.jpg. The first
        // one is no longer part of it, because it already has its id and would be uploaded twice.
        QCOMPARE(waiting->items.size(), 2);
        QCOMPARE(waiting->items.first().file.name, u"two.jpg"_s);

        // While the message waits: its banner, no sending, no removing, no typing.
        ComposerAttachmentRows *rows = made.attachmentRows();
        QVERIFY(rows->photoBanner() && rows->photoBanner()->isVisible());
        QVERIFY(!made.sendButton()->isEnabled());
        QVERIFY(made.field()->isReadOnly());
        QVERIFY(rows->chips()->findChildren<PIcon *>(u"attachment-chip-remove"_s).isEmpty());
        QCOMPARE(sentMessages(general()).size(), 0);

        rows->photoRetryButton()->click();
        QVERIFY(spinUntil([&] { return sentMessages(general()).size() == 1; }));
        // two.jpg appears twice, once rejected and once accepted, while one.jpg was not sent
        // again.
        QCOMPARE(uploadedNames(), QStringList({u"one.jpg"_s, u"two.jpg"_s, u"two.jpg"_s, u"three.jpg"_s}));
        const QList<FakeUpload> uploads = fakeUploads(service());
        const JsonMap body = sentMessages(general()).first().json().toMap();
        QCOMPARE(string(body[u"content"]), u"Trip"_s);
        // The uploads are numbered 0 to 3. Number 1 is the rejected attempt, whose id must not
        // reach the message.
        QCOMPARE(idsOf(body[u"attachment_ids"]),
                 QStringList({string(uploads.at(0).record[u"id"]), string(uploads.at(2).record[u"id"]),
                              string(uploads.at(3).record[u"id"])}));
        QVERIFY(spinUntil([&] { return !made.sending(); }));
        QVERIFY(!made.attachments().pendingPhotoMessage());
        QVERIFY(!made.field()->isReadOnly());
    }

    void aRefusedEditedPhotoWaitsForRetry_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<QString>("failure");
        // The request itself succeeds here and in the next row. A rejection inside the reply or an
        // empty id must still count as a failure, as there is nothing a message could refer to.
        QTest::newRow("rejected by moderation")
            << FakeReply::json(
                   JsonMap{{u"id"_s, u"9001"_s}, {u"filename"_s, u"one.jpg"_s}, {u"moderation"_s, u"rejected"_s}})
            << u"photoEditorUploadFailed"_s;
        QTest::newRow("no id") << FakeReply::json(JsonMap{{u"id"_s, u""_s}, {u"filename"_s, u"one.jpg"_s}})
                               << u"photoEditorUploadFailed"_s;
        // This error code has a text of its own, so the user learns that the place is the reason
        // and not the photo.
        QTest::newRow("service refuses editor photos")
            << FakeReply::error(403, u"photo_editor_private"_s, u"Not here"_s) << u"photoEditorPrivate"_s;
    }

    // Nothing is added and the photo stays in the waiting message.
    void aRefusedEditedPhotoWaitsForRetry()
    {
        QFETCH(FakeReply, reply);
        QFETCH(QString, failure);
        setFakePhotoEditorPublic(service(), general(), true);
        // The queued reply answers the next upload to this channel in place of the double's usual
        // handling.
        service().enqueue("POST", u"/channels/%1/attachments"_s.arg(general()), reply);
        Composer &made = composer();
        _edited = editedPhotos({{u"one.jpg"_s, true}}, u"Caption"_s);
        const std::optional<ApiErrorDisplay> failed =
            failureOf<ApiErrorDisplay>(made.attachments().receiveAttachments(batchOf({png()})));
        QVERIFY(failed);
        QCOMPARE(failed->message, state().t(failure));
        QVERIFY(made.pendingAttachments().isEmpty());
        QVERIFY(made.attachments().pendingPhotoMessage());
        QCOMPARE(made.attachments().pendingPhotoMessage()->items.size(), 1);
        QVERIFY(!made.attachments().uploading());
        QCOMPARE(sentMessages(general()).size(), 0);
    }

    void tooManyPhotosOpenNothing()
    {
        setFakePhotoEditorPublic(service(), general(), true);
        Composer &made = composer();
        JsonList pending;
        // Nine files are held and the batch's PDF takes the tenth place: 10 − 9 − 1 = 0, so no
        // place is left for the photo. The batch is refused as a whole, and the PDF, which would
        // have fitted, is not sent either.
        for (int index = 0; index < 9; ++index)
            pending.append(JsonMap{{u"id"_s, u"held-%1"_s.arg(index)}, {u"filename"_s, u"f.txt"_s}});
        made.addPendingAttachments(pending);
        const std::optional<ApiErrorDisplay> refused =
            failureOf<ApiErrorDisplay>(made.attachments().receiveAttachments(batchOf({png(), pdf()})));
        QVERIFY(refused);
        QCOMPARE(refused->message, state().t(u"photoEditorTooMany"_s));
        QVERIFY(_openings.isEmpty());
        QVERIFY(fakeUploads(service()).isEmpty());
    }

    // The user left the editor, or changed the message while it was open:
    // nothing is uploaded.
    void theEditorsResultMustFindTheSameMessage_data()
    {
        QTest::addColumn<bool>("leaves");
        QTest::addColumn<bool>("typesMeanwhile");
        QTest::newRow("left the editor") << true << false;
        QTest::newRow("typed meanwhile") << false << true;
    }

    void theEditorsResultMustFindTheSameMessage()
    {
        QFETCH(bool, leaves);
        QFETCH(bool, typesMeanwhile);
        setFakePhotoEditorPublic(service(), general(), true);
        Composer &made = composer();
        if (!leaves)
            _edited = editedPhotos({{u"beach.jpg"_s, true}}, u"Caption"_s);
        // The hook outlasts the composer's window, so it holds a guarded pointer that turns null
        // when the composer is gone.
        QPointer<Composer> target(&made);
        photoEditorTestHook() =
            [this, target, typesMeanwhile](QPointer<QWidget>,
                                           AberturaDoEditor opening) -> QCoro::Task<std::optional<ZuEnvioDeFotos>> {
            _openings.append(opening);
            // Typing while the editor is open changes the message it was opened for, so its result
            // no longer belongs to what is in the field.
            if (typesMeanwhile && target)
                QTest::keyClicks(target->field(), u"more"_s);
            co_return _edited;
        };
        await(made.attachments().receiveAttachments(batchOf({png()})));
        // The editor did open, so the missing upload comes from how its result was treated.
        QCOMPARE(_openings.size(), 1);
        QVERIFY(fakeUploads(service()).isEmpty());
        QVERIFY(!made.attachments().pendingPhotoMessage());
        QVERIFY(!made.attachments().receivingFiles());
    }

    // The attach button offers its menu where polls or announcements are
    // possible, else the picker at once; the picker never blocks the loop.
    void theAttachButtonPicksFiles()
    {
        Composer &made = composer();
        const AttachmentFile document = pdf();
        made.attachButton()->click();
        QFileDialog *picker = nullptr;
        // Covers both ways in one loop: if a menu is the active window its attach entry is
        // clicked, and each turn also looks for the picker. The loop ends once the picker is
        // visible, and it could not turn at all if the picker blocked.
        QVERIFY(spinUntil([&] {
            if (QWidget *attach = QApplication::activeWindow()
                                      ? QApplication::activeWindow()->findChild<QWidget *>(u"composer-menu-attach"_s)
                                      : nullptr)
                QTest::mouseClick(attach, Qt::LeftButton);
            picker = _window->findChild<QFileDialog *>(u"attachment-picker"_s);
            return picker && picker->isVisible();
        }));
        QCOMPARE(picker->fileMode(), QFileDialog::ExistingFiles);
        // Typed into the picker's own name field, as a person would.
        QLineEdit *name = picker->findChild<QLineEdit *>(u"fileNameEdit"_s);
        QVERIFY(name);
        name->setText(document.path);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs and takes the typed path.
        static_cast<QDialog *>(picker)->accept();
        QVERIFY(spinUntil([&] { return made.pendingAttachments().size() == 1; }));
        QCOMPARE(uploadedNames(), QStringList({u"notes.pdf"_s}));
    }

    // The menu's poll entry opens the poll editor under its own title.
    void thePollEntryOpensThePollEditor()
    {
        Composer &made = composer();
        made.attachButton()->click();
        PollEditor *editor = nullptr;
        // The menu opens as a window of its own, so the entry is searched for in the active window
        // and the editor in the composer's window.
        QVERIFY(spinUntil([&] {
            if (QWidget *poll = QApplication::activeWindow()
                                    ? QApplication::activeWindow()->findChild<QWidget *>(u"composer-menu-chatPoll"_s)
                                    : nullptr)
                QTest::mouseClick(poll, Qt::LeftButton);
            editor = _window->findChild<PollEditor *>();
            return editor != nullptr;
        }));
        QCOMPARE(_window->findChild<QLabel *>(u"community-panel-title"_s)->text(), state().t(u"chatPoll"_s));
        // An empty value closes the panel without a poll, so nothing is left open for cleanup().
        closeCommunityPanel(editor, QVariant());
    }

    // The editor opens over the button that was pressed, as the menu did.
    void thePollEditorOpensAtTheAttachButton()
    {
        Composer &made = composer();
        // Positions on the screen are reliable only once the window is really shown; before that
        // the comparison below could fail for no reason.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        made.attachButton()->click();
        PollEditor *editor = nullptr;
        QVERIFY(spinUntil([&] {
            if (QWidget *poll = QApplication::activeWindow()
                                    ? QApplication::activeWindow()->findChild<QWidget *>(u"composer-menu-chatPoll"_s)
                                    : nullptr)
                QTest::mouseClick(poll, Qt::LeftButton);
            editor = _window->findChild<PollEditor *>();
            return editor != nullptr;
        }));
        auto *card = _window->findChild<CommunityPanelCard *>();
        QVERIFY(card);
        // The card gets its height from its layout, which may take another turn of the event loop,
        // and its place over the button depends on that height.
        QVERIFY(spinUntil([&] { return card->isVisible() && card->height() > 0; }));
        QWidget *button = made.attachButton();
        const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QRect placed(card->mapToGlobal(QPoint(0, 0)), card->size());
        // QRect's bottom() is the last row inside, hence the 1; the 8 is the gap to the button.
        // With the button's top at 560 the card's bottom() has to be 551. Two pixels either way
        // are allowed for rounding.
        QVERIFY2(std::abs(placed.left() - anchor.left()) <= 2 && std::abs(placed.bottom() + 1 + 8 - anchor.top()) <= 2,
                 qPrintable(u"card at %1,%2 %3x%4, button at %5,%6"_s.arg(placed.x())
                                .arg(placed.y())
                                .arg(placed.width())
                                .arg(placed.height())
                                .arg(anchor.x())
                                .arg(anchor.y())));
        closeCommunityPanel(editor, QVariant());
    }

    void chipsShowThePendingFiles()
    {
        Composer &made = composer();
        // The first file has no thumbnail address and must show the file icon; the second has one
        // and must show a picture.
        made.addPendingAttachments(JsonList{JsonMap{{u"id"_s, u"1"_s}, {u"filename"_s, u"<b>plan</b>.pdf"_s}},
                                            JsonMap{{u"id"_s, u"2"_s},
                                                    {u"filename"_s, u"face.png"_s},
                                                    {u"thumbnail_url"_s, service().baseUrl() + u"/files/face.png"_s}}});
        addFakeFile(service(), u"face.png"_s, pngBytes(), "image/png");
        QWidget *chips = made.attachmentRows()->chips();
        QVERIFY(chips && chips->isVisible());
        const QList<QLabel *> names = chips->findChildren<QLabel *>(u"attachment-chip-name"_s);
        QCOMPARE(names.size(), 2);
        QCOMPARE(names.first()->text(), u"<b>plan</b>.pdf"_s);
        // A file name is the sender's free text. Plain format shows the tags as typed, where
        // automatic detection would turn them into bold letters.
        QCOMPARE(names.first()->textFormat(), Qt::PlainText);
        QCOMPARE(chips->findChildren<QWidget *>(u"attachment-chip-file"_s).size(), 1);
        QCOMPARE(chips->findChildren<QWidget *>(u"attachment-chip-thumbnail"_s).size(), 1);

        // The first chip's button has to remove the first file, so the one with id 2 remains.
        chips->findChildren<PIcon *>(u"attachment-chip-remove"_s).first()->click();
        QCOMPARE(made.pendingAttachments().size(), 1);
        QCOMPARE(string(object(made.pendingAttachments().at(0))[u"id"]), u"2"_s);
        // The list of pending files changes at once, but the old chip widgets may go only in a
        // later turn of the event loop.
        QVERIFY(spinUntil([&] { return chips->findChildren<QLabel *>(u"attachment-chip-name"_s).size() == 1; }));
    }

    void theUploadLineFollowsTheMotionSetting_data()
    {
        QTest::addColumn<bool>("animationsOff");
        QTest::newRow("animated") << false;
        QTest::newRow("animations off") << true;
    }

    void theUploadLineFollowsTheMotionSetting()
    {
        QFETCH(bool, animationsOff);
        // Set before the composer is built, so the line starts out in the right mode.
        _context->setAnimationsDisabled(animationsOff);
        Composer &made = composer();
        // Holding the reply keeps the upload running, and the line visible, for as long as the
        // test looks at it.
        holdFakeUploads(service(), true);
        QCoro::Task<bool> running = made.attachments().upload(pdf());
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        ComposerUploadLine *line = made.attachmentRows()->uploadLine();
        QVERIFY(line && line->isVisible());
        QCOMPARE(line->height(), 2);
        QCOMPARE(line->sliding(), !animationsOff);
        // Without the sliding the line shows a fixed progress instead, still at 0 while the reply
        // is held.
        if (animationsOff)
            QCOMPARE(line->progress(), std::optional<double>(0.0));
        service().releaseHeld();
        await(std::move(running));
        QVERIFY(line->isHidden());
    }
};

PLIMOR_UI_TEST_MAIN(ComposerAttachmentsTest)
#include "tst_composer_attachments.moc"
