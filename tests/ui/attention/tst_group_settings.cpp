// The settings of a group conversation: its menu by role, the people it
// offers, the photo (its size limit and the details it must not carry), a
// flow that outlives the open group, and the invite band's gating.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "services/media_compression.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/chat_group_settings.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/shell/chat_group_invite_banner.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <exiv2/exiv2.hpp>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Looks by object name through the descendants of the application's top-level windows, so dialogs
// that open in a window of their own are found too. The search covers children, not a top-level
// widget itself: a match must have a parent object.
template <typename T>
T *findShown(const QString &name)
{
    // Hidden widgets are passed over, since a closed dialog or menu may leave widgets of the same
    // name behind. The null result lets callers poll this inside spinUntil until the widget
    // appears.
    for (QWidget *top : QApplication::topLevelWidgets())
        for (T *found : top->findChildren<T *>(name))
            if (found->isVisible())
                return found;
    return nullptr;
}

// Encodes a 48 by 32 gradient, so that a later pixel comparison has differing pixels to compare.
// No channel wraps past 255: the largest values are 47 * 5 = 235, 31 * 7 = 217 and (47 + 31) * 3 =
// 234.
QByteArray encodedPicture(const char *format)
{
    QImage image(48, 32, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 5, y * 7, (x + y) * 3));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 100);
    return bytes;
}

// The picture with a place, an XMP subject and a comment in it.
QByteArray withPlace(const QByteArray &bytes)
{
    // exiv2 works on its own io object here, so the edits do not show up in `bytes`; the finished
    // picture has to be read back from image->io() after writeMetadata().
    auto image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue latitude;
    // Three rationals, as Exif stores a latitude: 48 degrees, 51 minutes and 2976/100 = 29.76
    // seconds. The N set above gives the hemisphere.
    latitude.read("48/1 51/1 2976/100");
    exif["Exif.GPSInfo.GPSLatitude"] = latitude;
    exif["Exif.Image.Model"] = "Secret camera";
    image->xmpData()["Xmp.dc.subject"] = "home";
    image->setComment("taken at home");
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    io.open();
    // The position is set back to the start before reading, or the read could begin wherever the
    // last access ended and return less than the whole picture.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf data = io.read(io.size());
    io.close();
    // The byte array copies the data, so the result outlives the buffer, which is freed on return.
    return QByteArray(reinterpret_cast<const char *>(data.pData_), data.size_);
}

// Every metadata key exiv2 finds, the comment included.
QStringList metadataKeys(const QByteArray &bytes)
{
    // The collections are filled by readMetadata(), so it has to run before they are walked.
    // ImageFactory::open throws on bytes of no known picture type, so callers pass real pictures.
    QStringList keys;
    auto image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    image->readMetadata();
    for (const Exiv2::Exifdatum &datum : image->exifData())
        keys << QString::fromStdString(datum.key());
    for (const Exiv2::Xmpdatum &datum : image->xmpData())
        keys << QString::fromStdString(datum.key());
    // The comment is plain text without a key of its own, so it is listed under the made-up key
    // "comment", and just when it holds something.
    if (!image->comment().empty())
        keys << u"comment"_s;
    return keys;
}

// A one-pixel GIF brought to `size` by a comment of sub-blocks (each a
// length byte and up to 255 bytes); at least 293 bytes.
QByteArray gifOfSize(qint64 size)
{
    // Both parts contain zero bytes, so their lengths are given: without them the array would end
    // at the first zero. Together they make 19 + 16 = 35 bytes, the size left once the comment is
    // taken out.
    const QByteArray screen("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xFF\xFF\xFF", 19);
    const QByteArray frame("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 16);
    // The 3 bytes taken off are the comment's two-byte opening and its closing zero. What remains
    // is shared out among sub-blocks, where a full one takes 256 bytes: its length byte and 255 of
    // content. For a size of 400, padding is 362, which gives one full block and 106 bytes over.
    const qint64 padding = size - screen.size() - frame.size() - 3;
    QList<qint64> blocks(padding / 256, 255);
    if (padding % 256 == 1) {
        // One byte over cannot form a block, as it would be a length byte with no content, and a
        // length of zero ends the comment. The last full block gives up a byte instead: a padding
        // of 257 becomes blocks of 254 and 1, which take 255 + 2 = 257 bytes.
        blocks.last() = 254;
        blocks.append(1);
    } else if (padding % 256 > 1) {
        // One of the left-over bytes is the length byte. With 106 over, the block holds 105, and
        // 256 + 106 makes up the 362 again.
        blocks.append(padding % 256 - 1);
    }
    QByteArray comment("\x21\xFE");
    for (const qint64 length : std::as_const(blocks))
        comment += char(length) + QByteArray(length, 'c');
    comment += '\0';
    return screen + comment + frame;
}

} // namespace

