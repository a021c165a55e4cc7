// The soundboard sheet against the service double: which sounds a section
// shows, the shortcut labels and tab locks, playing (one at a time, the
// service's refusals, a room left with the sheet open), the moderation offer,
// and uploading a sound known by its bytes and sent without its tags.
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/voice/soundboard_state.h"
#include "state/voice/voice_room.h"
#include "support/state_context.h"
#include "support/state_doubles.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/voice/sound_submission.h"
#include "ui/voice/soundboard_sheet.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/wavfile.h>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The sheet tests sign in with this id, give it the user record, pass it to addGuild() and enter
// the voice room with it, so they act as one person throughout.
const QString me = u"100"_s;

// One sound in the shape of the service's JSON. The same record goes into the service double's
// list, straight to the filter helpers and into play(), so a field changed here reaches all three
// kinds of test.
JsonMap sound(const QString &id, const QString &name, bool adult = false, bool locked = false)
{
    return JsonMap{{u"id"_s, id},
                   {u"name"_s, name},
                   {u"emoji"_s, u"\U0001F389"_s},
                   {u"adult"_s, adult},
                   {u"locked"_s, locked},
                   {u"url"_s, u"/files/"_s + id + u".ogg"_s},
                   {u"status"_s, u"approved"_s}};
}

// One server's part of the catalogue. `locked` is the section's own flag, apart from the flags on
// its sounds, because the tab lock rows have to set the two independently.
JsonMap sectionOf(QList<JsonMap> sounds, bool locked = false)
{
    JsonList list;
    for (const JsonMap &entry : sounds)
        list.append(entry);
    return JsonMap{{u"id"_s, u"7"_s}, {u"name"_s, u"Plaza"_s}, {u"locked"_s, locked}, {u"sounds"_s, list}};
}

// Reads the names back in list order, so a comparison also checks the order of the sounds and not
// just which ones were kept.
QStringList names(const QList<JsonMap> &sounds)
{
    QStringList made;
    for (const JsonMap &entry : sounds)
        made.append(string(entry[u"name"]));
    return made;
}

// 16-bit mono PCM, `samples` long, with an INFO list and an ID3 chunk.
QByteArray taggedWav(int samples)
{
    // RIFF numbers are little-endian. Shifting by 8 * i puts the lowest byte first whatever the
    // machine's own order: 16000 is 0x3E80 and comes out as 80 3E 00 00.
    const auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    const auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); };
    // These fields must agree with each other: mono samples of 16 bits take 2 bytes, and 8000 of
    // them a second make the 16000 bytes a second given after the sample rate.
    QByteArray fmt = "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    QByteArray pcm(samples * 2, 0);
    // The low byte of the samples runs from 0 to 96 and starts over, while the high byte stays
    // zero. With sound that is not silence, the upload test can find these samples again in what
    // was sent.
    for (int i = 0; i < samples; ++i)
        pcm[2 * i] = char(i % 97);
    QByteArray data = "data" + le32(quint32(pcm.size())) + pcm;
    // An even length: RIFF chunks are padded to two bytes.
    QByteArray title = "Secret titl";
    // Eleven letters and this zero make twelve bytes, so the title needs no pad byte. The zero is
    // appended by hand because a literal's own terminator does not become part of the QByteArray.
    title.append('\0');
    QByteArray info = "INFOINAM" + le32(quint32(title.size())) + title;
    QByteArray list = "LIST" + le32(quint32(info.size())) + info;
    QByteArray body = "WAVE" + fmt + data + list;
    // The size counts what follows it, not the eight bytes of "RIFF" and the size itself. With
    // 2000 samples the file has 4076 bytes and the field says 4068. The samples start at byte 44.
    return "RIFF" + le32(quint32(body.size())) + body;
}

