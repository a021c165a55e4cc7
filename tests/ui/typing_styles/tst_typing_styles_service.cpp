// The typing-style views over the session's own controller and the service
// double: a save that another device overtook, and a styled line reported
// from the conversation.

#include "core/async/async.h"
#include "core/models/channel.h"
#include "state/realtime/typing_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_typing_style_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/people/report_dialog.h"
#include "ui/typing_styles/chat_typing_indicator.h"
#include "ui/typing_styles/editor_digitando.h"
#include "ui/typing_styles/linha_digitando.h"
#include "ui/typing_styles/typing_style_editor.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Runs the views against the session's own controller and a service double, checking both what the
// person sees and what the service received. Each test gets a fresh fixture, context and window
// from init(), puts one view in the window with place(), and drives it through its buttons.
// Answers arrive through the event loop, so each step waits for a visible result before the next
// begins.
class TypingStylesServiceTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    // Call it once per test: it installs the window's layout, and a widget takes only one. The
    // window owns the view from then on.
    template <typename View>
    View *place(View *view)
    {
        auto *column = new QVBoxLayout(_window);
        column->addWidget(view);
        // The stretch takes the spare height, so the view is not pulled to the full 700.
        column->addStretch();
        _window->show();
        return view;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        state().typing().setTypingStylesEnabled(true);
        _context = stateContext(&state());
        _window = new QWidget;
        _window->resize(900, 700);
    }
    void cleanup()
    {
        // The views use the context and the context uses the state, so they are torn down in that
        // order: window, context, fixture.
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    void aSaveAnotherDeviceOvertookAsksForAReload()
    {
        auto *host = place(new TypingStyleEditor(*_context, u"Ana"_s));
        EditorDigitando *editor = host->editor();
        QVERIFY(editor);
        QVERIFY(spinUntil([editor] { return !editor->loading(); }));
        QVERIFY(editor->phraseField()->isEnabled());
        // Written after the editor has loaded, so the editor now holds an older revision than the
        // service.
        setFakeTypingStyle(service(), u"100"_s, JsonMap{{u"frase"_s, u"from the phone"_s}});
        editor->phraseEditor()->insert(u"from here"_s);
        editor->saveButton()->click();
        QVERIFY(spinUntil([editor] { return !editor->status().isEmpty(); }));
        QCOMPARE(editor->status(), u"Seu perfil mudou em outro aparelho. Atualize antes de salvar."_s);
        // The refused save must not cost the person the phrase they typed.
        QCOMPARE(editor->phrase(), u"from here"_s);
        editor->reloadButton()->click();
        // Reloading replaces the draft with the phone's phrase. Waiting for loading to end as well
        // lets the next save start from the new revision.
        QVERIFY(spinUntil([editor] { return editor->phrase() == u"from the phone"_s && !editor->loading(); }));
        // Replaces the whole phrase, where insert() would add to the one just loaded.
        editor->setPhrase(u"from here"_s);
        editor->saveButton()->click();
        QVERIFY(spinUntil([editor] { return editor->status() == u"Salvo"_s; }));
        // The phone's write and the save after the reload make 2; the refused save does not count.
        QCOMPARE(fakeTypingStyleRevision(service(), u"100"_s), 2);
    }

    void aStyledLineCanBeReported()
    {
        // The same id goes into the typing event and is expected back in the report's body.
        const QString styleId = setFakeTypingStyle(service(), u"200"_s, JsonMap{{u"frase"_s, u"good night"_s}});
        state().navigation().setChannel(Channel(JsonMap{{u"id"_s, u"c1"_s}, {u"guild_id"_s, u"g1"_s}}));
        state().typing().receiveTyping(JsonMap{{u"channel_id"_s, u"c1"_s},
                                               {u"user_id"_s, u"200"_s},
                                               {u"display_name"_s, u"Rita"_s},
                                               {u"estilo_id"_s, styleId}});
        _fixture.clock->advance(Milliseconds(0));
        auto *line = place(new ChatTypingIndicator(*_context, false));
        // The line is already styled here, but its phrase and report control appear only once the
        // style has been fetched, hence the wait below.
        QCOMPARE(line->shown(), ChatTypingIndicator::Shown::styled);
        QVERIFY(spinUntil([line] { return !line->indicator()->reportControls().isEmpty(); }));
        QCOMPARE(line->indicator()->lines().first()->textView()->text(), u"Rita good night…"_s);
        qobject_cast<QAbstractButton *>(line->indicator()->reportControls().first().second)->click();
        ReportDialog *form = nullptr;
        // The dialog opens asynchronously, so the search is repeated until the current route holds
        // a report form; the lambda leaves it in `form`.
        QVERIFY(spinUntil([&] {
            DialogRoute *route = DialogRoute::current(_window);
            form = route ? route->findChild<ReportDialog *>() : nullptr;
            return form != nullptr;
        }));
        form->sendButton()->click();
        // The dialog closing is the sign that sending has finished, so the recorded requests are
        // read only after it.
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window) == nullptr; }));
        // Exactly one request is expected, which also makes the first() below valid.
        QCOMPARE(service().records().typingStyleRequests.size(), 1);
        QCOMPARE(string(object(service().records().typingStyleRequests.first()[u"body"])[u"estilo_id"]), styleId);
    }
};

PLIMOR_UI_TEST_MAIN(TypingStylesServiceTest)
#include "tst_typing_styles_service.moc"
