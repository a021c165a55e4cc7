/*
 * Builds phone friend rows from small JSON records and reads the result back through the object
 * names, types and texts of their child widgets. The data functions list flags, presences and
 * kinds of request; the tests turn these into a user and row options and compare tags, second line
 * and buttons with what is expected. Most of this works on rows that are not shown, and buttons
 * are run through their callbacks. The tap and hold test needs a shown row, real mouse events and
 * a manual clock.
 */
#include "core/json/json.h"
#include "support/ui_test.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_friend_row.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/theme/plimor_context.h"

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Without tables the context answers with the key, so a text shows which
// key was chosen.
User friendUser(JsonMap extra = JsonMap())
{
    // The extra fields go in after the base ones, so a test names just what it cares about and may
    // replace a base field. Id 7 returns in the row's object name, "mobile-friend-row-7".
    JsonMap record{{u"id"_s, u"7"_s}, {u"username"_s, u"rita"_s}};
    for (const JsonEntry &entry : extra)
        record.insert(entry.key, entry.value);
    return User(record);
}

// Cuts the common prefix by length, so "mobile-user-tag-tagBot" becomes "tagBot". The prefix
// itself is not compared, but a tag with another one would give a wrong remainder and fail the
// comparison.
QStringList tagNames(const QList<QWidget *> &tags)
{
    QStringList names;
    for (QWidget *tag : tags)
        names.append(tag->objectName().mid(QStringLiteral("mobile-user-tag-").size()));
    return names;
}

} // namespace

class MobileFriendRowTest : public QObject {
    Q_OBJECT

    PlimorContext _context;

private Q_SLOTS:
    void userTags_data()
    {
        QTest::addColumn<JsonMap>("flags");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("nobody special") << JsonMap() << QStringList();
        QTest::newRow("plan holder and staff, plan first")
            << JsonMap{{u"orvane"_s, true}, {u"staff"_s, true}} << QStringList{u"orvaneShort"_s, u"mobileStaff"_s};
        // The record lists gm before owner, yet owner is expected first: the order of the tags is
        // fixed and does not follow the order of the flags.
        QTest::newRow("all platform flags in order") << JsonMap{{u"gm"_s, true}, {u"owner"_s, true}, {u"staff"_s, true}}
                                                     << QStringList{u"owner"_s, u"tagGm"_s, u"mobileStaff"_s};
        QTest::newRow("a bot is official unless told otherwise")
            << JsonMap{{u"bot"_s, true}} << QStringList{u"tagBot"_s, u"officialBot"_s};
        QTest::newRow("a bot marked not official")
            << JsonMap{{u"bot"_s, true}, {u"official_bot"_s, false}} << QStringList{u"tagBot"_s};
    }
    void userTags()
    {
        QFETCH(JsonMap, flags);
        QFETCH(QStringList, tags);
        // The user's record gets its own copy of the flags, apart from the fetched data.
        const QList<QWidget *> made = mobileUserTags(_context, friendUser(JsonMap{{u"flags"_s, flags.copy()}}));
        QCOMPARE(tagNames(made), tags);
        // The comparison above has shown that both lists have the same length, so a tag that was
        // made also means that tags.first() exists. The colour is written as ARGB, and fromRgba()
        // keeps its alpha, FF for opaque.
        if (!made.isEmpty() && tags.first() == u"orvaneShort")
            QCOMPARE(qobject_cast<MobileColorTag *>(made.first())->tint(), QColor::fromRgba(0xFFEFFF91));
        // The official mark is a widget of another class than the coloured tags, and it comes
        // last; a failed cast gives null and fails the row.
        if (tags.contains(u"officialBot"_s))
            QVERIFY(qobject_cast<OfficialBadge *>(made.last()));
        // The tags were made without being given a parent, so no widget deletes them and the test
        // has to.
        qDeleteAll(made);
    }

