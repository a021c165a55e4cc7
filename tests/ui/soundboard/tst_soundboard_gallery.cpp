// The soundboard sheet (the catalogue with favourites and locked sounds, an
// empty search, the cooldown line), the plan sheet a locked sound opens, the
// upload form with its hint and the sounds waiting for approval, in the
// phone layout; the plan and waiting sounds also in the call sheet's desktop
// form. Both brightnesses, three languages and two text sizes; saves each as
// a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/voice/soundboard_state.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/voice/sound_submission.h"
#include "ui/voice/soundboard_sheet.h"

#include <QLineEdit>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

// Draws the soundboard's widgets in each combination of settings and fails a row when the shot is
// not accepted. One signed-in fixture is seeded before the first test and serves every row, while
// each row builds its own context and each shot its own window. A shot takes the same path each
// time: build the widget, show the window, wait until it is exposed, drive the widget into the
// wanted state, let pending events run, save. What a row writes to the fake service, such as the
// last play, is still there for later rows.
class SoundboardGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    QString _guildId;
    QString _loungeId;

    // Needs a started fixture. The order follows the ids: the guild's id is needed for the channel
    // and the sounds, and the channel's id for joining the voice room.
    void seed()
    {
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(u"100"_s, u"viewer"_s);
        _fixture.signIn(u"100"_s);
        _guildId = string(records.addGuild(u"Makers"_s, u"100"_s)[u"id"]);
        _loungeId = string(records.addChannel(_guildId, u"Lounge"_s, u"voice"_s)[u"id"]);
        // The tests name a1 and a5 by id, so a1 must stay unlocked and a5 locked. The name of a4
        // is in Japanese kana, which puts non-Latin text in the catalogue whatever the row's
        // language.
        const QList<std::tuple<QString, QString, QString, bool>> sounds{
            {u"a1"_s, u"Airhorn"_s, u"\U0001F4EF"_s, false},
            {u"a2"_s, u"Drumroll"_s, u"\U0001F941"_s, false},
            {u"a3"_s, u"Applause"_s, u"\U0001F44F"_s, false},
            {u"a4"_s, u"\u3084\u3063\u305f"_s, u"\U0001F389"_s, false},
            {u"a5"_s, u"Golden bell"_s, u"\U0001F514"_s, true},
            {u"a6"_s, u"Choir"_s, u"\U0001F3B6"_s, true}};
        for (const auto &[id, name, emoji, locked] : sounds)
            records.sounds[_guildId].append(JsonMap{{u"id"_s, id},
                                                    {u"name"_s, name},
                                                    {u"emoji"_s, emoji},
                                                    {u"locked"_s, locked},
                                                    {u"url"_s, u"/files/"_s + id + u".ogg"_s},
                                                    {u"status"_s, u"approved"_s}});
        // Sent by a member, waiting for the owner's decision.
        records.sounds[_guildId].append(JsonMap{{u"id"_s, u"p1"_s},
                                                {u"name"_s, u"Kazoo solo"_s},
                                                {u"emoji"_s, u"\U0001F3BA"_s},
                                                {u"url"_s, u"/files/p1.ogg"_s},
                                                {u"user_id"_s, u"101"_s},
                                                {u"status"_s, u"pending"_s}});
        _fixture.enterVoiceRoom(u"100"_s, _loungeId);
        // Awaited, so the favourite is stored before the first catalogue is drawn.
        test::await(_fixture.state->soundboard().favoriteSound(u"a2"_s));
    }

