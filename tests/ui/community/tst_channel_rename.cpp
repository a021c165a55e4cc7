// Renaming a channel against the double: the name as sent, the names the
// dialog refuses or that send nothing, and the open channel's header after.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/channel_rename.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/shell/header/channel_header.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const QString renameViewerId = u"100"_s;

} // namespace

// Each test gets a fresh service with one guild and one channel called trail. The test starts the
// rename as a task, plays the user in the dialog that opens, then awaits the task and looks at the
// requests made and at the state.
class ChannelRenameTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    QString _channelId;

    test::FakeService &service() { return *_fixture.service; }
    // Null while no dialog is open over the window, so callers test it before use.
    DialogRoute *route() { return DialogRoute::current(_window); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(renameViewerId);
        test::FakeRecords &records = service().records();
        records.addUser(renameViewerId, u"viewer"_s);
        const QString guildId = string(records.addGuild(u"Hikers"_s, renameViewerId)[u"id"]);
        _channelId = string(records.addChannel(guildId, u"trail"_s)[u"id"]);
        // The guilds are loaded after the records are made, so the state knows the channel that is
        // shown next.
        _fixture.loadGuildsOf(renameViewerId);
        _fixture.showChannel(renameViewerId, guildId, _channelId);
        _context = test::stateContext(_fixture.state.get());
        _window = new QWidget;
        new QVBoxLayout(_window);
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        delete _window;
        _window = nullptr;
        // The context was made from the fixture's state, so it goes before the fixture stops, and
        // the window before both.
        _context.reset();
        _fixture.stop();
    }

    void aRenameSendsTheTrimmedNameOnlyWhenItChanges_data()
    {
        QTest::addColumn<QString>("typed");
        // An empty value means that no request may be sent, whether the name was refused or simply
        // did not change.
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("refused");
        QTest::newRow("outer spaces") << u"  Trail crew  "_s << u"Trail crew"_s << false;
        QTest::newRow("blanks") << u"   "_s << QString() << true;
        QTest::newRow("empty") << QString() << QString() << true;
        QTest::newRow("unchanged") << u"trail"_s << QString() << false;
        // Trimming comes before the comparison: the typed name becomes trail, equal to the present
        // one, so the dialog closes without a request.
        QTest::newRow("unchanged but spaced") << u" trail "_s << QString() << false;
    }
    void aRenameSendsTheTrimmedNameOnlyWhenItChanges()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(bool, refused);
        auto *header = new ChannelHeader(*_context, std::nullopt, _window);
        _window->layout()->addWidget(header);
        header->show();
        // A copy, so the rename works on the channel as it was when the dialog opened, while the
        // state's own channel takes the new name.
        const Channel channel = *_fixture.state->navigation().channel();
        // Not awaited yet: the task waits for the dialog's answer, which the test itself has to
        // give below.
        QCoro::Task<> rename = renameChannel(header, _context.get(), channel, true);
        QVERIFY(test::spinUntil([&] { return route() && route()->findChild<PField *>(u"plimor-prompt-field"_s); }));
        auto *field = route()->findChild<PField *>(u"plimor-prompt-field"_s);
        auto *editor = qobject_cast<QLineEdit *>(field->editor());
        // Emptied first, so that the typed text is the whole name whatever the field held.
        editor->clear();
        QTest::keyClicks(editor, typed);
        QTest::mouseClick(route()->findChild<PButton *>(u"plimor-dialog-confirm"_s), Qt::LeftButton);
        const QString path = u"/channels/"_s + _channelId;
        if (refused) {
            // The dialog stays, saying why, until the name is fixed or given up.
            QTest::qWait(50);
            QVERIFY(route());
            // The texts of the field's labels are collected so that a failure can print what was
            // shown instead of the expected message.
            const QStringList shown = [&] {
                QStringList texts;
                for (QLabel *label : field->findChildren<QLabel *>())
                    texts.append(label->text());
                return texts;
            }();
            QVERIFY2(shown.contains(_context->t(u"nameRequired"_s)), qPrintable(shown.join(u" | "_s)));
            // Cancelling closes the refused dialog; left open, it would keep the await below from
            // finishing.
            QTest::mouseClick(route()->findChild<PButton *>(u"plimor-dialog-cancel"_s), Qt::LeftButton);
        }
        test::await(std::move(rename));
        if (sent.isEmpty()) {
            // Counted after the task has ended, so a late request cannot slip past the check.
            QCOMPARE(service().count("PATCH", path), 0);
            return;
        }
        QCOMPARE(service().count("PATCH", path), 1);
        const JsonMap body = decodeJson(service().requestsTo("PATCH", path).first().body).toMap();
        QCOMPARE(string(body[u"name"]), sent);
        // The reply reaches the open channel and its header without waiting
        // for the update event.
        QCOMPARE(_fixture.state->navigation().channel()->name(), sent);
        // The title may be redrawn a little after the state changes, and may hold more than the
        // name, hence the wait and the search within the text.
        QVERIFY(test::spinUntil([&] {
            auto *title = header->findChild<ElidedLine *>(u"channel-header-title"_s);
            return title && title->text().contains(sent);
        }));
    }
};

PLIMOR_UI_TEST_MAIN(ChannelRenameTest)
#include "tst_channel_rename.moc"
