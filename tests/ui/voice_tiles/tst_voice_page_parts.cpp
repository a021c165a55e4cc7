// The room's participant tile, control button, empty room and connecting
// room.
#include "state/plimor_state.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/p_tip.h"
#include "ui/people/person_region.h"
#include "ui/voice/voice_page_parts.h"
#include "ui/voice/voice_preview.h"

#include <QAccessible>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Tests the pieces a voice room is put together from, each built directly with a test context. The
// helpers here give one fixed person with id 42 and the matching user; tile() turns them into a
// shown ParticipantTile of a chosen height, since height decides the tile's form. The other tests
// build CallControl, EmptyVoiceRoom and ConnectingVoiceRoom themselves, show them where clicks,
// geometry or accessibility are checked, and read the results from their accessors. init and
// cleanup renew the context and fixture around each row.
VoicePerson participant(bool speaking = false, bool muted = false)
{
    VoicePerson person;
    person.id = u"42"_s;
    person.name = u"Rita Moreno"_s;
    person.quality = u"good"_s;
    person.speaking = speaking;
    person.muted = muted;
    return person;
}

User userOf(const VoicePerson &person, bool orvane = false)
{
    JsonMap record{{u"id"_s, person.id}, {u"display_name"_s, person.name}};
    if (orvane)
        record.insert(u"flags"_s, JsonMap{{u"orvane"_s, true}});
    return User(record);
}

} // namespace

class VoicePagePartsTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;

    // A tile shown at `height` in a window of its own.
    std::unique_ptr<ParticipantTile> tile(VoicePerson person, int height, bool orvane = false)
    {
        // The 2 at the end is the hue that tileForm expects to find again in the avatar's options.
        auto made = std::make_unique<ParticipantTile>(*_context, person, userOf(person, orvane), 2);
        // Sized before it is shown, so the tile opens in the form its height calls for.
        made->resize(240, height);
        made->show();
        if (!QTest::qWaitForWindowExposed(made.get()))
            return nullptr;
        return made;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(false));
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // The context was made from the fixture's raw state pointer, so it goes first.
        _context.reset();
        _fixture.stop();
    }

    void tileForm_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("compact");
        // The sizes follow two fifths of the height, held between 28 and 96: 50 would give 20 and
        // is raised to 28, 129 gives 51.6, 150 gives 60, 300 would give 120 and is cut to 96.
        QTest::addColumn<qreal>("avatar");
        QTest::newRow("50") << 50 << true << 28.0;
        // 129 and 130 are the two sides of the line: the tile is compact below 130.
        QTest::newRow("129") << 129 << true << 51.6;
        QTest::newRow("130") << 130 << false << 52.0;
        QTest::newRow("150") << 150 << false << 60.0;
        QTest::newRow("300") << 300 << false << 96.0;
    }
    void tileForm()
    {
        QFETCH(int, height);
        QFETCH(bool, compact);
        QFETCH(qreal, avatar);
        const auto shown = tile(participant(), height);
        QVERIFY(shown);
        QCOMPARE(shown->compact(), compact);
        QVERIFY(shown->avatar());
        QCOMPARE(shown->avatar()->options().size, avatar);
        QCOMPARE(shown->avatar()->options().hue, 2);
        QCOMPARE(shown->ring()->gap(), compact ? 3.0 : 7.0);
        QCOMPARE(shown->ring()->objectName(), u"voice-avatar-ring-42"_s);
        QCOMPARE(shown->badge() != nullptr, !compact);
        QCOMPARE(shown->nameSize(), compact ? 11.0 : 13.0);
        // Everything stays inside the tile, the name on the bottom row.
        for (QWidget *piece : {static_cast<QWidget *>(shown->pulse()), shown->nameLabel()})
            QVERIFY2(piece->parentWidget()->rect().contains(piece->geometry()), qPrintable(piece->objectName()));
        QVERIFY(shown->pulse()->geometry().bottom() <= shown->nameLabel()->geometry().bottom());
    }

    // Growing past the line turns the compact form off without a new tile.
    void tileFollowsItsHeight()
    {
        const auto shown = tile(participant(), 100);
        QVERIFY(shown);
        QVERIFY(shown->compact() && !shown->badge());
        shown->resize(240, 200);
        // Lets the change settle before the parts are read again; two fifths of 200 makes the
        // avatar 80.
        QCoreApplication::processEvents();
        QVERIFY(!shown->compact());
        QVERIFY(shown->badge());
        QCOMPARE(shown->avatar()->options().size, 80.0);
        QCOMPARE(shown->ring()->gap(), 7.0);
    }

    void cameraReplacesTheAvatar_data()
    {
        QTest::addColumn<bool>("track");
        QTest::addColumn<bool>("stream");
        QTest::newRow("track only") << true << false;
        QTest::newRow("stream only") << false << true;
        QTest::newRow("neither") << false << false;
    }
    void cameraReplacesTheAvatar()
    {
        QFETCH(bool, track);
        QFETCH(bool, stream);
        // The person is speaking in every row, so a missing ring under video is due to the video
        // and not to silence.
        VoicePerson person = participant(true);
        // An empty track reference is enough: that one is set decides, not what it holds.
        if (track)
            person.cameraTrack = MediaTrackRef{};
        if (stream)
            person.cameraStream = u"stream-1"_s;
        const auto shown = tile(person, 200);
        QVERIFY(shown);
        const bool video = track || stream;
        QCOMPARE(shown->showsVideo(), video);
        QCOMPARE(shown->media() != nullptr, video);
        QCOMPARE(shown->ring() == nullptr, video);
        if (video) {
            QCOMPARE(shown->media()->geometry(), shown->media()->parentWidget()->rect());
            QVERIFY(!shown->media()->screen());
        }
    }

    // The mark follows the mute alone, the ring the speaking flag alone.
    void muteAndSpeaking_data()
    {
        QTest::addColumn<bool>("speaking");
        QTest::addColumn<bool>("muted");
        QTest::newRow("quiet") << false << false;
        QTest::newRow("speaking") << true << false;
        QTest::newRow("muted while the engine hears speech") << true << true;
        QTest::newRow("muted and quiet") << false << true;
    }
    void muteAndSpeaking()
    {
        QFETCH(bool, speaking);
        QFETCH(bool, muted);
        // One height on each side of 130, so both forms are covered; the mute mark is 13 in the
        // compact one and 16 in the other.
        for (const int height : {100, 200}) {
            const auto shown = tile(participant(speaking, muted), height);
            QVERIFY(shown);
            QCOMPARE(shown->mutedIcon() != nullptr, muted);
            if (muted)
                QCOMPARE(shown->mutedIcon()->iconSize(), height < 130 ? 13.0 : 16.0);
            QCOMPARE(shown->ring()->speaking(), speaking);
            QCOMPARE(shown->pulse()->active(), speaking);
            // A silent ring keeps the green at zero opacity instead of taking another colour, so
            // the expected border differs from the speaking one in its alpha alone.
            QColor green = speakingGreen(*_context);
            green.setAlphaF(0.6f);
            QCOMPARE(shown->ring()->borderColour(), speaking ? green : withOpacity(green, 0));
        }
    }

    void tileCarriesThePlanRing()
    {
        // Same person and height; the two users differ only in the flag, so the ring can come from
        // nothing else.
        const auto plain = tile(participant(), 200);
        const auto member = tile(participant(), 200, true);
        QVERIFY(plain && member);
        QVERIFY(!plain->avatar()->options().ring);
        QVERIFY(member->avatar()->options().ring);
        QCOMPARE(member->region()->user().id(), u"42"_s);
    }

    void controlTooltip_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<std::optional<QString>>("stateKey");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("with a state") << u"mute"_s << std::optional<QString>(u"microphoneOn"_s)
                                      << u"mute"_s + u" · "_s + u"microphoneOn"_s;
        QTest::newRow("without one") << u"leaveCall"_s << std::optional<QString>() << u"leaveCall"_s;
    }
    void controlTooltip()
    {
        QFETCH(QString, label);
        QFETCH(std::optional<QString>, stateKey);
        QFETCH(QString, tooltip);
        // Translated through the context: the keys stand for their texts.
        _context->setTranslator([](const QString &key) { return u"<"_s + key + u">"_s; });
        // Puts each key in angle brackets as the translator does and leaves the separator alone,
        // so a part shown untranslated would fail. The replacement works on substrings, which is
        // fine here because neither key of a row contains the other.
        QString expected = tooltip;
        expected.replace(label, u"<"_s + label + u">"_s);
        if (stateKey)
            expected.replace(*stateKey, u"<"_s + *stateKey + u">"_s);
        CallControl control(*_context, {PGlyph::line(59699), label, stateKey, [] {}, false, false});
        QCOMPARE(control.tooltipText(), expected);
        QCOMPARE(control.tip()->message(), expected);
        // The name for assistive tools is the label alone, without the state.
        QCOMPARE(control.accessibleName(), u"<"_s + label + u">"_s);
    }

    void controlAccessibleState_data()
    {
        QTest::addColumn<bool>("action");
        QTest::addColumn<bool>("active");
        QTest::newRow("on") << true << true;
        QTest::newRow("off") << true << false;
        QTest::newRow("on without an action") << false << true;
        QTest::newRow("off without an action") << false << false;
    }
    void controlAccessibleState()
    {
        QFETCH(bool, action);
        QFETCH(bool, active);
        int pressed = 0;
        // The action starts empty and is filled in only for rows that have one; an empty action is
        // what makes the control disabled.
        CallControl::Options options{PGlyph::line(59700), u"mute"_s, u"microphoneOff"_s, {}, active, false};
        if (action)
            options.action = [&] { ++pressed; };
        CallControl control(*_context, options);
        control.show();
        QVERIFY(QTest::qWaitForWindowExposed(&control));
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&control);
        QVERIFY(node);
        QCOMPARE(node->role(), QAccessible::Button);
        QCOMPARE(node->text(QAccessible::Name), _context->t(u"mute"_s));
        QCOMPARE(node->text(QAccessible::Value), _context->t(u"microphoneOff"_s));
        // The state fields are bit fields, hence the conversion to bool before comparing.
        QCOMPARE(bool(node->state().disabled), !action);
        QCOMPARE(bool(node->state().checkable), true);
        QCOMPARE(bool(node->state().checked), active);
        QCOMPARE(control.isEnabled(), action);
        // The click is sent in every row; on a control without an action it must leave the count
        // at zero.
        QTest::mouseClick(&control, Qt::LeftButton);
        QCOMPARE(pressed, action ? 1 : 0);

        // An active control keeps the primary fill with or without an
        // action; an idle one without an action dims its icon.
        const ColorScheme &colors = _context->colors();
        QCOMPARE(control.fillColour(), active ? colors.primary : colors.surfaceContainerHighest);
        if (active)
            QCOMPARE(control.iconColour(), colors.onPrimary);
        else if (!action)
            QCOMPARE(control.iconColour(), withOpacity(colors.onSurface, 0.35));
        else
            QCOMPARE(control.iconColour(), colors.onSurface);
    }

    void dangerWinsOverActive()
    {
        // The last two flags are active and danger, both set, and danger decides the colours.
        CallControl control(*_context, {PGlyph::line(59711), u"leaveCall"_s, std::nullopt, [] {}, true, true});
        QCOMPARE(control.fillColour(), _context->colors().error);
        QCOMPARE(control.iconColour(), _context->colors().onError);
        QCOMPARE(control.shownFill(), _context->colors().error);
        // A new build that turns it off settles on the idle fill.
        control.setOptions({PGlyph::line(59711), u"leaveCall"_s, std::nullopt, {}, false, false});
        // Read straight after the change with no wait: on this control, which was never shown, the
        // new fill has to be there at once.
        QCOMPARE(control.shownFill(), _context->colors().surfaceContainerHighest);
        QVERIFY(!control.isEnabled());
    }

    void emptyRoomJoin_data()
    {
        QTest::addColumn<bool>("action");
        QTest::newRow("with an action") << true;
        QTest::newRow("without one") << false;
    }
    void emptyRoomJoin()
    {
        QFETCH(bool, action);
        int joins = 0;
        // Both branches are spelled as Action because a lambda and an empty action have no common
        // type of their own.
        EmptyVoiceRoom room(*_context, action ? EmptyVoiceRoom::Action([&] { ++joins; }) : EmptyVoiceRoom::Action());
        room.resize(1200, 700);
        room.show();
        QVERIFY(QTest::qWaitForWindowExposed(&room));
        QCOMPARE(room.joinButton()->isEnabled(), action);
        QTest::mouseClick(room.joinButton(), Qt::LeftButton);
        QCOMPARE(joins, action ? 1 : 0);
        // At most 480 wide, centred both ways.
        QWidget *content = room.content();
        QCOMPARE(content->width(), EmptyVoiceRoom::contentWidth);
        const QPoint middle = content->mapTo(&room, content->rect().center());
        // Two pixels of slack cover whole-number halves: content 480 wide in a room of 1200 starts
        // at 360, its centre is reckoned as 599, and half the room is 600.
        QVERIFY(qAbs(middle.x() - room.width() / 2) <= 2);
        QVERIFY(qAbs(middle.y() - room.height() / 2) <= 2);
    }

    void connectingRoom()
    {
        // With nobody in the list there is no preview, yet leaving must still be possible while
        // the connection is being made.
        ConnectingVoiceRoom alone(*_context, JsonList());
        QVERIFY(!alone.preview());
        QVERIFY(alone.leaveButton()->isEnabled());

        // The person's id sits in the nested user record, with no user_id beside it, and the
        // preview's card is found by that id.
        const JsonList states{JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"5"_s}, {u"display_name"_s, u"Ana"_s}}}}};
        ConnectingVoiceRoom joining(*_context, states);
        joining.resize(600, 500);
        joining.show();
        QVERIFY(QTest::qWaitForWindowExposed(&joining));
        QVERIFY(joining.preview());
        // A read-only list: no join or watch.
        QVERIFY(!joining.preview()->joinButton());
        QVERIFY(!joining.preview()->watchButton());
        QVERIFY(joining.preview()->card(u"5"_s));

        // Zero before the click shows that the leave counted below comes from the button and not
        // from building the room.
        QCOMPARE(_fixture.voice->leaves, 0);
        QTest::mouseClick(joining.leaveButton(), Qt::LeftButton);
        // Polls, since the leave may reach the voice double only after the event loop has run.
        QTRY_COMPARE(_fixture.voice->leaves, 1);
    }
};

PLIMOR_UI_TEST_MAIN(VoicePagePartsTest)
#include "tst_voice_page_parts.moc"
