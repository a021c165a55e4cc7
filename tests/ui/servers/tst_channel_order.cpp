// The channels section against the double: the order sent for a move by
// arrow or by a real drag, a refused order put back, the end rows' arrows,
// a rename that sends nothing, and the creation dialog.
#include "server_test.h"

#include "core/models/guild.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/servers/channel_order.h"
#include "ui/servers/server_dialogs.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Each test starts from the five channels made in init, opens the list or the creation dialog,
// acts as a person would, and compares the request sent with what the widget and the state hold
// afterwards. Rows are named by their index in _ids, which stays in the starting order while the
// list itself changes.
class ChannelOrderTest : public ServerTestBase {
    Q_OBJECT

    // In record order: the category "Trails" holding "maps", the loose
    // "general", the category "Camps" holding "tents".
    QStringList _ids;

    QString orderPath() const { return u"/guilds/"_s + guildId + u"/channels/order"_s; }

    ChannelOrder *list()
    {
        // The guild is opened before the list is made, because the list is built from the guild
        // selected in the state. The channels added in init come along with that load.
        openGuild(u"8192"_s);
        return place(new ChannelOrder(*context, *state().navigation().guild()));
    }
    static QStringList idsOf(const QList<Channel> &channels)
    {
        QStringList ids;
        for (const Channel &channel : channels)
            ids << channel.id();
        return ids;
    }
    // These ids come from the guild in the state and not from the service's records, so they
    // change only once the state has taken a new order.
    QStringList recordIds() { return idsOf(state().navigation().guild()->channels()); }
    // last() needs at least one request, so the tests wait for the count to reach one before they
    // read the order.
    JsonList sentOrder() { return objects(decodeJson(service().requestsTo("PATCH", orderPath()).last().body)); }
    static QStringList sentIds(const JsonList &order)
    {
        QStringList ids;
        for (const Json &entry : order)
            ids << string(entry.toMap()[u"id"]);
        return ids;
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test runs init before every test function and every data row, so request counts start
        // at zero and no row sees an order left by another.
        QVERIFY(startServer());
        FakeRecords &data = records();
        const QString trails = string(data.addChannel(guildId, u"Trails"_s, u"category"_s)[u"id"]);
        // The parent is set on the map after the channel is added; the map shares its data with
        // the record, so this is enough to nest the channel. The loose channel is left without a
        // parent, which gives the tests a missing value to compare.
        JsonMap maps = data.addChannel(guildId, u"maps"_s);
        maps.insert(u"parent_id"_s, trails);
        const QString general = string(data.addChannel(guildId, u"general"_s)[u"id"]);
        const QString camps = string(data.addChannel(guildId, u"Camps"_s, u"category"_s)[u"id"]);
        JsonMap tents = data.addChannel(guildId, u"tents"_s, u"voice"_s);
        tents.insert(u"parent_id"_s, camps);
        _ids = {trails, string(maps[u"id"]), general, camps, string(tents[u"id"])};
    }
    // cleanup also runs after a failed check, so the next row does not meet a window left from
    // this one.
    void cleanup() { stopServer(); }

