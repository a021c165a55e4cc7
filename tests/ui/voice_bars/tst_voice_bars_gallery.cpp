// The voice bars (desktop panel connected and joining, the phone bar) and a
// voice roster (a speaker, muted, deafened, camera and live members, more
// than fit) in both brightnesses, three languages and two text sizes; saves
// each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "core/models/channel.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/voice/voice_room.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_control.h"
#include "ui/voice/voice_connection.h"
#include "ui/voice/voice_roster.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// What a reviewer would call broken here beyond the shared check: a child
// outside its parent, a control nobody can name, a status line cut short.
QStringList voiceBarFaults(QWidget *root)
{
    QStringList faults;
    // findChildren goes through the whole tree below root, not only its direct children, so a
    // fault deep inside a bar or a roster row is reported too. An empty list means nothing was
    // found.
    for (QWidget *child : root->findChildren<QWidget *>()) {
        // isVisibleTo asks whether the child would show if root did. Parts that are hidden on
        // purpose are skipped, as their geometry need not fit anything.
        if (!child->isVisibleTo(root))
            continue;
        QWidget *parent = child->parentWidget();
        // Both rectangles are in the parent's coordinates. In a parent 248 wide, a child at x 240
        // with width 20 reaches column 259, past the last column 247, and is reported.
        // QRect::contains is also false for a child of zero width and height.
        if (parent && !parent->rect().contains(child->geometry()))
            faults.append(u"outside: "_s + QString::fromLatin1(child->metaObject()->className()) + u" "_s +
                          child->objectName());
        auto *control = qobject_cast<PControl *>(child);
        if (control && control->accessibleName().isEmpty())
            faults.append(u"unnamed: "_s + control->objectName());
        auto *text = qobject_cast<ElidedLine *>(child);
        // Only the line named voice-state has to show its full text. Other elided lines may
        // shorten, which the long channel and member names seeded below provoke.
        if (text && text->objectName() == u"voice-state" && text->shownText() != text->text())
            faults.append(u"cut: "_s + text->text());
    }
    return faults;
}

} // namespace

