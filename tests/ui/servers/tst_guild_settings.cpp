// The server settings page against the double: which sections a member
// gets, the overview's body and pictures (approved, held, failed, removed),
// the emojis' pictures cleaned by their bytes, and the audit line's date.
#include "server_test.h"

#include "state/chat/community_live_state.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/servers/guild_overview.h"
#include "ui/servers/guild_settings_page.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Draws the same 48×32 gradient on each call and encodes it in the format the caller names, at
// quality 100. The emoji test compares the size of what was uploaded with 48×32, so the two must
// change together.
QByteArray encodedPicture(const char *format)
{
    QImage image(48, 32, QImage::Format_RGB32);
    // The factors keep each channel within a byte: at the far corner x is 47 and y is 31, which
    // gives 235, 217 and 234, so no colour wraps round.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 5, y * 7, (x + y) * 3));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 100);
    return bytes;
}

// Returns a copy of the picture that carries a GPS latitude in its EXIF data, for hasPlace to look
// for after the upload. Exiv2 works on an image in memory, and the changed file is read back out
// of that image's own io. The bytes must be a picture Exiv2 recognises, since it throws on others.
QByteArray withPlace(const QByteArray &bytes)
{
    auto image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    // The metadata is read before it is edited because writeMetadata replaces the whole block;
    // tags that had not been read would be lost.
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue latitude;
    // EXIF keeps a latitude as three fractions, degrees, minutes and seconds: 48, 51 and 2976/100
    // = 29.76, so about 48.858 degrees, north by the reference tag above.
    latitude.read("48/1 51/1 2976/100");
    exif["Exif.GPSInfo.GPSLatitude"] = latitude;
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    // The io is opened again and wound back to the start, so that the read of size() bytes covers
    // the whole rewritten file and not a tail of it.
    io.open();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf data = io.read(io.size());
    io.close();
    // This constructor copies the bytes, so the result outlives the Exiv2 buffer, which is freed
    // on return.
    return QByteArray(reinterpret_cast<const char *>(data.pData_), data.size_);
}

// True at the first EXIF key of the GPS group, whichever tag it is, so a cleaning that dropped the
// latitude but left its reference would still be caught. Like withPlace, it needs bytes that Exiv2
// can open.
bool hasPlace(const QByteArray &bytes)
{
    auto image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    image->readMetadata();
    for (const Exiv2::Exifdatum &datum : image->exifData())
        if (QString::fromStdString(datum.key()).startsWith(u"Exif.GPSInfo"_s))
            return true;
    return false;
}

// A 1×1 GIF of two frames, green then blue, each shown half a second.
QByteArray movingGif()
{
    QByteArray gif = QByteArray::fromHex("4749463839610100010080000000ff000000ff");
    gif += QByteArray::fromHex("21ff0b4e45545343415045322e300301000000");
    // Each pass appends one whole frame, and the passes differ in their pixel bytes alone. Two
    // entries make the two frames that the "a moving GIF" row expects.
    for (const char *pixels : {"024401", "024c01"}) {
        gif += QByteArray::fromHex("21f9040032000000");
        gif += QByteArray::fromHex("2c00000000010001000002");
        gif += QByteArray::fromHex(pixels);
        // The cast appends one zero byte. A string literal would not do, because QByteArray stops
        // reading one at its first zero and would add nothing.
        gif += char(0);
    }
    gif += char(0x3b);
    return gif;
}

// Finds the file in a multipart upload by its file name, which plain form fields lack; the first
// such part wins. Without one the result is empty, and the caller checks for that before it looks
// at the picture.
QByteArray uploadedFile(const FakeRequest &request)
{
    for (const FakeFormPart &part : request.formParts())
        if (part.fileName)
            return part.body;
    return {};
}

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so a row starts with
// a freshly started server. A test first shapes the double's records, then opens the guild, builds
// the page or the overview form alone, acts on its widgets and waits with spinUntil for the
// request and its effects. The temporary directory belongs to the test object and so lasts over
// all the rows.
class GuildSettingsTest : public ServerTestBase {
    Q_OBJECT

    QTemporaryDir _files;

    // Opening for writing empties an earlier file of the same name, so rows may reuse one. The
    // QFile closes, and so flushes, as it goes out of scope, which means the returned path already
    // names a complete file.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = _files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    GuildSettingsPage *page() { return place(new GuildSettingsPage(*context)); }