private Q_SLOTS:
    // A failed start returns here, before seed() reaches into the fixture's service, and Qt Test
    // then skips the test functions.
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        seed();
    }
    void cleanupTestCase() { _fixture.stop(); }

    void sheet_data() { addGalleryRows(); }
    void sheet()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        // The last argument selects the phone form of the theme; sheets() passes its phone flag in
        // the same place.
        made->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        // The context is made outside the loop and the windows inside it, so every window is gone
        // before the context its widgets refer to.
        PlimorContext &context = *made;
        // A new window and sheet for each form keeps the typed search out of the cooldown shot.
        for (const QString &form : {u"catalogue"_s, u"empty-search"_s, u"cooldown"_s}) {
            std::unique_ptr<QWidget> window(galleryWindow(QSize(430, 720), context.surfaces().raised));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            // Adding the sheet to the layout makes the window its parent, so it is deleted with
            // the window.
            auto *board = new SoundboardSheet(context, _loungeId);
            column->addWidget(board);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // The catalogue arrives asynchronously. Searching or playing earlier would act on a
            // sheet that has nothing in it yet.
            QTRY_VERIFY(board->sections());
            // No seeded name contains "zzz", so the search finds nothing.
            if (form == u"empty-search")
                board->findChild<MobileSearchField *>()->lineEdit()->setText(u"zzz"_s);
            if (form == u"cooldown") {
                // Dates a play by user 100 to this moment on the fixture's clock, so the next play
                // comes too soon. Writing it again in each row keeps the result independent of how
                // long earlier rows took.
                _fixture.service->records().lastSoundPlay.insert(u"100"_s, _fixture.clock->elapsed());
                board->play(JsonMap{{u"id"_s, u"a1"_s}, {u"name"_s, u"Airhorn"_s}});
                // The status is read only after the request has ended. It is a key and not
                // translated text, so one comparison serves all languages.
                QTRY_VERIFY(!board->busy());
                QCOMPARE(board->statusKey(), u"soundCooldown"_s);
            }
            // Lets the layout and paint work queued by the last step run before the picture is
            // taken.
            QCoreApplication::processEvents();
            QVERIFY(saveFaultlessShot(window.get(),
                                      u"soundboard-"_s + form + u"-"_s + gallerySuffix(dark, language, large)));
        }
    }

    // The sheets the soundboard opens over itself, as a person sees them
    // over the call: on the phone at 430 px, and in the desktop form of the
    // call sheet (handle, title row with its close control, footer).
    void sheets_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // Gives 2 x 2 x 3 x 2 = 24 rows, and with two sheets in each row 48 shots.
        for (const bool phone : {true, false})
            for (const bool dark : {false, true})
                for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s})
                    for (const bool large : {false, true})
                        QTest::addRow("%s-%s", phone ? "phone" : "desktop",
                                      qPrintable(gallerySuffix(dark, language, large)))
                            << phone << dark << language << large;
    }
    void sheets()
    {
        QFETCH(bool, phone);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        made->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, phone));
        PlimorContext &context = *made;
        // Keeps the two forms from overwriting each other's pictures: the phone name starts
        // "soundboard-plan-", the desktop name "soundboard-plan-desktop-".
        const QString form = phone ? QString() : u"desktop-"_s;
        for (const QString &sheet : {u"plan"_s, u"pending"_s}) {
            std::unique_ptr<QWidget> window(
                galleryWindow(phone ? QSize(430, 720) : QSize(1000, 720), context.surfaces().raised));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            auto *board = new SoundboardSheet(context, _loungeId);
            column->addWidget(board);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QTRY_VERIFY(board->sections());
            if (sheet == u"plan") {
                // The map itself says the sound is locked, which leads play() to the plan sheet;
                // the a1 map in sheet() has no such entry.
                board->play(JsonMap{{u"id"_s, u"a5"_s}, {u"name"_s, u"Golden bell"_s}, {u"locked"_s, true}});
                QTRY_VERIFY(window->findChild<QWidget *>(u"sound-plan"_s));
            } else {
                // Started without being awaited, because the test itself has to go on, take the
                // picture and close the sheet.
                runInBackground(showPendingSounds(window.get(), &context, _guildId, {}), u"pending sounds"_s);
                QTRY_VERIFY(window->findChild<QWidget *>(u"sound-pending-title"_s));
            }
            MobileSheetRoute *route = MobileSheetRoute::current(window.get());
            QVERIFY(route);
            QCoreApplication::processEvents();
            QVERIFY(saveFaultlessShot(window.get(),
                                      u"soundboard-"_s + sheet + u"-"_s + form + gallerySuffix(dark, language, large)));
            // The sheet is closed and waited for while its window still exists; the end of the
            // loop body deletes the window.
            route->close();
            QTRY_VERIFY(!MobileSheetRoute::current(window.get()));
        }
    }

    void upload_data() { addGalleryRows(); }
    void upload()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        made->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(QSize(430, 420), context.surfaces().raised));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *form = new SubmitSoundForm(context, _guildId);
        column->addWidget(form);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // A text file named like a sound: refused, the hint repeats.
        form->setPickedFile(QStringLiteral(PLIMOR_SOURCE_DIR) + u"/README.md"_s);
        // A name is filled in so that the refusal is about the file and not about an empty name.
        form->findChild<PField *>(u"sound-name"_s)->setText(u"Tada"_s);
        form->submit();
        QTRY_COMPARE(form->statusKey(), u"soundFileHint"_s);
        QCoreApplication::processEvents();
        QVERIFY(saveFaultlessShot(window.get(), u"soundboard-upload-hint-"_s + gallerySuffix(dark, language, large)));
    }
};

// The class is declared in a .cpp file, so its generated moc code has to be included after it, as
// the next line does.
PLIMOR_UI_TEST_MAIN(SoundboardGalleryTest)
#include "tst_soundboard_gallery.moc"