// Runs the group settings button against a real client state and a fake service. A typical case
// calls openGroup(), then placeButton(), then choose() with a menu key, and finally checks both
// the requests the service received and the service's own records. That order matters, because
// placeButton() uses the context and the open channel that openGroup() sets up. Waiting is done by
// polling with spinUntil, since the answers arrive through the event loop.
class GroupSettingsTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Declared before the window so that it is destroyed after it, the same order as in cleanup():
    // the button in the window is built with a reference to this context.
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // The ids of the signed-in user, the friend, the member and a direct conversation. They belong
    // to the service of the current case, so they are seeded again whenever that service is
    // started anew.
    FakeSeededAccount _account;
    // Lives as long as the test object, so files of earlier cases stay until the run ends;
    // writeFile() overwrites one of the same name.
    QTemporaryDir _files;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }

    // A group of the user, the friend (an admin) and the member, opened.
    JsonMap openGroup(bool admin, const QString &icon = {})
    {
        // Seeding comes first, as signing in and building the group both need the ids it returns.
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        // The map shares its data with the service's record: the name and icon inserted below are
        // what records().channel() later returns, as aRefusalEndsInAToast() relies on when it
        // reads the icon back.
        JsonMap group = records().addConversation({_account.userId, _account.friendId, _account.memberId});
        group.insert(u"name"_s, u"Hikers"_s);
        group.insert(u"icon_url"_s, icon);
        for (const Json &entry : group[u"recipients"].toList()) {
            const QString id = string(entry.toMap()[u"id"]);
            // The friend is an admin in either case and the member in neither, so with `admin` set
            // the member is the one person left who could be promoted. The insert goes through the
            // shared map and so reaches the group itself.
            entry.toMap().insert(u"group_admin"_s, (id == _account.userId && admin) || id == _account.friendId);
        }
        // The channel is built from channelFor(), the record as made for this user, and not from
        // the raw group. It must be open before placeButton() runs, which dereferences the current
        // channel.
        state().navigation().setChannel(Channel(records().channelFor(_account.userId, group), _account.userId));
        _context = stateContext(&state());
        return group;
    }

    QString groupPath(const JsonMap &group) const { return u"/dms/groups/"_s + string(group[u"id"]); }

    // Requires openGroup() or an equivalent setup beforehand. The window owns the button, so the
    // returned pointer is good until cleanup() or the next call, which replaces the window.
    ChatGroupSettings *placeButton(int width = 1000)
    {
        _window = std::make_unique<QWidget>();
        _window->resize(width, 700);
        auto *button = new ChatGroupSettings(*_context, *state().navigation().channel(), _window.get());
        button->move(width - 60, 10);
        _window->show();
        // QVERIFY returns without a value and so cannot be used in a function that returns a
        // pointer; a window that fails to show is logged, and the checks that follow then fail.
        if (!QTest::qWaitForWindowExposed(_window.get()))
            qWarning("the window never showed");
        return button;
    }

    // The keys of the menu the button opened.
    QStringList openMenu(ChatGroupSettings *button)
    {
        // The click opens the menu, and the items are then polled for, as they need not be there
        // at once.
        button->click();
        QStringList keys;
        spinUntil([&] {
            // Cleared on each attempt, so that a repeated poll does not collect the same keys
            // twice.
            keys.clear();
            for (PMenuItem *item : _window->findChildren<PMenuItem *>())
                if (item->isVisible() && item->objectName().startsWith(u"group-menu-"))
                    keys << item->objectName().mid(11);
            // The first attempt that sees a visible item ends the wait. If none appears the list
            // stays empty, which fails the caller's comparison.
            return !keys.isEmpty();
        });
        return keys;
    }

    // Opens the menu itself, so callers must not open it first. Returns false when the key is not
    // offered, for instance an admin action for a participant, so callers wrap it in QVERIFY.
    bool choose(ChatGroupSettings *button, const QString &key)
    {
        openMenu(button);
        PMenuItem *item = nullptr;
        // groupChangesReachTheState() opens the menu twice on one button, so items of an earlier
        // menu may still exist; the visible one is the one to click.
        for (PMenuItem *shown : _window->findChildren<PMenuItem *>(u"group-menu-"_s + key))
            if (shown->isVisible())
                item = shown;
        if (!item)
            return false;
        item->click();
        return true;
    }

    // Drives the file dialog through its own widgets: the path goes into the line edit that Qt
    // names fileNameEdit. This needs Qt's own dialog, since a native one has no such child to
    // fill.
    bool pickFile(const QString &path)
    {
        QFileDialog *picker = nullptr;
        if (!spinUntil([&] { return (picker = findShown<QFileDialog>(u"group-photo-picker"_s)) != nullptr; }))
            return false;
        picker->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(path);
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base class still runs the file dialog's version, which takes up the typed
        // path.
        static_cast<QDialog *>(picker)->accept();
        return true;
    }

    // The file is closed when `file` goes out of scope, which flushes it, so the returned path can
    // be read at full length right away.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = _files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    // The toasts belong to the test window, so placeButton() must have run. Callers poll this,
    // because a toast follows an answer from the service or the end of a file check.
    QStringList toasts()
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(_window.get(), *_context)->toasts())
            messages << toast->message;
        return messages;
    }