    // Collects the sections as a person sees them: widgets named "section-…" that are really
    // visible, which needs their parents shown too. The prefix is eight characters long, so
    // "section-roles" gives "roles". The order is that of the object tree, and the comparison with
    // a list checks it as well.
    QStringList chips(QWidget *root)
    {
        QStringList keys;
        for (QWidget *chip : root->findChildren<QWidget *>())
            if (chip->objectName().startsWith(u"section-"_s) && chip->isVisible())
                keys << chip->objectName().mid(8);
        return keys;
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the test function, so no test runs against a server
    // that did not start.
    void init() { QVERIFY(startServer()); }
    void cleanup() { stopServer(); }

    // The permission bits of everyone travel as decimal strings, as the guild record has them.
    // Each row gives the full list of sections in order, so a section too many fails just as a
    // missing one does.
    void sectionsFollowTheViewersBits_data()
    {
        QTest::addColumn<QString>("everyone");
        QTest::addColumn<bool>("appearance");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("onboarding");
        QTest::addColumn<QStringList>("sections");
        const QStringList all{u"overview"_s, u"roles"_s,   u"channels"_s,  u"members"_s, u"invites"_s,
                              u"emojis"_s,   u"automod"_s, u"ageRating"_s, u"audit"_s,   u"pyrels"_s};
        QStringList withoutInvites = all;
        withoutInvites.removeAll(u"invites"_s);
        QStringList withOnboarding = all;
        // Index 1 puts onboarding straight after the overview and before the roles; its place is
        // part of what is checked.
        withOnboarding.insert(1, u"onboarding"_s);
        QTest::newRow("appearance only") << u"0"_s << true << false << false << QStringList{u"overview"_s};
        QTest::newRow("appearance and settings") << u"32768"_s << true << false << false << all;
        QTest::newRow("no settings bit") << u"0"_s << false << false << false << withoutInvites;
        QTest::newRow("owner") << u"0"_s << true << true << false << all;
        QTest::newRow("administrator") << u"1073741824"_s << true << false << false << all;
        // 49152 is 32768 + 16384. The row below has the same cached onboarding but 32768 alone and
        // expects no onboarding section, so the cached record by itself is not enough.
        QTest::newRow("onboarding cached, both bits") << u"49152"_s << false << false << true << withOnboarding;
        QTest::newRow("onboarding cached, settings alone") << u"32768"_s << false << false << true << all;
    }
    void sectionsFollowTheViewersBits()
    {
        QFETCH(QString, everyone);
        QFETCH(bool, appearance);
        QFETCH(bool, owner);
        QFETCH(bool, onboarding);
        QFETCH(QStringList, sections);
        JsonMap record = guild();
        record.insert(u"can_manage_appearance"_s, appearance);
        if (owner)
            record.insert(u"owner_id"_s, serverViewerId);
        if (onboarding) {
            // The double must have the onboarding record before it is loaded, and the load is
            // awaited so that the answer is in the state before the page is built.
            records().onboarding.insert(guildId, JsonMap{{u"enabled"_s, true}, {u"questions"_s, JsonList()}});
            await(state().communityLive().loadOnboarding(guildId));
        }
        openGuild(everyone);
        GuildSettingsPage *shown = page();
        // The page's own list and the visible chips are compared separately, so a section that the
        // page counts but does not show would fail.
        QCOMPARE(shown->shownSections(), sections);
        QCOMPARE(chips(shown), sections);
    }

    // Takes the settings bit away while the invites section is open, on a page that already
    // exists. The page has to leave that section by itself, without a new selectSection call.
    void aSectionThatGoesFallsBackToTheOverview()
    {
        openGuild(u"32768"_s);
        GuildSettingsPage *shown = page();
        shown->selectSection(u"invites"_s);
        QCOMPARE(shown->section(), u"invites"_s);
        openGuild(u"0"_s);
        // The change reaches the page through the event loop, so the test waits for the section to
        // move before it looks at the chips.
        QVERIFY(spinUntil([&] { return shown->section() == u"overview"; }));
        QVERIFY(!chips(shown).contains(u"invites"_s));
    }

    // The keys are compared as a list, so their order counts: name comes before description, which
    // no alphabetical sorting would give. Without the settings bit, the age rating, discoverable
    // and category keys must be absent from the body, not sent empty.
    void theOverviewSendsWhatTheViewerMaySet_data()
    {
        QTest::addColumn<QString>("everyone");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<JsonList>("sentTags");
        // Split at the commas, the text gives " hiking ", " ", "trails" and " hiking". Trimmed,
        // with the blank one and the repeat dropped, hiking and trails remain in the order typed.
        QTest::newRow("appearance only, messy tags")
            << u"0"_s << u" hiking , ,trails, hiking"_s << QStringList{u"name"_s, u"description"_s, u"tags"_s}
            << JsonList{u"hiking"_s, u"trails"_s};
        // An empty tag field still sends its key, with an empty list.
        QTest::newRow("settings bit, no tags")
            << u"32768"_s << QString()
            << QStringList{u"name"_s, u"description"_s, u"age_rating"_s, u"discoverable"_s, u"category"_s, u"tags"_s}
            << JsonList();
    }
    void theOverviewSendsWhatTheViewerMaySet()
    {
        QFETCH(QString, everyone);
        QFETCH(QString, tags);
        QFETCH(QStringList, keys);
        QFETCH(JsonList, sentTags);
        guild().insert(u"can_manage_appearance"_s, true);
        openGuild(everyone);
        auto *form = place(new GuildOverview(*context, *state().navigation().guild()));
        auto *tagField = form->findChild<PField *>(u"overview-tags"_s);
        QTest::keyClicks(qobject_cast<QLineEdit *>(tagField->editor()), tags);
        auto *name = qobject_cast<QLineEdit *>(form->findChild<PField *>(u"overview-name"_s)->editor());
        // Typed keys are added to what the field already holds, so the name it was filled with has
        // to go first.
        name->clear();
        QTest::keyClicks(name, u"Trail friends"_s);
        // The age control must be there exactly when the settings bit is, matching the age_rating
        // key in the expected body.
        QCOMPARE(bool(form->findChild<QWidget *>(u"overview-age"_s)), everyone != u"0");
        QTest::mouseClick(form->findChild<PButton *>(u"overview-save"_s), Qt::LeftButton);
        const QString path = u"/guilds/"_s + guildId;
        QVERIFY(spinUntil([&] { return service().count("PATCH", path) == 1; }));
        const JsonMap body = lastBody("PATCH", path);
        QCOMPARE(body.keys(), keys);
        QCOMPARE(body[u"tags"].toList(), sentTags);
        QVERIFY(spinUntil([&] { return toasts().contains(context->t(u"saved"_s)); }));
        // The reply is the record the rail and the title read.
        QCOMPARE(state().guilds().guild(guildId)->name(), u"Trail friends"_s);
    }

    // An empty toast column means that some toast must appear but its wording is left open.
    void aPictureEndsAsTheServiceDecided_data()
    {
        QTest::addColumn<QString>("moderation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("changed");
        QTest::newRow("approved") << u"approved"_s << 200 << u"saved"_s << true;
        QTest::newRow("held") << u"pending"_s << 200 << u"serverImagePending"_s << false;
        QTest::newRow("failed") << QString() << 500 << QString() << false;
    }
    void aPictureEndsAsTheServiceDecided()
    {
        QFETCH(QString, moderation);
        QFETCH(int, status);
        QFETCH(QString, toast);
        QFETCH(bool, changed);
        openGuild(u"32768"_s);
        const QString path = u"/guilds/"_s + guildId + u"/icon"_s;
        const QString url = service().baseUrl() + u"/files/icon.png"_s;
        // The handler captures by value because the service keeps it and may call it later than
        // this block runs; references to locals could then be dead.
        service().route("POST", u"/guilds/{id}/icon"_s, [=](const FakeRequest &) {
            if (status != 200)
                return FakeReply::error(status, u"server_error"_s, u"Broken"_s);
            // The held row is sent the picture's address too, so the form has to go by the
            // moderation field. If it took any address as success, the record would change and
            // that row would fail.
            return FakeReply::json(JsonMap{{u"moderation"_s, moderation}, {u"icon_url"_s, url}});
        });
        auto *form = place(new GuildOverview(*context, *state().navigation().guild()));
        QTest::mouseClick(form->findChild<PButton *>(u"change-icon"_s), Qt::LeftButton);
        QVERIFY(pickFile(u"server-icon-picker"_s, writeFile(u"icon.png"_s, encodedPicture("PNG"))));
        QVERIFY(spinUntil([&] { return service().count("POST", path) == 1; }));
        QVERIFY(spinUntil([&] { return !toasts().isEmpty(); }));
        if (!toast.isEmpty())
            QCOMPARE(toasts(), QStringList{context->t(toast)});
        // Reads as: a "saved" toast is allowed only where the record changes. For the failed row
        // this is the one check on what the toast says.
        QVERIFY(!toasts().contains(context->t(u"saved"_s)) || changed);
        // Both sides are booleans: approved expects the new address in the record, held and failed
        // expect it not to be there. Nothing waits here, so the record must be up to date once the
        // toast shows.
        QCOMPARE(string(state().guilds().guild(guildId)->record()[u"icon_url"]) == url, changed);
        // The upload has to end in all three outcomes; a form still busy after a failure would
        // leave the button dead.
        QVERIFY(spinUntil([&] { return !form->uploading(); }));
        QVERIFY(form->findChild<PButton *>(u"change-icon"_s)->isEnabled());
    }

    void aRemovedBannerLeavesTheRecord()
    {
        // The banner is put in the record before the guild is opened, because the form offers its
        // remove button for a banner it knows of.
        guild().insert(u"banner_url"_s, service().baseUrl() + u"/files/banner.png"_s);
        openGuild(u"32768"_s);
        auto *form = place(new GuildOverview(*context, *state().navigation().guild()));
        QTest::mouseClick(form->findChild<PButton *>(u"remove-banner"_s), Qt::LeftButton);
        const QString path = u"/guilds/"_s + guildId;
        QVERIFY(spinUntil([&] { return service().count("PATCH", path) == 1; }));
        // The removal is a body with the one key "banner" set to null. The key must be present,
        // since leaving it out would say nothing about the banner.
        QCOMPARE(lastBody("PATCH", path).keys(), QStringList{u"banner"_s});
        QVERIFY(lastBody("PATCH", path)[u"banner"].isNull());
        QVERIFY(spinUntil([&] { return state().guilds().guild(guildId)->record()[u"banner_url"].isNull(); }));
        // findChild finds hidden widgets too, so the button has to be gone from the form, not
        // merely hidden.
        QVERIFY(spinUntil([&] { return !form->findChild<PButton *>(u"remove-banner"_s); }));
    }

    // In the first row name and content disagree: the file is called .gif but holds a JPEG with a
    // latitude. Handling chosen by the name would miss the place.
    void anEmojiPictureIsCleanedByItsBytes_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("frames");
        QTest::newRow("a JPEG named .gif, with a place") << u"x.gif"_s << withPlace(encodedPicture("JPEG")) << 1;
        QTest::newRow("a moving GIF") << u"wave.gif"_s << movingGif() << 2;
    }
    void anEmojiPictureIsCleanedByItsBytes()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(int, frames);
        if (frames > 1) {
            // The fixture is checked before it is used, so a Qt without GIF support, or broken
            // bytes, fails here with its own message and not later as if the upload had lost a
            // frame.
            QBuffer probe(&bytes);
            QImageReader reader(&probe, "gif");
            QVERIFY2(reader.imageCount() == frames, "the fixture is no moving GIF");
        }
        openGuild(u"32768"_s);
        GuildSettingsPage *shown = page();
        shown->selectSection(u"emojis"_s);
        PButton *add = nullptr;
        // The button appears once the section has been built, so the condition stores the pointer
        // as it polls; after the wait it is known to be set.
        QVERIFY(spinUntil([&] { return (add = shown->findChild<PButton *>(u"emoji-add"_s)) != nullptr; }));
        QTest::mouseClick(add, Qt::LeftButton);
        QVERIFY(answerPrompt(u"wave"_s));
        QVERIFY(pickFile(u"emoji-picker"_s, writeFile(fileName, bytes)));
        const QString path = u"/guilds/"_s + guildId + u"/emojis"_s;
        QVERIFY(spinUntil([&] { return service().count("POST", path) == 1; }));
        QByteArray sent = uploadedFile(service().requestsTo("POST", path).first());
        QVERIFY(!sent.isEmpty());
        // A still picture must have lost its place and kept its size. A moving one must keep its
        // frame count, which saving it as a single image would reduce to one.
        if (frames == 1) {
            QVERIFY(!hasPlace(sent));
            QCOMPARE(QImage::fromData(sent).size(), QSize(48, 32));
        } else {
            QBuffer read(&sent);
            QImageReader reader(&read, "gif");
            QCOMPARE(reader.imageCount(), frames);
        }
        QVERIFY(spinUntil([&] { return shown->findChild<QWidget *>(u"emojis-1"_s) != nullptr; }));
    }