    // The rows fix an order of precedence: a named game, then a pending request, then the
    // presence's status text, then the user's own, then the plain status. The icon column is true
    // just for the rows where a game is shown.
    void secondLine_data()
    {
        QTest::addColumn<JsonMap>("presence");
        QTest::addColumn<QString>("ownStatusText");
        QTest::addColumn<QString>("request"); // "", "incoming", "outgoing"
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("gameIcon");
        const JsonMap playing{{u"status"_s, u"online"_s},
                              {u"status_text"_s, u"busy"_s},
                              {u"activity"_s, JsonMap{{u"name"_s, u"Chess"_s}}}};
        QTest::newRow("a game wins over the status text")
            << playing << QString() << QString() << u"playing Chess"_s << true;
        QTest::newRow("a game wins over a request")
            << playing << QString() << u"incoming"_s << u"playing Chess"_s << true;
        QTest::newRow("incoming request")
            << JsonMap{{u"status_text"_s, u"hi"_s}} << QString() << u"incoming"_s << u"pending"_s << false;
        QTest::newRow("outgoing request") << JsonMap() << QString() << u"outgoing"_s << u"pending"_s << false;
        QTest::newRow("status text of the presence") << JsonMap{{u"status"_s, u"idle"_s}, {u"status_text"_s, u"away"_s}}
                                                     << u"own"_s << QString() << u"away"_s << false;
        // A status text that is present but empty counts as an answer. It stops the fallback to
        // "own", and the line goes on to the status, "idle". The next row leaves the key out, and
        // there "own" is shown.
        QTest::newRow("the presence's empty status text wins over the user's")
            << JsonMap{{u"status"_s, u"idle"_s}, {u"status_text"_s, u""_s}} << u"own"_s << QString() << u"idle"_s
            << false;
        QTest::newRow("the user's own status text without one in the presence")
            << JsonMap{{u"status"_s, u"dnd"_s}} << u"own"_s << QString() << u"own"_s << false;
        QTest::newRow("no presence at all") << JsonMap() << QString() << QString() << u"offlineStatus"_s << false;
        QTest::newRow("offline") << JsonMap{{u"status"_s, u"offline"_s}} << QString() << QString() << u"offlineStatus"_s
                                 << false;
        QTest::newRow("idle") << JsonMap{{u"status"_s, u"idle"_s}} << QString() << QString() << u"idle"_s << false;
        QTest::newRow("an activity without a name is no game")
            << JsonMap{{u"status"_s, u"online"_s}, {u"activity"_s, JsonMap{{u"type"_s, 0}}}} << QString() << QString()
            << u"online"_s << false;
    }
    void secondLine()
    {
        QFETCH(JsonMap, presence);
        QFETCH(QString, ownStatusText);
        QFETCH(QString, request);
        QFETCH(QString, line);
        QFETCH(bool, gameIcon);
        JsonMap extra;
        // The key is added only for a non-empty column, so an empty one stands for a user without
        // the field and not for one with an empty text.
        if (!ownStatusText.isEmpty())
            extra.insert(u"status_text"_s, ownStatusText);
        MobileFriendRow::Options options;
        options.presence = presence.copy();
        // The options have no field for an incoming request: a row is incoming when onAccept is
        // set, and outgoing when its flag is. With neither, it is a friend's row.
        options.outgoing = request == u"outgoing";
        if (request == u"incoming")
            options.onAccept = [] {};
        MobileFriendRow row(_context, friendUser(extra), std::move(options));
        auto *shown = row.findChild<ElidedLine *>(u"mobile-friend-row-status"_s);
        QVERIFY(shown);
        QCOMPARE(shown->text(), line);
        // Looks at whether the icon widget exists at all, as visibility would say nothing in a row
        // that is not shown.
        QCOMPARE(row.findChild<QWidget *>(u"mobile-friend-row-game"_s) != nullptr, gameIcon);
    }

    // Buttons and calls are separate columns because names and callbacks differ: "ignore" and
    // "cancelFriendRequest" both end in onRemove, recorded as "remove".
    void actionsFitTheRelationship_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("friend") << QString() << QStringList{u"message"_s, u"voiceCall"_s}
                                << QStringList{u"message"_s, u"voiceCall"_s};
        QTest::newRow("incoming") << u"incoming"_s << QStringList{u"accept"_s, u"ignore"_s}
                                  << QStringList{u"accept"_s, u"remove"_s};
        QTest::newRow("outgoing") << u"outgoing"_s << QStringList{u"cancelFriendRequest"_s} << QStringList{u"remove"_s};
    }
    void actionsFitTheRelationship()
    {
        QFETCH(QString, request);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, calls);
        QStringList called;
        MobileFriendRow::Options options;
        options.outgoing = request == u"outgoing";
        // Message, call and remove callbacks are set for all three relationships, so a button that
        // is absent shows that the relationship left it out, not that its callback was missing.
        options.onMessage = [&called] { called.append(u"message"_s); };
        options.onVoiceCall = [&called] { called.append(u"voiceCall"_s); };
        options.onRemove = [&called] { called.append(u"remove"_s); };
        if (request == u"incoming")
            options.onAccept = [&called] { called.append(u"accept"_s); };
        MobileFriendRow row(_context, friendUser(), std::move(options));
        row.resize(400, MobileFriendRow::rowHeight);
        QStringList shown;
        for (auto *button : row.findChildren<MobileCompactButton *>()) {
            shown.append(button->objectName().mid(QStringLiteral("mobile-friend-row-").size()));
            // The first pair of brackets fetches the button's callback and the second runs it, so
            // neither a mouse event nor a shown row is needed. Names and calls are gathered in the
            // same pass, and both are compared in order.
            button->onPressed()();
        }
        QCOMPARE(shown, buttons);
        QCOMPARE(called, calls);
        QCOMPARE(row.objectName(), u"mobile-friend-row-7"_s);
    }

    // The same flags give two tags in userTags(), tagBot and officialBot; the row keeps the first
    // alone.
    void rowShowsOnlyTheFirstTag()
    {
        MobileFriendRow row(_context, friendUser(JsonMap{{u"flags"_s, JsonMap{{u"bot"_s, true}}}}), {});
        const QList<QWidget *> tags = row.findChildren<QWidget *>(QRegularExpression(u"^mobile-user-tag-"_s));
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags.first()->objectName(), u"mobile-user-tag-tagBot"_s);
    }

    void tapAndLongPress()
    {
        ManualClock clock;
        // The manual clock must be in place before the row is built and used, so that its long
        // press is timed by advance(). The row is declared last and so is destroyed first, while
        // the clock still exists.
        ScopedClock scoped(clock);
        int taps = 0;
        int holds = 0;
        MobileFriendRow::Options options;
        options.onTap = [&taps] { ++taps; };
        options.onLongPress = [&holds] { ++holds; };
        MobileFriendRow row(_context, friendUser(), std::move(options));
        row.resize(400, MobileFriendRow::rowHeight);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 30));
        QCOMPARE(taps, 1);
        QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(100, 30));
        // Half a second passes on the manual clock, with no real wait, while the button is down,
        // and that makes the press a hold. The release after it must not count as a tap as well,
        // so taps stays at 1 from the click before.
        clock.advance(Milliseconds(500));
        QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(100, 30));
        QCOMPARE(holds, 1);
        QCOMPARE(taps, 1);
    }
};

PLIMOR_UI_TEST_MAIN(MobileFriendRowTest)
#include "tst_mobile_friend_row.moc"