private Q_SLOTS:
    // Each case gets a freshly started fixture, so no requests, uploads or records carry over
    // between rows.
    void init() { QVERIFY(_fixture.start()); }

    void cleanup()
    {
        // From the outside in: first the widgets, then the context they were built with, then the
        // state and the service behind it.
        _window.reset();
        _context.reset();
        // The state can be missing when init() failed to start the fixture, and then there is
        // nothing to stop.
        if (_fixture.state)
            _fixture.stop();
    }

    void theMenuFollowsTheRole_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QStringList>("actions");
        const QStringList all{u"chatGroupAdd"_s,   u"chatGroupInviteLink"_s,  u"chatGroupAdmin"_s, u"chatGroupRename"_s,
                              u"chatGroupPhoto"_s, u"chatGroupRemovePhoto"_s, u"chatGroupLeave"_s};
        // Without an icon there is nothing to remove, so that entry drops out and the others keep
        // their order.
        QStringList noPhoto = all;
        noPhoto.removeAll(u"chatGroupRemovePhoto"_s);
        QTest::newRow("admin with a photo") << true << u"https://cdn.example/g.png"_s << all;
        QTest::newRow("admin without a photo") << true << QString() << noPhoto;
        // The participant's group does have a photo, which shows that the role and not the icon
        // withholds the removal.
        QTest::newRow("participant") << false << u"https://cdn.example/g.png"_s << QStringList{u"chatGroupLeave"_s};
    }
    void theMenuFollowsTheRole()
    {
        QFETCH(bool, admin);
        QFETCH(QString, icon);
        QFETCH(QStringList, actions);
        openGroup(admin, icon);
        // The list is checked twice, first as computed from the record and then as the menu shows
        // it, so a difference in order or a missing item points to the menu.
        QCOMPARE(chatGroupActions(state().navigation().channel()->record()), actions);
        ChatGroupSettings *button = placeButton();
        QCOMPARE(openMenu(button), actions);
    }

    void addingOffersFriendsOutsideTheGroup()
    {
        const JsonMap group = openGroup(true);
        // The two ids cover the two ways to be outside the group: the stranger has merely sent a
        // request, while the outsider is a friend. The third relationship is a friend who is
        // already a member. Of the three, the outsider alone should remain.
        const QString stranger = u"7007"_s;
        const QString outsider = u"7008"_s;
        records().addUser(outsider, u"olga"_s);
        const JsonList relationships{
            JsonMap{{u"type"_s, u"friend"_s}, {u"user"_s, records().user(_account.friendId).copy()}},
            JsonMap{{u"type"_s, u"pending_incoming"_s}, {u"user"_s, JsonMap{{u"id"_s, stranger}}}},
            JsonMap{{u"type"_s, u"friend"_s}, {u"user"_s, records().user(outsider).copy()}},
        };
        const QList<User> candidates = chatGroupAddCandidates(relationships, group);
        QCOMPARE(candidates.size(), 1);
        QCOMPARE(candidates.first().id(), outsider);

        // Set before the button is used, because the dialog, unlike the direct call above, takes
        // its people from the state.
        state().directMessages().setRelationships(relationships);
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupAdd"_s));
        QAbstractButton *row = nullptr;
        QVERIFY(spinUntil([&] { return (row = findShown<QAbstractButton>(u"group-candidate-"_s + outsider)); }));
        row->click();
        QVERIFY(spinUntil([&] { return service().count("POST", groupPath(group) + u"/members"_s) == 1; }));
        const FakeRequest sent = service().requestsTo("POST", groupPath(group) + u"/members"_s).first();
        // Comparing the encoded bodies pins the whole request, so an extra field fails as well as
        // a wrong id.
        QCOMPARE(encodeJson(sent.json()), encodeJson(JsonMap{{u"recipients"_s, JsonList{Json(outsider)}}}));
        QVERIFY(spinUntil([&] { return isMember(group, outsider); }));
    }

    void withNobodyToAddTheListSaysSo()
    {
        const JsonMap group = openGroup(true);
        // The one friend is already in the group, so the list of candidates is empty although the
        // list of friends is not.
        state().directMessages().setRelationships(
            JsonList{JsonMap{{u"type"_s, u"friend"_s}, {u"user"_s, records().user(_account.friendId).copy()}}});
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupAdd"_s));
        QLabel *empty = nullptr;
        QVERIFY(spinUntil([&] { return (empty = findShown<QLabel>(u"group-candidates-empty"_s)); }));
        QCOMPARE(empty->text(), state().t(u"chatPreviewEmpty"_s));
        QVERIFY(!findShown<QAbstractButton>(u"group-candidate-"_s + _account.friendId));
        QCOMPARE(service().count("POST", groupPath(group) + u"/members"_s), 0);
    }

    void adminsAreNeverOfferedAgain()
    {
        const JsonMap group = openGroup(true);
        const QList<User> candidates = chatGroupAdminCandidates(group, _account.userId);
        // Of the three recipients, the user is excluded, the friend is an admin already, and the
        // member remains.
        QCOMPARE(candidates.size(), 1);
        QCOMPARE(candidates.first().id(), _account.memberId);
    }

    // Making someone admin names them in the path; the member list shows it.
    void makingAnAdminReachesTheGroup()
    {
        const JsonMap group = openGroup(true);
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupAdmin"_s));
        QAbstractButton *row = nullptr;
        QVERIFY(
            spinUntil([&] { return (row = findShown<QAbstractButton>(u"group-candidate-"_s + _account.memberId)); }));
        // Checked after the member's row has appeared. Before that the list might not be up, and
        // the absence of the others would prove nothing.
        QVERIFY(!findShown<QAbstractButton>(u"group-candidate-"_s + _account.friendId));
        QVERIFY(!findShown<QAbstractButton>(u"group-candidate-"_s + _account.userId));
        row->click();
        const QString path = groupPath(group) + u"/admins/"_s + _account.memberId;
        QVERIFY(spinUntil([&] { return service().count("PUT", path) == 1; }));
        // Read from the service's record and not from the client: with the member promoted, nobody
        // is left to offer.
        QVERIFY(chatGroupAdminCandidates(records().channel(string(group[u"id"])), _account.userId).isEmpty());
    }

    void removingThePhotoSendsNoIcon()
    {
        const JsonMap group = openGroup(true, u"https://cdn.example/g.png"_s);
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupRemovePhoto"_s));
        QVERIFY(spinUntil([&] { return service().count("PATCH", groupPath(group)) == 1; }));
        const JsonMap body = object(service().requestsTo("PATCH", groupPath(group)).first().json());
        // The key must be present and hold null. A check for null by itself could not tell this
        // from a body that lacks the key, which would ask for no change.
        QVERIFY(body.contains(u"icon_id"_s));
        QVERIFY(body[u"icon_id"].isNull());
        QCOMPARE(string(records().channel(string(group[u"id"]))[u"icon_url"]), QString());
    }

    // A refused change ends in the error toast.
    void aRefusalEndsInAToast()
    {
        const JsonMap group = openGroup(true, u"https://cdn.example/g.png"_s);
        // Queued before the click, so that the one PATCH of this case meets the refusal. The
        // record is then expected to keep its icon.
        service().enqueue("PATCH", groupPath(group), FakeReply::error(403, u"forbidden"_s, u"Only admins"_s));
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupRemovePhoto"_s));
        QVERIFY(spinUntil([&] { return !toasts().isEmpty(); }));
        QCOMPARE(string(records().channel(string(group[u"id"]))[u"icon_url"]), u"https://cdn.example/g.png"_s);
    }

    void renameSendsTheTrimmedName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("spaces around") << u"  Trail crew "_s << u"Trail crew"_s;
        // An empty `sent` stands for no request at all: a name made of blanks does not reach the
        // service.
        QTest::newRow("blanks") << u"   "_s << QString();
    }
    void renameSendsTheTrimmedName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        const JsonMap group = openGroup(true);
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupRename"_s));
        PField *field = nullptr;
        QVERIFY(spinUntil([&] { return (field = findShown<PField>(u"plimor-prompt-field"_s)); }));
        // The prompt opens with the current name filled in, which setText() then replaces as a
        // whole.
        QCOMPARE(field->text(), u"Hikers"_s);
        field->setText(typed);
        findShown<QAbstractButton>(u"plimor-dialog-confirm"_s)->click();
        if (sent.isEmpty()) {
            // There is no event to wait for when nothing should happen, so the event loop runs for
            // 50 ms to let a stray request show up before the count is taken.
            QTest::qWait(50);
            QCOMPARE(service().count("PATCH", groupPath(group)), 0);
            return;
        }
        QVERIFY(spinUntil([&] { return service().count("PATCH", groupPath(group)) == 1; }));
        QCOMPARE(string(object(service().requestsTo("PATCH", groupPath(group)).first().json())[u"name"]), sent);
        QCOMPARE(string(records().channel(string(group[u"id"]))[u"name"]), sent);
    }

    // The photo leaves without the place, camera and comments it carried;
    // its pixels stay as they were.
    void aPhotoLeavesWithoutItsDetails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("jpeg") << u"trail.jpg"_s << QByteArray("JPEG");
        QTest::newRow("png") << u"trail.png"_s << QByteArray("PNG");
    }
    void aPhotoLeavesWithoutItsDetails()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        const JsonMap group = openGroup(true);
        const QByteArray picked = withPlace(encodedPicture(format.constData()));
        // Makes sure that the picked file really carries a place; otherwise the checks on the
        // upload would pass without having tested anything.
        QVERIFY(metadataKeys(picked).contains(u"Exif.GPSInfo.GPSLatitude"_s));
        // PNG keeps no comment of exiv2's; its place and XMP are there.
        QCOMPARE(picked.contains("taken at home"), format == "JPEG");
        const QString path = writeFile(name, picked);
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupPhoto"_s));
        QVERIFY(pickFile(path));
        // The PATCH comes after the upload, whose id it needs, so once it has been counted the
        // upload can be inspected.
        QVERIFY(spinUntil([&] { return service().count("PATCH", groupPath(group)) == 1; }));
        const QList<FakeUpload> uploads = fakeUploads(service());
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads.first().channelId, string(group[u"id"]));
        QByteArray received;
        bool expected = false;
        for (const FakeFormPart &part : uploads.first().parts) {
            // The part with a file name holds the picture; the others are plain form fields. One
            // of these must name the signed-in user, which `expected` records.
            if (part.fileName)
                received = part.body;
            if (part.name == "expected_user_id")
                expected = part.body == _account.userId.toUtf8();
        }
        QVERIFY(expected);
        const QStringList left = metadataKeys(received);
        QVERIFY2(std::none_of(left.cbegin(), left.cend(),
                              [](const QString &key) { return key.startsWith(u"Exif.GPSInfo") || key == u"comment"; }),
                 qPrintable(left.join(u", "_s)));
        QVERIFY(!left.contains(u"Exif.Image.Model"_s));
        QVERIFY(!left.contains(u"Xmp.dc.subject"_s));
        // The raw bytes are searched as well, which finds text that is still in the file but no
        // longer listed as metadata.
        QVERIFY(!received.contains("taken at home"));
        QVERIFY(!received.contains("Secret camera"));
        // Compares decoded pixels, so a JPEG that was compressed again with a loss would fail
        // here.
        QCOMPARE(QImage::fromData(received), QImage::fromData(picked));
        const JsonMap patch = object(service().requestsTo("PATCH", groupPath(group)).first().json());
        // Ties the two requests together: the group's new icon is the very file that was uploaded.
        QCOMPARE(string(patch[u"icon_id"]), string(uploads.first().record[u"id"]));
    }

    // Exactly the limit goes up (a GIF that leaves without its comment); one
    // byte more is refused
    // before anything is read or sent.
    void thePhotoLimitIsEightMebibytes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sent");
        QTest::newRow("at the limit") << chatGroupPhotoLimit << true;
        QTest::newRow("one byte more") << chatGroupPhotoLimit + 1 << false;
    }
    void thePhotoLimitIsEightMebibytes()
    {
        QFETCH(qint64, size);
        QFETCH(bool, sent);
        const JsonMap group = openGroup(true);
        // The service's own limit is raised well above the client's, so a refusal in the larger
        // row comes from the client, and the row at the limit is not turned away by the service.
        setFakeUploadLimit(service(), 32 * 1024 * 1024);
        const QByteArray gif = gifOfSize(size);
        const QString path = writeFile(u"wave.gif"_s, gif);
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupPhoto"_s));
        QVERIFY(pickFile(path));
        if (sent) {
            // The wait is longer than elsewhere, because a file of the full size has to be read
            // and rewritten first.
            QVERIFY(spinUntil([&] { return service().count("PATCH", groupPath(group)) == 1; }, 20000));
            const auto uploads = fakeUploads(service());
            QVERIFY(uploads.first().parts.size() >= 1);
            // The upload is 35 bytes, the 19 of the screen and the 16 of the frame from
            // gifOfSize(); the comment that filled the file is gone.
            for (const FakeFormPart &part : uploads.first().parts)
                if (part.fileName)
                    QCOMPARE(part.body.size(), 35);
            return;
        }
        const QString message = state().t(u"attach"_s) + u" · 8 MB"_s;
        // The toast marks the end of the attempt, so the counts below are taken once the refusal
        // is final.
        QVERIFY(spinUntil([&] { return toasts().contains(message); }));
        QVERIFY(fakeUploads(service()).isEmpty());
        QCOMPARE(service().count("PATCH", groupPath(group)), 0);
    }

    // A file that grew past the limit after its size was looked at is still
    // refused: the read stops one byte past the limit.
    void aFileThatGrewIsRefused()
    {
        // The reader is called directly, without the picker and its look at the size. It must
        // return no bytes at all, not the part that fits.
        const QString path = writeFile(u"grown.gif"_s, gifOfSize(chatGroupPhotoLimit + 4096));
        const ChatGroupPhoto photo = await(readChatGroupPhoto(path));
        QCOMPARE(photo.refusal, u"attach"_s);
        QVERIFY(photo.bytes.isEmpty());
    }

    void onlyCleanPicturesAreSent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("kept");
        QTest::newRow("gif with a comment") << gifOfSize(400) << true;
        QTest::newRow("plain jpeg") << encodedPicture("JPEG") << true;
        QTest::newRow("not a picture") << QByteArray("%PDF-1.4 not a picture") << false;
        // Forty bytes keep the start of a JPEG but not its image data, so recognising the format
        // is not enough to be kept.
        QTest::newRow("cut jpeg") << encodedPicture("JPEG").left(40) << false;
        QTest::newRow("gif of no frame") << QByteArray("GIF89a") + QByteArray(64, '\0') << false;
    }
    void onlyCleanPicturesAreSent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, kept);
        const std::optional<CompressedMedia> clean = pictureWithoutMetadata(bytes, u"photo"_s);
        QCOMPARE(clean.has_value(), kept);
        if (kept) {
            // The result must be strictly smaller, which goes for the plain jpeg row too, although
            // nothing was added to that picture.
            QVERIFY(clean->bytes.size() < bytes.size());
            QCOMPARE(QImage::fromData(clean->bytes), QImage::fromData(bytes));
        }
    }

    void theInviteLinkGoesToTheClipboard_data()
    {
        QTest::addColumn<bool>("streamer");
        QTest::newRow("shown") << false;
        QTest::newRow("streamer mode") << true;
    }
    void theInviteLinkGoesToTheClipboard()
    {
        QFETCH(bool, streamer);
        const JsonMap group = openGroup(true);
        // Set before the dialog opens. Streamer mode changes what the label shows, while the
        // clipboard gets the real link in both rows.
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, streamer}});
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupInviteLink"_s));
        QLabel *link = nullptr;
        QVERIFY(spinUntil([&] { return (link = findShown<QLabel>(u"group-invite-link"_s)); }));
        const QString code = records().groupInvites.keys().first();
        QCOMPARE(code.size(), 43);
        const QString url = chatGroupInviteUrl(code);
        QVERIFY(url.startsWith(u"https://"_s));
        QVERIFY(url.endsWith(u"/app/?group-invite="_s + code));
        QCOMPARE(QGuiApplication::clipboard()->text(), url);
        QCOMPARE(link->text(), streamer ? u"••••••"_s : url);
        // Plain text keeps the label from guessing the format and reading parts of the link as
        // markup.
        QCOMPARE(link->textFormat(), Qt::PlainText);
    }

    void theInviteCodeIsEncoded()
    {
        // The space, the ampersand and the equals sign become %20, %26 and %3D. An ampersand left
        // as it is would end the parameter, and the code would arrive as "a b".
        QVERIFY(chatGroupInviteUrl(u"a b&c=d"_s).endsWith(u"?group-invite=a%20b%26c%3Dd"_s));
    }

    // Leaving waits for a confirmation, and a confirmation given after the
    // user moved to another conversation sends nothing.
    void leaveActsOnlyOnTheOpenGroup_data()
    {
        QTest::addColumn<bool>("switched");
        QTest::newRow("same group") << false;
        QTest::newRow("after a switch") << true;
    }
    void leaveActsOnlyOnTheOpenGroup()
    {
        QFETCH(bool, switched);
        // The user is a participant here, as leaving is the one action open to that role.
        const JsonMap group = openGroup(false);
        ChatGroupSettings *button = placeButton();
        QVERIFY(choose(button, u"chatGroupLeave"_s));
        QAbstractButton *confirm = nullptr;
        QVERIFY(spinUntil([&] { return (confirm = findShown<QAbstractButton>(u"group-leave-confirm"_s)); }));
        QCOMPARE(findShown<QLabel>(u"group-leave-text"_s)->text(), state().t(u"chatGroupLeaveConfirm"_s));
        // The conversation changes while the confirmation is still on screen, so the button that
        // is clicked next belongs to a group that is no longer open.
        if (switched)
            state().navigation().setChannel(
                Channel(records().channelFor(_account.userId, records().channel(_account.dmId)), _account.userId));
        confirm->click();
        if (switched) {
            QTest::qWait(50);
            // Neither conversation may be left: not the group the question was about, nor the one
            // that is open now.
            QCOMPARE(service().count("POST", groupPath(group) + u"/leave"_s), 0);
            QCOMPARE(service().count("POST", u"/dms/groups/"_s + _account.dmId + u"/leave"_s), 0);
            QVERIFY(isMember(group, _account.userId));
            return;
        }
        QVERIFY(spinUntil([&] { return service().count("POST", groupPath(group) + u"/leave"_s) == 1; }));
        QVERIFY(spinUntil([&] { return !isMember(group, _account.userId); }));
    }

    // The double's channel events carry each change to the state: a rename
    // shows in the open group, and leaving takes the group off the list.
    void groupChangesReachTheState()
    {
        // The fixture from init() is replaced by one started with both options on. That gives a
        // new service, so the account and the group are made again.
        _fixture.stop();
        QVERIFY(_fixture.start(true, true));
        _account = service().seedAccount();
        JsonMap group = records().addConversation({_account.userId, _account.friendId, _account.memberId});
        group.insert(u"name"_s, u"Hikers"_s);
        group[u"recipients"].toList().at(0).toMap().insert(u"group_admin"_s, true);
        const QString groupId = string(group[u"id"]);
        const FakeSession session = service().signIn(_account.userId);
        // Signing in, loading and becoming ready are done step by step, and the channel events
        // this case depends on are expected after waitForReady().
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(_fixture.waitForReady());
        // Reads the list afresh on each call, so one lambda serves for waiting until the group
        // arrives and later until it goes.
        const auto listed = [&] {
            const QList<Channel> &dms = state().directMessages().dms();
            return std::any_of(dms.cbegin(), dms.cend(), [&](const Channel &dm) { return dm.id() == groupId; });
        };
        QVERIFY(spinUntil(listed));
        state().navigation().setChannel(Channel(records().channelFor(_account.userId, group), _account.userId));
        _context = stateContext(&state());
        ChatGroupSettings *button = placeButton();

        QVERIFY(choose(button, u"chatGroupRename"_s));
        PField *field = nullptr;
        QVERIFY(spinUntil([&] { return (field = findShown<PField>(u"plimor-prompt-field"_s)); }));
        field->setText(u"Trail crew"_s);
        findShown<QAbstractButton>(u"plimor-dialog-confirm"_s)->click();
        // The test does not touch the open channel after the rename, so the new name can only have
        // come in through the state.
        QVERIFY(spinUntil([&] {
            const std::optional<Channel> &open = state().navigation().channel();
            return open && open->id() == groupId && open->name() == u"Trail crew";
        }));
        // The changed record must still carry the user's role, or the menu would lose its admin
        // actions after a rename.
        QVERIFY(state().navigation().channel()->record()[u"group_admin"].isTrue());

        QVERIFY(choose(button, u"chatGroupLeave"_s));
        QAbstractButton *confirm = nullptr;
        QVERIFY(spinUntil([&] { return (confirm = findShown<QAbstractButton>(u"group-leave-confirm"_s)); }));
        confirm->click();
        QVERIFY(spinUntil([&] { return !listed(); }));
        // Either no conversation is open or a different one is; which of the two is left open
        // here.
        QVERIFY(!state().navigation().channel() || state().navigation().channel()->id() != groupId);
    }

    // ---- the invite band

    void theBandWaitsForAFullSession_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("invite");
        QTest::addColumn<bool>("shown");
        QTest::newRow("full session") << u"full"_s << true << true;
        QTest::newRow("no invite") << u"full"_s << false << false;
        QTest::newRow("guardian locked") << u"guardian"_s << true << false;
        QTest::newRow("standing only") << u"standing"_s << true << false;
        QTest::newRow("sanctioned") << u"sanction"_s << true << false;
        QTest::newRow("signed out") << u"none"_s << true << false;
    }
    void theBandWaitsForAFullSession()
    {
        QFETCH(QString, account);
        QFETCH(bool, invite);
        QFETCH(bool, shown);
        if (account != u"none")
            _fixture.signIn(u"1001"_s,
                            account == u"guardian" ? JsonMap{{u"guardian_link"_s, u"pending"_s}} : JsonMap());
        // Applied on top of a normal sign-in, so these rows differ from the full session in one
        // respect each.
        if (account == u"standing")
            state().session().setStandingOnly(true);
        if (account == u"sanction")
            state().session().setSanction(JsonMap{{u"type"_s, u"suspension"_s}});
        // An invite of 43 characters, the length that theInviteLinkGoesToTheClipboard() expects of
        // a code.
        if (invite)
            state().links().setGroupInvite(QString(43, u'k'));
        _context = stateContext(&state());
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        // Created without a parent and taken over by the page when it is added to the layout. The
        // page is local, so the band is gone before cleanup() drops the context.
        auto *band = new ChatGroupInviteBanner(*_context);
        column->addWidget(band);
        column->addStretch(1);
        page.resize(800, 300);
        page.show();
        state().notifyListeners();
        // Polls, as the band may show or hide a little later than the notification. The page
        // itself is visible, so a hidden band is hidden by its own choice.
        QTRY_COMPARE(band->isVisible(), shown);
    }

private:
    // Asks the service's record, fetched anew by id, and not the client's state: it tells whether
    // the change really reached the service.
    bool isMember(const JsonMap &group, const QString &userId)
    {
        for (const Json &entry : objects(records().channel(string(group[u"id"]))[u"recipients"]))
            if (string(object(entry)[u"id"]) == userId)
                return true;
        return false;
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file; without
// it the class's meta-object code would be missing at link time.
PLIMOR_UI_TEST_MAIN(GroupSettingsTest)
#include "tst_group_settings.moc"