    void anEmojiStopsAtACancelledStep_data()
    {
        QTest::addColumn<bool>("atPrompt");
        QTest::newRow("prompt") << true;
        QTest::newRow("file") << false;
    }
    void anEmojiStopsAtACancelledStep()
    {
        QFETCH(bool, atPrompt);
        openGuild(u"32768"_s);
        GuildSettingsPage *shown = page();
        shown->selectSection(u"emojis"_s);
        PButton *add = nullptr;
        QVERIFY(spinUntil([&] { return (add = shown->findChild<PButton *>(u"emoji-add"_s)) != nullptr; }));
        QTest::mouseClick(add, Qt::LeftButton);
        if (atPrompt) {
            QVERIFY(cancelPrompt());
        } else {
            QVERIFY(answerPrompt(u"wave"_s));
            // An empty path stands for a picker closed without a file.
            QVERIFY(pickFile(u"emoji-picker"_s, QString()));
        }
        // There is no event to wait for when nothing should happen, so the loop runs for 50 ms to
        // give a stray request time to arrive and be counted.
        QTest::qWait(50);
        QCOMPARE(service().count("POST", u"/guilds/"_s + guildId + u"/emojis"_s), 0);
        QVERIFY(toasts().isEmpty());
    }

    void aDeletedEmojiIsGoneEvenWhenItWasAlready()
    {
        records().emojis[guildId].append(JsonMap{{u"id"_s, u"e1"_s}, {u"name"_s, u"wave"_s}});
        openGuild(u"32768"_s);
        GuildSettingsPage *shown = page();
        shown->selectSection(u"emojis"_s);
        QWidget *remove = nullptr;
        QVERIFY(spinUntil([&] { return (remove = shown->findChild<QWidget *>(u"emoji-delete-e1"_s)) != nullptr; }));
        // The emoji is taken from the double after the page has drawn its delete button, so the
        // click asks to delete one that no longer exists. The page must treat that as done and
        // show no toast.
        records().emojis[guildId].clear();
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return service().count("DELETE", u"/guilds/"_s + guildId + u"/emojis/e1"_s) == 1; }));
        QVERIFY(spinUntil([&] { return shown->findChild<QWidget *>(u"emojis-1"_s) != nullptr; }));
        QVERIFY(toasts().isEmpty());
    }

    void theAuditDateReadsInTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("created");
        QTest::addColumn<QString>("expected");
        // Local time is UTC in the tests.
        QTest::newRow("en") << u"en"_s << u"2026-03-05T14:07:00Z"_s << u"ana · Mar 5, 2026 14:07"_s;
        QTest::newRow("pt") << u"pt"_s << u"2026-03-05T14:07:00Z"_s << u"ana · 5 de mar. de 2026 14:07"_s;
        QTest::newRow("ja") << u"ja"_s << u"2026-03-05T14:07:00Z"_s << u"ana · 2026年3月5日 14:07"_s;
        // Text that cannot be read as a date is shown as it came, behind the name, so the line is
        // never left without its second half.
        QTest::newRow("unreadable") << u"en"_s << u"yesterday"_s << u"ana · yesterday"_s;
    }
    void theAuditDateReadsInTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, created);
        QFETCH(QString, expected);
        const PlimorTheme &theme = plimorTheme(Brightness::light, language, false);
        // The translator hands keys back unchanged, so the expected texts depend on no
        // translation; the language reaches auditSubtitle through the theme alone.
        PlimorContext localised(
            &state(), [](const QString &key) { return key; }, &theme);
        const JsonMap entry{{u"action"_s, u"guild_update"_s},
                            {u"actor"_s, JsonMap{{u"username"_s, u"ana"_s}}},
                            {u"created_at"_s, created}};
        QCOMPARE(auditSubtitle(localised, entry), expected);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so moc's output has
// to be included below it for the program to link.
PLIMOR_UI_TEST_MAIN(GuildSettingsTest)
#include "tst_guild_settings.moc"