// One fixture, signed in and joined to a voice channel, serves every row of both tests. A test
// that changes the fixture has to put it back for the rows that follow.
class VoiceBarsGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Stamps the speaker's activity in seed() and is also handed to each roster, so both work from
    // the same time source.
    ManualClock _clock;
    // Filled once by seed() and only read afterwards; each roster pass builds its entries from it
    // anew.
    JsonList _members;

    // The order matters: the records exist before the sign-in, the guilds are loaded before
    // navigation looks one up by id, and the join comes last and is awaited, so the voice state is
    // settled before a bar is built.
    void seed()
    {
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(u"100"_s, u"viewer"_s);
        const QString guildId = string(records.addGuild(u"Makers"_s, u"100"_s)[u"id"]);
        const JsonMap lounge = records.addChannel(guildId, u"Lounge with a rather long name"_s, u"voice"_s);
        _fixture.signIn(u"100"_s, JsonMap{{u"age_group"_s, u"adult"_s}});
        _fixture.loadGuildsOf(u"100"_s);
        _fixture.state->navigation().setGuild(_fixture.state->guilds().guild(guildId));
        test::await(_fixture.state->voice().joinVoice(Channel(records.channelFor(u"100"_s, lounge))));

        const QString now = _clock.now().toString(Qt::ISODateWithMs);
        const auto person = [](const QString &id, const QString &name) {
            return JsonMap{{u"id"_s, id}, {u"username"_s, name.toLower()}, {u"display_name"_s, name}};
        };
        // These members go straight to the roster test and are not added to the fake records. Id 1
        // is the speaker whose ring roster() looks for.
        _members = JsonList{
            JsonMap{{u"user_id"_s, u"1"_s},
                    {u"user"_s, person(u"1"_s, u"Rita Moreno"_s)},
                    {u"speaking"_s, true},
                    {u"activity_at"_s, now}},
            JsonMap{{u"user_id"_s, u"2"_s}, {u"user"_s, person(u"2"_s, u"Kenji"_s)}, {u"server_mute"_s, true}},
            JsonMap{{u"user_id"_s, u"3"_s},
                    {u"user"_s, person(u"3"_s, u"Ana"_s)},
                    {u"self_deaf"_s, true},
                    {u"self_mute"_s, true}},
            JsonMap{{u"user_id"_s, u"4"_s},
                    {u"user"_s, person(u"4"_s, u"Someone with a very long display name indeed"_s)},
                    {u"video"_s, true},
                    {u"screen"_s, true},
                    {u"golive"_s, JsonMap{{u"title"_s, u"Speedrun"_s}}}},
            JsonMap{{u"user_id"_s, u"5"_s}, {u"user"_s, person(u"5"_s, u"Lia"_s)}},
            JsonMap{{u"user_id"_s, u"6"_s}, {u"user"_s, person(u"6"_s, u"Tom"_s)}},
            JsonMap{{u"user_id"_s, u"7"_s}, {u"user"_s, person(u"7"_s, u"Zoe"_s)}},
        };
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QVERIFY returns from this function on failure, so seed() never runs against a fixture
        // that did not start.
        QVERIFY(_fixture.start());
        seed();
    }
    void cleanupTestCase() { _fixture.stop(); }

    // Qt Test calls this before bars() and then runs bars() once for each row. The rows must
    // supply the columns dark, language and large, with the types QFETCH names.
    void bars_data() { addGalleryRows(); }
    void bars()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared ahead of the windows, so it is destroyed after them; the widgets are built on a
        // reference to this context.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The phone bar lives in the phone layout and draws with its theme.
        const std::unique_ptr<PlimorContext> phoneMade = galleryContext(dark, language, large, _fixture.state.get());
        phoneMade->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        PlimorContext &phoneContext = *phoneMade;
        // The fake's flag is set before the widgets are built, so each pass starts with fresh bars
        // in that state.
        for (const bool connected : {true, false}) {
            _fixture.voice->connectedNow = connected;
            std::unique_ptr<QWidget> window(galleryWindow(QSize(248, 200), context.surfaces().surface));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            // Adding the panel to the layout makes it a child of the window, which then deletes
            // it.
            column->addWidget(new DesktopVoiceConnection(context));
            // The stretch takes the height left over, so the panel sits at the top instead of
            // being spread over all 200 pixels.
            column->addStretch(1);
            std::unique_ptr<QWidget> phone(galleryWindow(QSize(360, 52), phoneContext.surfaces().surface));
            auto *phoneColumn = new QVBoxLayout(phone.get());
            phoneColumn->setContentsMargins(0, 0, 0, 0);
            phoneColumn->addWidget(new MobileVoiceBar(phoneContext));
            window->show();
            phone->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QVERIFY(QTest::qWaitForWindowExposed(phone.get()));
            // Handles events still queued after exposure, such as layout requests, before geometry
            // is measured and pictures are taken.
            QCoreApplication::processEvents();
            // Comparing with an empty list, rather than testing for emptiness, lets a failure
            // print the fault text.
            QCOMPARE(voiceBarFaults(window.get()), QStringList());
            QCOMPARE(galleryFaults(phone.get()), QStringList());
            // A layout enforces its minimum size on a top-level window, so content too wide for
            // the panel would push the window past 248.
            QCOMPARE(window->width(), 248);
            QCOMPARE(phone->width(), 360);
            // Part of the file name, so the second pass does not overwrite the first:
            // voice-connection-connected- and voice-connection-joining-, each followed by the
            // row's suffix.
            const QString form = connected ? u"connected-"_s : u"joining-"_s;
            QVERIFY(
                saveGalleryShot(window.get(), u"voice-connection-"_s + form + gallerySuffix(dark, language, large)));
            QVERIFY(saveGalleryShot(phone.get(), u"mobile-voice-bar-"_s + form + gallerySuffix(dark, language, large)));
        }
        // The loop ends with false, and the fixture is shared with the next rows and with
        // roster().
        _fixture.voice->connectedNow = true;
    }

    void roster_data() { addGalleryRows(); }
    void roster()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        for (const bool expanded : {false, true}) {
            VoiceRoster::Options options;
            // The lambdas keep a reference to the context, which outlives the roster because it is
            // declared outside the loop.
            options.moreLabel = [&context](int hidden) { return context.t(u"voiceRosterMore"_s, hidden); };
            options.collapseLabel = context.t(u"voiceRosterCollapse"_s);
            options.translate = [&context](const QString &key) { return context.t(key); };
            std::unique_ptr<QWidget> window(galleryWindow(QSize(248, 300), context.surfaces().low));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 8, 0, 8);
            auto *roster = new VoiceRoster(context, voiceRosterEntries(context, _members), options, _clock);
            // Set before the window is shown, so the first layout already has the wanted form.
            roster->setExpanded(expanded);
            column->addWidget(roster);
            column->addStretch(1);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QCoreApplication::processEvents();
            // findChild also matches hidden widgets, so this proves that the speaker's ring exists
            // in both forms, not that it can be seen. The visible parts are checked by the next
            // line.
            QVERIFY(roster->findChild<QWidget *>(u"voice-ring-1-true"_s));
            QCOMPARE(voiceBarFaults(window.get()), QStringList());
            QCOMPARE(window->width(), 248);
            QVERIFY(saveGalleryShot(window.get(), u"voice-roster-"_s + (expanded ? u"expanded-"_s : u"collapsed-"_s) +
                                                      gallerySuffix(dark, language, large)));
        }
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included here, after the class.
PLIMOR_UI_TEST_MAIN(VoiceBarsGalleryTest)
#include "tst_voice_bars_gallery.moc"