// MPEG-1 layer III frames of silence at 128 kb/s, 44.1 kHz, after an ID3v2
// tag naming the artist.
QByteArray taggedMp3(int frames)
{
    QByteArray audio;
    for (int i = 0; i < frames; ++i) {
        // 144 * 128000 / 44100 is 417 in whole bytes, so the next header stands where a reader of
        // this one looks for it. Another length would break the chain of frames.
        QByteArray frame(417, 0);
        frame[0] = char(0xFF);
        frame[1] = char(0xFB);
        frame[2] = char(0x90);
        frame[3] = char(0x64);
        audio += frame;
    }
    // TagLib works in memory here, and the tag is written into the stream. The stream is declared
    // before the file because the file uses it through a pointer and has to be destroyed first.
    TagLib::ByteVectorStream stream(TagLib::ByteVector(audio.constData(), unsigned(audio.size())));
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance());
    // Bare frames have no tag, so `true` asks for one to be made. Saving puts it in front of the
    // first frame, and the result no longer begins with a frame sync.
    file.ID3v2Tag(true)->setArtist("Secret artist");
    file.save(TagLib::MPEG::File::ID3v2);
    return QByteArray(stream.data()->data(), qsizetype(stream.data()->size()));
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each, and a slot
// with a matching _data slot once for each row. Every row therefore starts on a fresh fixture, and
// nothing changed in one reaches the next. The helpers stand above the slots section so that they
// are not run as tests.
class SoundboardTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    QString _guildId;
    QString _loungeId;

    PlimorState &state() { return *_fixture.state; }
    test::FakeRecords &records() { return _fixture.service->records(); }

    // Notifies the listeners by hand and then lets the event loop run, so that work the listeners
    // post is handled before the test looks at the widgets.
    void settle()
    {
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    // The layout makes the widget a child of the new window, which then deletes it, and a second
    // call drops the window of the first. A window that is not exposed in time gives null, so
    // callers check the result before they use it.
    template <typename T>
    T *shown(T *widget)
    {
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        column->addWidget(widget);
        _window->resize(480, 800);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        settle();
        return widget;
    }

    // The sheet fetches its catalogue by itself, and the widget named "sound-sections" marks its
    // arrival. Without the wait a test would look for labels and actions that are not built yet. A
    // timeout gives null.
    SoundboardSheet *sheet()
    {
        auto *made = shown(new SoundboardSheet(*_context, _loungeId));
        if (made && !QTest::qWaitFor([&] { return made->findChild<QWidget *>(u"sound-sections"_s) != nullptr; }))
            return nullptr;
        return made;
    }

    // Counts the requests that reached the double, refused ones included: the cooldown test
    // expects 2 although the second play was turned down.
    int plays() { return _fixture.service->count("POST", u"/voice/channels/"_s + _loungeId + u"/sound"_s); }

    // The soundboard as the call screens open it, in a narrow window: the
    // sheet once its catalogue has come, or null.
    SoundboardSheet *opened(bool phone)
    {
        // The room comes first because showSoundboard() opens nothing without a voice channel, and
        // the theme is set before the sheet is built in its desktop or phone form.
        _fixture.enterVoiceRoom(me, _loungeId);
        _context->setTheme(plimorTheme(Brightness::light, u"en"_s, phone));
        _window = std::make_unique<QWidget>();
        _window->resize(480, 800);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        runInBackground(showSoundboard(_window.get(), _context.get()), u"soundboard"_s);
        SoundboardSheet *board = nullptr;
        // The sheet existing is not enough, since sections() is null until the catalogue is in.
        // The search is repeated on each pass because the sheet need not be there on the first
        // one.
        const bool loaded = QTest::qWaitFor([&] {
            board = _window->findChild<SoundboardSheet *>();
            return board && board->sections();
        });
        return loaded ? board : nullptr;
    }
    MobileSheetRoute *route() { return _window ? MobileSheetRoute::current(_window.get()) : nullptr; }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(me);
        records().addUser(me, u"me"_s);
        _guildId = string(records().addGuild(u"Plaza"_s, me)[u"id"]);
        _loungeId = string(records().addChannel(_guildId, u"Lounge"_s, u"voice"_s)[u"id"]);
        // Five free sounds are more than the three the popular section shows, so a sound can be in
        // its server's section and missing from the popular one.
        for (int i = 1; i <= 5; ++i)
            records().sounds[_guildId].append(sound(u"s"_s + QString::number(i), u"Tone "_s + QString::number(i)));
        records().sounds[_guildId].append(sound(u"gold"_s, u"Gold"_s, false, true));
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // The widgets were given the context, and the context was made from the fixture's state.
        // Each goes before the thing it leans on; another order would leave a pointer to something
        // already destroyed.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    void theFilterKeepsWhatTheUserMaySee_data()
    {
        QTest::addColumn<bool>("adultAllowed");
        QTest::addColumn<bool>("favoritesOnly");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("popular");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("adult sees all") << true << false << QString() << false
                                        << QStringList{u"Airhorn"_s, u"Boo"_s, u"Clap"_s, u"Drum"_s, u"Echo"_s};
        QTest::newRow("teen or signed out: no adult, even searched")
            << false << false << u"BOO"_s << false << QStringList{};
        QTest::newRow("search ignores case") << true << false << u"dRu"_s << false << QStringList{u"Drum"_s};
        // The test lists the favourites as 5 and then 3, yet Clap (3) is expected before Echo (5):
        // the section's order stands, not the order of the favourites.
        QTest::newRow("favourites only") << true << true << QString() << false << QStringList{u"Clap"_s, u"Echo"_s};
        QTest::newRow("popular shows three")
            << true << false << QString() << true << QStringList{u"Airhorn"_s, u"Boo"_s, u"Clap"_s};
        // Drum is the fourth sound, past the three a popular section shows. It has to be found all
        // the same, so the cut to three cannot come before the search.
        QTest::newRow("a search finds the fourth popular")
            << true << false << u"drum"_s << true << QStringList{u"Drum"_s};
    }
    void theFilterKeepsWhatTheUserMaySee()
    {
        QFETCH(bool, adultAllowed);
        QFETCH(bool, favoritesOnly);
        QFETCH(QString, search);
        QFETCH(bool, popular);
        QFETCH(QStringList, expected);
        const JsonMap section =
            sectionOf({sound(u"1"_s, u"Airhorn"_s), sound(u"2"_s, u"Boo"_s, true), sound(u"3"_s, u"Clap"_s),
                       sound(u"4"_s, u"Drum"_s), sound(u"5"_s, u"Echo"_s)});
        SoundFilter filter{adultAllowed, favoritesOnly, {u"5"_s, u"3"_s}, search};
        QCOMPARE(names(soundboardSounds(section, filter, popular)), expected);
    }

    void aSectionWithoutSoundsListShowsNothing()
    {
        // A reply with text where the list should be has to give an empty result and not a
        // failure.
        QCOMPARE(soundboardSounds(JsonMap{{u"sounds"_s, u"not a list"_s}}, SoundFilter{true}, false).size(), 0);
    }

    void onlyTheFirstNineFavouritesHaveShortcuts()
    {
        QStringList favorites;
        for (int i = 0; i < 10; ++i)
            favorites.append(u"f"_s + QString::number(i));
        // Positions count from zero and labels from one: favorites[0] gets Ctrl+Alt+1 and
        // favorites[8] gets Ctrl+Alt+9. An empty string means no shortcut, for the tenth favourite
        // as for a sound that is no favourite.
        for (int i = 0; i < 9; ++i)
            QCOMPARE(soundboardShortcut(favorites, favorites[i]), u"Ctrl+Alt+"_s + QString::number(i + 1));
        QCOMPARE(soundboardShortcut(favorites, favorites[9]), QString());
        QCOMPARE(soundboardShortcut(favorites, u"other"_s), QString());
    }

    void tabsLockWhenTheWholeSectionIs_data()
    {
        QTest::addColumn<JsonMap>("section");
        QTest::addColumn<bool>("locked");
        // Without sounds the section's own flag decides. A bare check that all sounds are locked
        // holds for an empty list and would lock this tab.
        QTest::newRow("no sounds, not locked") << sectionOf({}) << false;
        QTest::newRow("no sounds, locked") << sectionOf({}, true) << true;
        QTest::newRow("every sound locked")
            << sectionOf({sound(u"1"_s, u"A"_s, false, true), sound(u"2"_s, u"B"_s, false, true)}) << true;
        QTest::newRow("one free") << sectionOf({sound(u"1"_s, u"A"_s, false, true), sound(u"2"_s, u"B"_s)}) << false;
    }
    void tabsLockWhenTheWholeSectionIs()
    {
        QFETCH(JsonMap, section);
        QFETCH(bool, locked);
        QCOMPARE(soundboardTabLocked(section), locked);
    }

    void failuresNameTheirCause_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("key");
        QTest::newRow("cooldown") << 429 << u"soundCooldown"_s;
        QTest::newRow("forbidden") << 403 << u"soundForbidden"_s;
        QTest::newRow("other refusal") << 500 << u"error"_s;
        QTest::newRow("not from the service") << 0 << u"error"_s;
    }
    void failuresNameTheirCause()
    {
        QFETCH(int, status);
        QFETCH(QString, key);
        // Status 0 selects an exception that carries no status at all, so the helper has to tell
        // the types apart before it reads one.
        const std::exception_ptr failure = status ? std::make_exception_ptr(ApiError(u"x"_s, u"x"_s, status))
                                                  : std::make_exception_ptr(std::runtime_error("engine"));
        QCOMPARE(soundboardFailureKey(failure), key);
    }

    // Playing again at once: the service refuses and the sheet says why; a
    // second tap while the first play runs sends nothing.
    void playsGoOneAtATimeAndRefusalsShow()
    {
        _fixture.enterVoiceRoom(me, _loungeId);
        SoundboardSheet *board = sheet();
        QVERIFY(board);
        const JsonMap first = sound(u"s1"_s, u"Tone 1"_s);
        board->play(first);
        // play() is busy before it returns, without a turn of the event loop, which makes the next
        // call a tap during a running play. That tap is dropped and not queued: the count is still
        // 1 once the first play is done.
        QVERIFY(board->busy());
        board->play(sound(u"s2"_s, u"Tone 2"_s));
        QTRY_VERIFY(!board->busy());
        QCOMPARE(plays(), 1);
        QCOMPARE(board->statusKey(), QString());
        // The sheet is free again, so this request does go out and the count rises to 2. The
        // refusal is the service's, and comes back as the status key and as the label's translated
        // text.
        board->play(first);
        QTRY_VERIFY(!board->busy());
        QCOMPARE(plays(), 2);
        QCOMPARE(board->statusKey(), u"soundCooldown"_s);
        auto *status = board->findChild<QLabel *>(u"sound-status"_s);
        QVERIFY(status);
        QCOMPARE(status->text(), _context->t(u"soundCooldown"_s));
    }

    void aChannelWithoutSoundsRefuses()
    {
        _fixture.enterVoiceRoom(me, _loungeId);
        // The flag is on the channel's record, and the sound played is one of the free ones, so
        // the refusal can only concern the channel.
        records().channel(_loungeId).insert(u"sounds_disallowed"_s, true);
        SoundboardSheet *board = sheet();
        QVERIFY(board);
        board->play(sound(u"s1"_s, u"Tone 1"_s));
        QTRY_VERIFY(!board->busy());
        QCOMPARE(board->statusKey(), u"soundForbidden"_s);
    }

    // After leaving, a tap cannot play anything: the sheet says so.
    void aTapAfterLeavingShowsAnError()
    {
        _fixture.enterVoiceRoom(me, _loungeId);
        SoundboardSheet *board = sheet();
        QVERIFY(board);
        // Leaving is awaited so that play() starts with no voice channel while the sheet is still
        // open. The count of zero shows that the failure comes before a request is made.
        test::await(state().voice().leaveVoice());
        board->play(sound(u"s1"_s, u"Tone 1"_s));
        QTRY_VERIFY(!board->busy());
        QCOMPARE(board->statusKey(), u"error"_s);
        QCOMPARE(plays(), 0);
    }

    void lockedSoundsSendNothing()
    {
        _fixture.enterVoiceRoom(me, _loungeId);
        SoundboardSheet *board = sheet();
        QVERIFY(board);
        board->play(sound(u"gold"_s, u"Gold"_s, false, true));
        // Nothing signals that nothing happened, so the event loop runs for 20 ms to let a request
        // sent by mistake show up in the count.
        QTest::qWait(20);
        QCOMPARE(plays(), 0);
        QVERIFY(!board->busy());
    }

    void withoutAChannelNothingOpens()
    {
        auto *anchor = shown(new QWidget);
        QVERIFY(anchor);
        // No room was entered, so the task has to finish by itself. Zero GET requests mean that
        // the channel is checked before the catalogue is asked for.
        test::await(showSoundboard(anchor, _context.get()));
        QCOMPARE(_fixture.service->count("GET", u"/soundboard"_s), 0);
        QVERIFY(!_window->findChild<SoundboardSheet *>());
    }

    void theFavouritesShowTheirShortcuts()
    {
        _fixture.enterVoiceRoom(me, _loungeId);
        // The order of these calls gives the numbers: s2 becomes the first favourite and s4 the
        // second. The popular section holds Tone 1 to Tone 3, so the label of s2 stands there and
        // under its server, that of s4 under its server alone.
        test::await(state().soundboard().favoriteSound(u"s2"_s));
        test::await(state().soundboard().favoriteSound(u"s4"_s));
        SoundboardSheet *board = sheet();
        QVERIFY(board);
        QStringList labels;
        for (QLabel *label : board->sections()->findChildren<QLabel *>(u"sound-shortcut"_s))
            labels.append(label->text());
        labels.sort();
        // Each favourite shows once in the server section and, when among
        // the first three, in the popular one.
        QCOMPARE(labels, (QStringList{u"Ctrl+Alt+1"_s, u"Ctrl+Alt+1"_s, u"Ctrl+Alt+2"_s}));
    }

    // The actions menu stands beside the sheet's title, in both forms of
    // the sheet, once the catalogue has come; a failed catalogue leaves the
    // title row without it.
    void theActionsStandBesideTheTitle_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("title");
        QTest::newRow("desktop form") << false << u"call-sheet-title"_s;
        QTest::newRow("phone form") << true << u"mobile-sheet-title"_s;
    }
    void theActionsStandBesideTheTitle()
    {
        QFETCH(bool, phone);
        QFETCH(QString, title);
        SoundboardSheet *board = opened(phone);
        QVERIFY(board);
        auto *menu = _window->findChild<QWidget *>(u"sound-actions"_s);
        QVERIFY(menu);
        QCOMPARE(menu, board->actionsMenu());
        // The board hands out the menu but does not contain it: the menu sits in the title row,
        // outside the sheet's content and its row of controls.
        QVERIFY(!board->isAncestorOf(menu));
        QVERIFY(!board->findChild<QWidget *>(u"sound-controls"_s)->isAncestorOf(menu));
        auto *heading = route()->findChild<QLabel *>(title);
        QVERIFY(heading);
        // The title and the menu can have different parents, so both boxes are mapped to the
        // window before they are compared.
        const QRect titleBox(heading->mapTo(_window.get(), QPoint()), heading->size());
        const QRect menuBox(menu->mapTo(_window.get(), QPoint()), menu->size());
        QVERIFY2(std::abs(titleBox.center().y() - menuBox.center().y()) <= 4,
                 qPrintable(u"title %1, menu %2"_s.arg(titleBox.center().y()).arg(menuBox.center().y())));
        // QRect::right() is the last pixel inside, so boxes that touch have left() equal to
        // right() + 1. The bound used here lets them overlap by two pixels at most.
        QVERIFY(menuBox.left() >= titleBox.right() - 1);
        // A search leaves the menu as it was.
        board->findChild<MobileSearchField *>()->lineEdit()->setText(u"tone"_s);
        QCOMPARE(board->actionsMenu(), menu);

        // Failed, the catalogue leaves the box empty: retry is all there is.
        _fixture.service->seed("GET", u"/soundboard"_s, test::FakeReply::error(500, u"boom"_s, u"Boom"_s));
        board->load();
        QTRY_VERIFY(board->findChild<QWidget *>(u"sound-retry"_s));
        QVERIFY(!board->actionsMenu());
        QVERIFY(!_window->findChild<QWidget *>(u"sound-actions"_s));
    }

    // Escape reaches the sheet from wherever the focus is inside it, the
    // search with what was typed included, and closes it.
    void escapeFromInsideClosesTheSheet_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("the search, after typing") << u"search"_s;
        QTest::newRow("a tile") << u"tile"_s;
        QTest::newRow("the sheet itself") << QString();
    }
    void escapeFromInsideClosesTheSheet()
    {
        QFETCH(QString, focus);
        SoundboardSheet *board = opened(false);
        QVERIFY(board);
        // In the row without a named focus nothing is focused by hand, so the route has to have
        // taken the focus itself when it opened.
        QWidget *target = route();
        if (focus == u"search") {
            target = board->findChild<MobileSearchField *>()->lineEdit();
            target->setFocus();
            QTest::keyClicks(target, u"tone"_s);
        } else if (focus == u"tile") {
            target = board->sections()->findChild<QWidget *>(u"sound-tile"_s);
            target->setFocus();
        }
        QTRY_VERIFY(target->hasFocus() || !target->isVisible());
        // The key goes to the widget that has the focus, as from a keyboard, and not straight to
        // the route. In the search row the line edit gets Escape first and must not keep it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!route());
    }

    // Widened past the breakpoint the narrow call screens go, and the
    // soundboard and a sheet it opened go with them; narrow again, nothing
    // opens by itself.
    void wideningClosesTheSheets()
    {
        SoundboardSheet *board = opened(false);
        QVERIFY(board);
        runInBackground(showSubmitSound(board, _context.get(), _guildId), u"sound upload"_s);
        QTRY_VERIFY(_window->findChild<SubmitSoundForm *>());
        // At 899 the window is still narrow, which shows that a resize alone closes nothing. At
        // 1000 it is past the breakpoint and both sheets have to go.
        _window->resize(899, 800);
        QTest::qWait(20);
        QVERIFY(route());
        _window->resize(1000, 800);
        QTRY_VERIFY(!route());
        QTRY_VERIFY(!_window->findChild<SoundboardSheet *>());
        QVERIFY(!_window->findChild<SubmitSoundForm *>());
    }

    // The file button names the picked file as it is, even one called as a
    // text is keyed.
    void thePickedFileNamesItsButton_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none yet") << QString() << u"Choose a file"_s;
        // No file is written at these paths, so naming the button must not depend on opening the
        // file.
        QTest::newRow("a sound") << u"/tmp/chime.wav"_s << u"chime.wav"_s;
        QTest::newRow("named like a key") << u"/tmp/send"_s << u"send"_s;
    }
    void thePickedFileNamesItsButton()
    {
        QFETCH(QString, file);
        QFETCH(QString, shown);
        // `this->` is needed because QFETCH has just declared a local string named shown, which
        // hides the helper.
        auto *form = this->shown(new SubmitSoundForm(*_context, _guildId));
        QVERIFY(form);
        auto *button = form->findChild<SoundFileButton *>(u"sound-file"_s);
        QVERIFY(button);
        if (!file.isEmpty())
            form->setPickedFile(file);
        QCOMPARE(button->text(), shown);
        QCOMPARE(button->accessibleName(), shown);
        // Nothing repeats it below the button.
        for (QLabel *label : form->findChildren<QLabel *>())
            QVERIFY2(label->text() != shown, qPrintable(label->objectName()));
    }

    // Moderation rights are known for the open server only.
    void thePendingListIsOfferedForTheOpenServerOnly_data()
    {
        QTest::addColumn<bool>("openHere");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("open server") << true << QStringList{u"soundUpload"_s, u"soundPending"_s};
        QTest::newRow("another server open") << false << QStringList{u"soundUpload"_s};
    }
    void thePendingListIsOfferedForTheOpenServerOnly()
    {
        QFETCH(bool, openHere);
        QFETCH(QStringList, keys);
        // Both servers are added with the same user, which leaves the open server as the
        // difference between the rows. The navigation moves before the sheet is made, so the sheet
        // is built with the other server open.
        const QString otherId = string(records().addGuild(u"Other"_s, me)[u"id"]);
        _fixture.enterVoiceRoom(me, _loungeId);
        if (!openHere)
            state().navigation().setGuild(state().guilds().guild(otherId));
        SoundboardSheet *board = sheet();
        QVERIFY(board);
        QCOMPARE(board->actionKeys(), keys);
    }

    // Far sections wait until they come near; a tab builds its section and
    // scrolls it into view.
    void aTabBringsAFarSectionIntoView()
    {
        _fixture.enterVoiceRoom(me, _loungeId);
        SoundboardSheet *board = sheet();
        QVERIFY(board);
        JsonList guilds;
        for (int g = 0; g < 12; ++g) {
            JsonList sounds;
            for (int i = 0; i < 9; ++i)
                sounds.append(sound(u"g%1-%2"_s.arg(g).arg(i), u"Sound %1"_s.arg(i)));
            guilds.append(
                JsonMap{{u"id"_s, u"g%1"_s.arg(g)}, {u"name"_s, u"Server %1"_s.arg(g)}, {u"sounds"_s, sounds}});
        }
        // Twelve servers of nine sounds are far more than a window 800 pixels high can show. This
        // catalogue takes the place of the one the sheet fetched.
        board->showCatalogue(JsonMap{{u"guilds"_s, guilds}});
        // Gives 0 both when the section's widget is missing and when it holds no tiles, so the
        // check holds however a far section is left waiting.
        const auto tilesIn = [board](const QString &id) {
            QWidget *section = board->sections()->findChild<QWidget *>(u"sound-section-"_s + id);
            return section ? int(section->findChildren<QWidget *>(u"sound-tile"_s).size()) : 0;
        };
        QCOMPARE(tilesIn(u"g0"_s), 9);
        QCOMPARE(tilesIn(u"g11"_s), 0);
        board->go(u"g11"_s);
        // The tiles are checked at once, so go() has to build them before it returns. The
        // scrolling may follow later, and its check waits.
        QCOMPARE(tilesIn(u"g11"_s), 9);
        QCOMPARE(board->selectedTab(), std::optional<QString>(u"g11"_s));
        QTRY_VERIFY(board->sections()->verticalScrollBar()->value() > 0);
    }

    void soundFormatsAreKnownByTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("format");
        QTest::newRow("wav") << taggedWav(100) << u"wav"_s;
        QTest::newRow("mp3 with ID3") << taggedMp3(4) << u"mp3"_s;
        QTest::newRow("mp3 frame sync") << QByteArray("\xFF\xFB\x90\x64", 4) << u"mp3"_s;
        QTest::newRow("text named .mp3") << QByteArray("hello, this is text") << QString();
        // The length is passed because the literal contains zero bytes, where the constructor
        // without a length would stop. The ten bytes end halfway through "WAVE", so RIFF alone
        // must not count as a wav.
        QTest::newRow("cut RIFF header") << QByteArray("RIFF\x10\0\0\0WA", 10) << QString();
        QTest::newRow("Ogg of another codec")
            << QByteArray("OggS\0\x02" + QByteArray(20, 0) + "\x01\x1e" + "theora") << QString();
    }
    void soundFormatsAreKnownByTheirBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, format);
        QCOMPARE(soundFormat(bytes).value_or(QString()), format);
    }

    // The upload takes the tags out and leaves the audio; anything not a
    // sound, or too big, never reaches the service.
    void uploadsAreCleanedAndLimited_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("sent");
        QTest::newRow("wav with INFO") << taggedWav(2000) << u"tone.wav"_s << true;
        QTest::newRow("mp3 with ID3") << taggedMp3(20) << u"tone.mp3"_s << true;
        QTest::newRow("renamed text") << QByteArray(300, 'a') << u"tone.mp3"_s << false;
        // Thirty bytes still hold RIFF and WAVE but end inside the fmt chunk, which runs from byte
        // 12 to byte 36. A known beginning is not enough to be sent.
        QTest::newRow("cut header") << taggedWav(2000).left(30) << u"cut.wav"_s << false;
        // 76 bytes of headers and tags around the samples.
        QTest::newRow("exactly the limit") << taggedWav((524288 - 76) / 2) << u"big.wav"_s << true;
        // (524288 - 76) / 2 is 262106 samples, or 524212 bytes, and the other 76 bring the file to
        // 524288. The extra zero makes it 524289.
        QTest::newRow("one byte over") << taggedWav((524288 - 76) / 2) + QByteArray(1, 0) << u"over.wav"_s << false;
    }
    void uploadsAreCleanedAndLimited()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fileName);
        QFETCH(bool, sent);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        auto *form = shown(new SubmitSoundForm(*_context, _guildId));
        QVERIFY(form);
        form->findChild<PField *>(u"sound-name"_s)->setText(u"  Tone  "_s);
        form->setPickedFile(path);
        QVERIFY(form->canSend());
        // canSend() was true for the rows to be refused as well, since it does not judge the
        // contents. That happens in submit(), which turns a bad file away before it returns.
        form->submit();
        // A refused file never waits on the service.
        QCOMPARE(form->busy(), sent);
        if (sent)
            QVERIFY(!form->canSend());
        QTRY_VERIFY(!form->busy() || !_window->findChild<SubmitSoundForm *>());
        QTest::qWait(20);
        const int uploads = _fixture.service->count("POST", u"/guilds/"_s + _guildId + u"/sounds"_s);
        QCOMPARE(uploads, sent ? 1 : 0);
        if (!sent) {
            QCOMPARE(form->statusKey(), u"soundFileHint"_s);
            return;
        }
        // init() has already put six sounds in this list, and the upload is appended after them.
        // The double keeps the file's bytes as base64 text, which is decoded below.
        const JsonMap stored = records().sounds[_guildId].last();
        QCOMPARE(string(stored[u"name"]), u"Tone"_s);
        QCOMPARE(string(stored[u"file_name"]), fileName);
        const QByteArray kept = QByteArray::fromBase64(string(stored[u"file_bytes"]).toLatin1());
        // "Secret" begins both the wav's title and the mp3's artist, so one search covers both. It
        // looks through the raw bytes and would also find a tag that TagLib no longer lists.
        QVERIFY(!kept.contains("Secret"));
        TagLib::ByteVectorStream stream(TagLib::ByteVector(kept.constData(), unsigned(kept.size())));
        if (fileName.endsWith(u".wav")) {
            TagLib::RIFF::WAV::File read(&stream);
            QVERIFY(read.isValid());
            QVERIFY(!read.hasInfoTag() || read.InfoTag()->isEmpty());
            // The samples are the ones sent.
            QVERIFY(kept.contains(bytes.mid(44, 200)));
        } else {
            TagLib::MPEG::File read(&stream, TagLib::ID3v2::FrameFactory::instance());
            QVERIFY(read.isValid());
            QVERIFY(!read.hasID3v2Tag());
        }
    }

    void aNameOfSpacesCannotBeSent()
    {
        auto *form = shown(new SubmitSoundForm(*_context, _guildId));
        QVERIFY(form);
        // The file is picked first, so the name is the one thing still missing: three spaces have
        // to count as no name.
        form->setPickedFile(u"/tmp/any.wav"_s);
        form->findChild<PField *>(u"sound-name"_s)->setText(u"   "_s);
        QVERIFY(!form->canSend());
        QVERIFY(!form->findChild<PButton *>(u"sound-send"_s)->isEnabled());
    }
};

// The class has Q_OBJECT and is declared in a .cpp file, so its moc output is included below,
// after the class it refers to.
PLIMOR_UI_TEST_MAIN(SoundboardTest)
#include "tst_soundboard.moc"
