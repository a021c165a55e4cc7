/*
 * Builds a signed-in app state on a fake service, lets a test drive its widgets and dialogs, and
 * reads back the requests that were sent. startServer fills the service's records, signs in and
 * opens the window; openGuild then writes roles into those records, loads them into the state and
 * selects the guild. After that a test places its widget in the window and answers the dialogs it
 * opens. startServer has to succeed before the other helpers are used, and stopServer takes
 * everything down in the opposite order.
 */
#pragma once

// What the server settings tests share: a signed-in viewer in a server of
// the double, opened in the state with the bits a test gives it, a window
// wide enough for the desktop's menus, and the dialogs, pickers and toasts
// a person would see.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace plimor::test {

// Viewer and owner are different users, so what the viewer may do comes from the roles openGuild
// gives and not from owning the guild.
inline const QString serverViewerId = QStringLiteral("100");
inline const QString serverOwnerId = QStringLiteral("200");

template <typename T>
T *findShown(const QString &name)
{
    // findChildren looks at descendants only, so a dialog is found through its parent window.
    // Hidden matches are passed over, as a closed dialog can exist for a while before it is
    // deleted.
    for (QWidget *top : QApplication::topLevelWidgets())
        for (T *found : top->findChildren<T *>(name))
            if (found->isVisible())
                return found;
    return nullptr;
}

// The members stand in order of dependence: the window's widgets use the context, and the context
// uses the fixture's state. Destruction runs from the last member to the first, so even without
// stopServer the window goes first.
class ServerTestBase : public QObject {
protected:
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<QWidget> window;
    QString guildId;

    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return service().records(); }
    PlimorState &state() { return *fixture.state; }
    JsonMap guild() { return records().guild(guildId); }

    bool startServer(int width = 1200)
    {
        // Failure is returned and not checked here, because QVERIFY can only be used in a function
        // that returns nothing; the caller wraps the call.
        if (!fixture.start())
            return false;
        records().addUser(serverViewerId, QStringLiteral("viewer"));
        records().addUser(serverOwnerId, QStringLiteral("owner"));
        guildId = string(records().addGuild(QStringLiteral("Hikers"), serverOwnerId)[u"id"]);
        records().addMember(guildId, serverViewerId);
        fixture.signIn(serverViewerId);
        // The context gets a plain pointer to the state, which the fixture goes on owning.
        context = stateContext(fixture.state.get());
        window = std::make_unique<QWidget>();
        new QVBoxLayout(window.get());
        window->resize(width, 800);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    void stopServer()
    {
        // Widgets go before their context, and the context before the state it points to; another
        // order would leave one of them with a dangling pointer.
        window.reset();
        context.reset();
        fixture.stop();
    }

    // The server as the viewer holds it, with an everyone role granting
    // `everyone` (a decimal text) and the viewer's own role `own`.
    void openGuild(const QString &everyone, const QString &own = QStringLiteral("0"))
    {
        // The map shares its data with the service's record, so the inserts below change what the
        // service holds without being written back.
        JsonMap record = guild();
        // The whole role list is replaced, so a second call starts afresh. The everyone role has
        // the guild's own id, and the viewer's member entry further down names only r-own.
        record.insert(QStringLiteral("roles"), JsonList{JsonMap{{QStringLiteral("id"), guildId},
                                                                {QStringLiteral("name"), QStringLiteral("@everyone")},
                                                                {QStringLiteral("permissions"), everyone}},
                                                        JsonMap{{QStringLiteral("id"), QStringLiteral("r-own")},
                                                                {QStringLiteral("name"), QStringLiteral("Helpers")},
                                                                {QStringLiteral("color"), QStringLiteral("#78D9E8")},
                                                                {QStringLiteral("permissions"), own}}});
        JsonMap member = records().member(guildId, serverViewerId);
        member.insert(QStringLiteral("roles"), JsonList{QStringLiteral("r-own")});
        // The records have to be complete before this load, and the guild has to be loaded before
        // it can be looked up and selected.
        fixture.loadGuildsOf(serverViewerId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        // The state gets copies of the members, so a change on either side does not reach the
        // other.
        JsonList members;
        for (const JsonMap &held : records().members.value(guildId))
            members.append(held.copy());
        state().guilds().setMembers(members);
        // Listeners are told here once more, when guild and members are both in place.
        state().notifyListeners();
    }

    template <typename W>
    W *place(W *widget)
    {
        // The layout makes the widget a child of the window, which then owns it. The window is
        // already visible, so the new child is shown explicitly.
        window->layout()->addWidget(widget);
        widget->show();
        return widget;
    }

    DialogRoute *route() { return DialogRoute::current(window.get()); }

    QStringList toasts()
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(window.get(), *context)->toasts())
            messages << toast->message;
        return messages;
    }

    bool answerPrompt(const QString &text)
    {
        // The dialog opens some turns of the event loop after the click that asked for it, so its
        // field is waited for. True means only that the text was confirmed; whether the dialog
        // took it is for the caller to check with route().
        if (!spinUntil([&] { return route() && route()->findChild<PField *>(QStringLiteral("plimor-prompt-field")); }))
            return false;
        auto *field = route()->findChild<PField *>(QStringLiteral("plimor-prompt-field"));
        auto *line = qobject_cast<QLineEdit *>(field->editor());
        // Clearing first drops any text the prompt opened with, so that the typed text is the
        // whole answer.
        line->clear();
        QTest::keyClicks(line, text);
        QTest::mouseClick(route()->findChild<PButton *>(QStringLiteral("plimor-dialog-confirm")), Qt::LeftButton);
        return true;
    }
    bool cancelPrompt()
    {
        if (!spinUntil(
                [&] { return route() && route()->findChild<PButton *>(QStringLiteral("plimor-dialog-cancel")); }))
            return false;
        QTest::mouseClick(route()->findChild<PButton *>(QStringLiteral("plimor-dialog-cancel")), Qt::LeftButton);
        return true;
    }
    // Picks `path` in the file dialog named `name`; an empty path cancels.
    bool pickFile(const QString &name, const QString &path)
    {
        QFileDialog *picker = nullptr;
        if (!spinUntil([&] { return (picker = findShown<QFileDialog>(name)) != nullptr; }))
            return false;
        if (path.isEmpty()) {
            static_cast<QDialog *>(picker)->reject();
            return true;
        }
        // fileNameEdit is the name Qt gives the input in its own file dialog, so this needs that
        // dialog and not the platform's.
        picker->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog *>(picker)->accept();
        return true;
    }
    JsonMap lastBody(const QByteArray &method, const QString &path)
    {
        // No request and a request without a body both give an empty map, so a test that must tell
        // them apart counts the requests first.
        const QList<FakeRequest> sent = service().requestsTo(method, path);
        return sent.isEmpty() || sent.last().body.isEmpty() ? JsonMap() : decodeJson(sent.last().body).toMap();
    }
};

} // namespace plimor::test
