// The soundboard sheet (the catalogue with favourites and locked sounds, an
// empty search, the cooldown line) and the upload form with its hint, in the
// phone layout, both brightnesses, three languages and two text sizes; saves
// each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/voice/soundboard_state.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/voice/sound_submission.h"
#include "ui/voice/soundboard_sheet.h"

#include <QLineEdit>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

class SoundboardGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    QString _guildId;
    QString _loungeId;

    void seed()
    {
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(u"100"_s, u"viewer"_s);
        _fixture.signIn(u"100"_s);
        _guildId = string(records.addGuild(u"Makers"_s, u"100"_s)[u"id"]);
        _loungeId = string(records.addChannel(_guildId, u"Lounge"_s, u"voice"_s)[u"id"]);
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
        _fixture.enterVoiceRoom(u"100"_s, _loungeId);
        test::await(_fixture.state->soundboard().favoriteSound(u"a2"_s));
    }

private Q_SLOTS:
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
        made->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        PlimorContext &context = *made;
        for (const QString &form : {u"catalogue"_s, u"empty-search"_s, u"cooldown"_s}) {
            std::unique_ptr<QWidget> window(galleryWindow(QSize(430, 720), context.surfaces().raised));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            auto *board = new SoundboardSheet(context, _loungeId);
            column->addWidget(board);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QTRY_VERIFY(board->sections());
            if (form == u"empty-search")
                board->findChild<MobileSearchField *>()->lineEdit()->setText(u"zzz"_s);
            if (form == u"cooldown") {
                _fixture.service->records().lastSoundPlay.insert(u"100"_s, _fixture.clock->elapsed());
                board->play(JsonMap{{u"id"_s, u"a1"_s}, {u"name"_s, u"Airhorn"_s}});
                QTRY_VERIFY(!board->busy());
                QCOMPARE(board->statusKey(), u"soundCooldown"_s);
            }
            QCoreApplication::processEvents();
            QVERIFY(saveFaultlessShot(window.get(),
                                      u"soundboard-"_s + form + u"-"_s + gallerySuffix(dark, language, large)));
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
        form->findChild<PField *>(u"sound-name"_s)->setText(u"Tada"_s);
        form->submit();
        QTRY_COMPARE(form->statusKey(), u"soundFileHint"_s);
        QCoreApplication::processEvents();
        QVERIFY(saveFaultlessShot(window.get(), u"soundboard-upload-hint-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(SoundboardGalleryTest)
#include "tst_soundboard_gallery.moc"