    void anArrowSendsTheWholeNewOrder_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("down");
        QTest::addColumn<QList<int>>("order");
        // The numbers are indexes into _ids in the order expected after the click. Here rows 0 and
        // 1 change places, so the category Trails ends up below its own channel maps.
        QTest::newRow("first down") << 0 << true << QList<int>{1, 0, 2, 3, 4};
        // The loose channel general at 2 trades places with the category Camps at 3, without
        // becoming a channel of that category.
        QTest::newRow("across a category") << 2 << true << QList<int>{0, 1, 3, 2, 4};
        QTest::newRow("last up") << 4 << false << QList<int>{0, 1, 2, 4, 3};
    }
    void anArrowSendsTheWholeNewOrder()
    {
        QFETCH(int, row);
        QFETCH(bool, down);
        QFETCH(QList<int>, order);
        ChannelOrder *shown = list();
        const QString id = _ids.at(row);
        // The parent is read before the click, so that the check after the move compares with the
        // value from before it.
        const Json parent = records().channel(id)[u"parent_id"];
        QTest::mouseClick(shown->findChild<PIcon *>((down ? u"channel-down-"_s : u"channel-up-"_s) + id),
                          Qt::LeftButton);
        // The click only starts the request, so the test spins the event loop until it arrives.
        // Asking for exactly one also catches an order sent twice by then.
        QVERIFY(spinUntil([&] { return service().count("PATCH", orderPath()) == 1; }));
        QStringList expected;
        // Turns the indexes of the row into ids: {0, 1, 2, 4, 3} becomes Trails, maps, general,
        // tents, Camps.
        for (int index : order)
            expected << _ids.at(index);
        const JsonList sent = sentOrder();
        QCOMPARE(sentIds(sent), expected);
        for (qsizetype index = 0; index < sent.size(); ++index) {
            const JsonMap entry = sent.at(index).toMap();
            // Positions count from 0 without gaps in the order of the list, so each entry's
            // position is its own index.
            QCOMPARE(entry[u"position"].toInteger(), index);
            // Every entry keeps the parent it had; none means null.
            const Json had = records().channel(string(entry[u"id"]))[u"parent_id"];
            // A missing key and a null both read as the same text in the comparison below, so the
            // key's presence and its null are checked separately.
            QVERIFY(entry.contains(u"parent_id"_s));
            QCOMPARE(string(entry[u"parent_id"]), string(had));
            if (had.isMissing() || had.isNull())
                QVERIFY(entry[u"parent_id"].isNull());
        }
        QCOMPARE(string(records().channel(id)[u"parent_id"]), string(parent));
        // The state follows some time after the request is seen, so it is waited for; only then is
        // the widget's own order compared.
        QVERIFY(spinUntil([&] { return recordIds() == expected; }));
        QCOMPARE(idsOf(shown->channels()), expected);
    }

    void aRefusedOrderGoesBackToTheRecords()
    {
        ChannelOrder *shown = list();
        // The refusal is queued before the click, so that it answers the move's request in place
        // of the usual reply.
        service().enqueue("PATCH", orderPath(), FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s));
        QTest::mouseClick(shown->findChild<PIcon *>(u"channel-down-"_s + _ids.first()), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return service().count("PATCH", orderPath()) == 1; }));
        // The toast shows that the refusal has come back and been handled. Comparing the orders
        // before it could meet the list while the move is still under way.
        QVERIFY(spinUntil([&] { return !toasts().isEmpty(); }));
        QCOMPARE(idsOf(shown->channels()), _ids);
        QCOMPARE(recordIds(), _ids);
        // The rows too: the first row is again the first entry.
        QVERIFY(!shown->findChild<PIcon *>(u"channel-up-"_s + _ids.first())->isEnabled());
    }

    void aHandleDraggedByThePointerMovesItsRow()
    {
        ChannelOrder *shown = list();
        // The handle is named by its row number, the row by its channel's id.
        QWidget *handle = shown->findChild<QWidget *>(u"channel-handle-0"_s);
        QWidget *target = shown->findChild<QWidget *>(u"channel-row-"_s + _ids.at(2));
        QVERIFY(handle && target);
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
        // Below the middle of the third row, in small steps as a hand moves.
        const QPoint end = target->mapToGlobal(QPoint(10, target->height() * 3 / 4));
        // Start and end are in global coordinates because handle and target are different widgets.
        // The end lies at three quarters of the target's height: in a row 40 high that is 30, past
        // the middle at 20.
        const QPoint start = handle->mapToGlobal(handle->rect().center());
        for (int step = 1; step <= 6; ++step) {
            // Each step covers a sixth of the way, so a drag of 120 pixels stops at 20, 40 and so
            // on, and the sixth step lands on the end itself.
            const QPoint at = start + (end - start) * step / 6;
            // A move changes no button, hence NoButton first; the LeftButton after it says that
            // the button is still held. The event goes to the handle even when the point is
            // outside it, as Qt sends moves to the widget that was pressed until the release.
            QMouseEvent move(QEvent::MouseMove, QPointF(handle->mapFromGlobal(at)), QPointF(at), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(handle, &move);
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(end));
        QVERIFY(spinUntil([&] { return service().count("PATCH", orderPath()) == 1; }));
        // Dropped below the middle of row 2, the first channel lands after it: 0, 1, 2 becomes 1,
        // 2, 0, and the last two rows stay where they were.
        QCOMPARE(sentIds(sentOrder()), (QStringList{_ids.at(1), _ids.at(2), _ids.at(0), _ids.at(3), _ids.at(4)}));
    }

    void theEndRowsHaveNoWayOut()
    {
        ChannelOrder *shown = list();
        QVERIFY(!shown->findChild<PIcon *>(u"channel-up-"_s + _ids.first())->isEnabled());
        QVERIFY(shown->findChild<PIcon *>(u"channel-down-"_s + _ids.first())->isEnabled());
        QVERIFY(!shown->findChild<PIcon *>(u"channel-down-"_s + _ids.last())->isEnabled());
        QVERIFY(shown->findChild<PIcon *>(u"channel-up-"_s + _ids.last())->isEnabled());

        // And they look it: the first row's up arrow is drawn in the dimmed
        // ink, the one beside it in the working ink.
        const IconButtonStyle &style = context->theme().iconButton;
        // Takes the corner pixel as the ground and the pixel farthest from it as the ink, by the
        // sum of the three channel differences. Smoothed edges lie between the two and lose: on a
        // ground of 20 per channel, ink of 220 is 600 away and a half covered pixel of 120 only
        // 300. Starting at -1 lets the first pixel count, so an empty picture gives the ground as
        // its ink.
        const auto inkOf = [](QWidget *icon) {
            const QImage image = icon->grab().toImage();
            const QColor ground = image.pixelColor(0, 0);
            QColor ink = ground;
            int farthest = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor colour = image.pixelColor(x, y);
                    const int distance = qAbs(colour.red() - ground.red()) + qAbs(colour.green() - ground.green()) +
                                         qAbs(colour.blue() - ground.blue());
                    if (distance > farthest) {
                        farthest = distance;
                        ink = colour;
                    }
                }
            return std::pair(ink, ground);
        };
        // Every channel may differ by up to 16, which leaves room for smoothing and rounding: 200
        // and 216 are near, 200 and 217 are not.
        const auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) <= 16 && qAbs(a.green() - b.green()) <= 16 &&
                   qAbs(a.blue() - b.blue()) <= 16;
        };
        const auto [dimmed, dimmedGround] = inkOf(shown->findChild<PIcon *>(u"channel-up-"_s + _ids.first()));
        const auto [working, workingGround] = inkOf(shown->findChild<PIcon *>(u"channel-down-"_s + _ids.first()));
        // The style's colours may be translucent, while a grabbed pixel is already mixed with what
        // lies under it, so each colour is blended onto the sampled ground before the comparison.
        QVERIFY2(near(dimmed, alphaBlend(style.disabledForeground, dimmedGround)), qPrintable(dimmed.name()));
        // If the two inks were within the tolerance of each other, the check above would pass for
        // either; this one makes sure that they can be told apart.
        QVERIFY2(!near(dimmed, alphaBlend(style.foreground, dimmedGround)), qPrintable(dimmed.name()));
        QVERIFY2(near(working, alphaBlend(style.foreground, workingGround)), qPrintable(working.name()));
    }

    void aRenameOfBlanksOrTheSameNameSendsNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("refused");
        // refused says whether the dialog stays open after confirming. Blanks keep it open, while
        // the old name with spaces around it closes it as if nothing had been changed.
        QTest::newRow("blanks") << u"   "_s << true;
        QTest::newRow("unchanged, spaced") << u" general "_s << false;
    }
    void aRenameOfBlanksOrTheSameNameSendsNothing()
    {
        QFETCH(QString, typed);
        QFETCH(bool, refused);
        ChannelOrder *shown = list();
        QTest::mouseClick(shown->findChild<PIcon *>(u"channel-rename-"_s + _ids.at(2)), Qt::LeftButton);
        QVERIFY(answerPrompt(typed));
        // A request that must not be sent cannot be waited for, so the test gives it 50 ms to turn
        // up before looking.
        QTest::qWait(50);
        QCOMPARE(bool(route()), refused);
        if (refused)
            QVERIFY(cancelPrompt());
        // The wait is repeated after the cancel, so a request set off by closing the dialog would
        // be counted too.
        QTest::qWait(50);
        QCOMPARE(service().count("PATCH", u"/channels/"_s + _ids.at(2)), 0);
    }

    void aRenameReachesTheRow()
    {
        ChannelOrder *shown = list();
        QTest::mouseClick(shown->findChild<PIcon *>(u"channel-rename-"_s + _ids.at(2)), Qt::LeftButton);
        QVERIFY(answerPrompt(u"  lobby "_s));
        const QString path = u"/channels/"_s + _ids.at(2);
        QVERIFY(spinUntil([&] { return service().count("PATCH", path) == 1; }));
        // The spaces around the typed name are gone in the request: two before and one after leave
        // lobby.
        QCOMPARE(string(lastBody("PATCH", path)[u"name"]), u"lobby"_s);
        // The list takes the new name only after the reply, so its channels are read again on each
        // turn until the name shows.
        QVERIFY(spinUntil([&] {
            for (const Channel &channel : shown->channels())
                if (channel.id() == _ids.at(2))
                    return channel.name() == u"lobby";
            return false;
        }));
    }

    void theDialogMakesWhatItWasAskedFor_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("parentRow");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sent");
        // A parentRow of -1 means no parent, any other value is an index into _ids; the 3 below is
        // the category Camps.
        QTest::newRow("blank name") << u"text"_s << -1 << u"   "_s << false;
        QTest::newRow("category") << u"category"_s << -1 << u" Gear "_s << true;
        QTest::newRow("channel under a category") << u"text"_s << 3 << u"stoves"_s << true;
    }
    void theDialogMakesWhatItWasAskedFor()
    {
        QFETCH(QString, type);
        QFETCH(int, parentRow);
        QFETCH(QString, typed);
        QFETCH(bool, sent);
        openGuild(u"8192"_s);
        std::optional<QString> parent;
        if (parentRow >= 0)
            parent = _ids.at(parentRow);
        // The task runs up to its first wait and finishes when the dialog is done. It is kept and
        // awaited on both paths, so that it ends before the window and context it was given are
        // destroyed.
        QCoro::Task<> dialog = createChannelDialog(window.get(), context.get(), parent, type);
        QVERIFY(spinUntil([&] { return route() && route()->findChild<PField *>(u"channel-dialog-name"_s); }));
        // A category is asked for by the caller, so its dialog has no choice of type; the other
        // types show one.
        QCOMPARE(bool(route()->findChild<ChoiceRow *>(u"channel-dialog-type"_s)), type != u"category");
        auto *name = route()->findChild<PField *>(u"channel-dialog-name"_s);
        QTest::keyClicks(qobject_cast<QLineEdit *>(name->editor()), typed);
        QTest::mouseClick(route()->findChild<PButton *>(u"channel-dialog-save"_s), Qt::LeftButton);
        const QString path = u"/guilds/"_s + guildId + u"/channels"_s;
        if (!sent) {
            QTest::qWait(50);
            QCOMPARE(service().count("POST", path), 0);
            // A blank name leaves the dialog open, so it has to be cancelled here; otherwise the
            // await below would wait for an answer that nobody gives.
            QVERIFY(route());
            QTest::mouseClick(route()->findChild<PButton *>(u"channel-dialog-cancel"_s), Qt::LeftButton);
            await(std::move(dialog));
            return;
        }
        // Once the dialog's task has ended the channel is already in the state, so the checks
        // below need no waiting.
        await(std::move(dialog));
        const JsonMap body = lastBody("POST", path);
        QCOMPARE(string(body[u"name"]), typed.trimmed());
        QCOMPARE(string(body[u"type"]), type);
        QCOMPARE(string(body[u"parent_id"]), parent.value_or(QString()));
        // A null parent reads as an empty text above, just like an absent one here, so this line
        // asks for null exactly when no parent was given.
        QVERIFY(body[u"parent_id"].isNull() == !parent);
        QCOMPARE(body[u"age_restricted"].isTrue(), false);
        const QList<Channel> channels = state().navigation().guild()->channels();
        // Five channels become six, and the new one stands last.
        QCOMPARE(channels.size(), _ids.size() + 1);
        QCOMPARE(channels.last().name(), typed.trimmed());
    }

    void aRefusedChannelKeepsTheDialog()
    {
        openGuild(u"8192"_s);
        const QString path = u"/guilds/"_s + guildId + u"/channels"_s;
        // Only the next request to this path gets the error, and it is queued before the dialog
        // can send anything.
        service().enqueue("POST", path, FakeReply::error(500, u"server_error"_s, u"Broken"_s));
        QCoro::Task<> dialog = createChannelDialog(window.get(), context.get());
        QVERIFY(spinUntil([&] { return route() && route()->findChild<PField *>(u"channel-dialog-name"_s); }));
        auto *name = route()->findChild<PField *>(u"channel-dialog-name"_s);
        QTest::keyClicks(qobject_cast<QLineEdit *>(name->editor()), u"stoves"_s);
        QTest::mouseClick(route()->findChild<PButton *>(u"channel-dialog-save"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !toasts().isEmpty(); }));
        QVERIFY(route());
        // The typed name is still in the field after the failure, so a person can try again
        // without typing it anew.
        QCOMPARE(route()->findChild<PField *>(u"channel-dialog-name"_s)->text(), u"stoves"_s);
        QCOMPARE(recordIds(), _ids);
        QTest::mouseClick(route()->findChild<PButton *>(u"channel-dialog-cancel"_s), Qt::LeftButton);
        await(std::move(dialog));
    }
};

PLIMOR_UI_TEST_MAIN(ChannelOrderTest)
#include "tst_channel_order.moc"
