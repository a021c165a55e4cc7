// The typing-style views: the module language, the conversation's typing
// line and the indicator it chooses, and the own-style editor and its hosts,
// against a controller the test answers.

#include "core/models/channel.h"
#include "core/models/user.h"
#include "state/change_batcher.h"
#include "state/realtime/typing_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "typing_fixture.h"
#include "typing_styles/typing_style_texts.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/typing_styles/chat_typing_indicator.h"
#include "ui/typing_styles/editor_digitando.h"
#include "ui/typing_styles/indicador_digitando.h"
#include "ui/typing_styles/linha_digitando.h"
#include "ui/typing_styles/typing_chip.h"
#include "ui/typing_styles/typing_language.h"
#include "ui/typing_styles/typing_style_editor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Without a third argument the person has an empty style id, which the views treat as having no
// style.
PessoaDigitando typingPerson(const QString &id, const QString &name, const QString &style = {})
{
    return PessoaDigitando{id, name, style};
}

// Repeats whole texts, not single code units, so an emoji made of several code points stays in one
// piece.
QString repeated(const QString &text, int times)
{
    QString made;
    for (int i = 0; i < times; ++i)
        made += text;
    return made;
}

} // namespace

// Two controllers are at work here. The chat indicator and the editor hosts take the one the state
// makes, so they are driven through session, channel and typing events. IndicadorDigitando and
// EditorDigitando are given the scripted one, whose styles, own style and failures a case sets
// before the view asks for them. Arts are recorded, not drawn from cards, except where a case
// passes its own builder.
class TypingStylesTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // Shared with the recorder installed in init. Each entry pairs an item id with whether that
    // art moves, in the order of building, and entries of earlier builds stay in the list.
    std::shared_ptr<ArtRecord> _arts;
    std::unique_ptr<ScriptedTyping> _scripted;

    PlimorState &state() { return *_fixture.state; }

    // A signed-in user in an open channel, typing styles on.
    void openChannel()
    {
        // The state needs all three: a user, a channel and the switch. The channel id c1 is the
        // one typing() puts in its events, so events sent without this setup have no open channel
        // to belong to.
        state().session().setUser(User(JsonMap{{u"id"_s, u"7"_s}}));
        state().navigation().setChannel(Channel(JsonMap{{u"id"_s, u"c1"_s}, {u"guild_id"_s, u"g1"_s}}));
        state().typing().setTypingStylesEnabled(true);
    }

    // Sends the event in the shape the realtime feed gives it. A repeated user id means the same
    // person typing on, not a second one.
    void typing(const QString &userId, const QString &name, const QString &style = {})
    {
        state().typing().receiveTyping(JsonMap{
            {u"channel_id"_s, u"c1"_s}, {u"user_id"_s, userId}, {u"display_name"_s, name}, {u"estilo_id"_s, style}});
        // Advancing by nothing runs what is already due on the fixture's clock, so the views have
        // been told before the next check and no time has passed.
        _fixture.clock->advance(Milliseconds(0));
    }

    // Gives the view to a new shown window and returns the same pointer. The window owns it, so a
    // second call in one test destroys the view placed before.
    template <typename View>
    View *place(View *view, int width = 640)
    {
        _window = std::make_unique<QWidget>();
        _window->resize(width, 480);
        auto *column = new QVBoxLayout(_window.get());
        column->addWidget(view);
        // The stretch takes the spare height and leaves the view at its own, which the check for a
        // line of height 0 depends on.
        column->addStretch();
        _window->show();
        return view;
    }

    // Made on first use and kept until cleanup, so what a case sets here is what the controller of
    // its view answers with.
    ScriptedTyping &scripted()
    {
        if (!_scripted)
            _scripted = std::make_unique<ScriptedTyping>(*_fixture.clock);
        return *_scripted;
    }

    // Builds the indicator with a report button that notes the style id it was made for. The list
    // is held by pointer, so it must outlive the clicks; with null the clicks are ignored.
    IndicadorDigitando *indicator(const QList<PessoaDigitando> &people, bool paused, QStringList *reported = nullptr)
    {
        const TypingReportBuilder report = [reported](const QString &styleId, QWidget *parent) -> QWidget * {
            auto *button = new QPushButton(u"report"_s, parent);
            // The button is also the connection's context, so the lambda and its pointer go when a
            // rebuild destroys the button.
            QObject::connect(button, &QPushButton::clicked, button, [reported, styleId] {
                if (reported)
                    reported->append(styleId);
            });
            return button;
        };
        return place(new IndicadorDigitando(*_context, people, scripted().controller.get(), u"en"_s,
                                            typingArtBuilder(*_context), report, paused));
    }

    // Showing the editor starts its load, so answers and failures for that load must be scripted
    // before this call. It returns once loading has ended, whether well or with an error; the
    // failed-load case relies on that.
    EditorDigitando *editor(const QString &language = u"en"_s)
    {
        auto *made = place(new EditorDigitando(*_context, scripted().controller.get(), u"Ana"_s, language,
                                               typingArtBuilder(*_context)));
        spinUntil([made] { return !made->loading(); });
        return made;
    }

    // click() does nothing on a disabled button, so the check reports the cause here instead of
    // leaving a later wait to run out.
    void press(QAbstractButton *button)
    {
        QVERIFY(button->isEnabled());
        button->click();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(false));
        _context = stateContext(&state());
        _arts = std::make_shared<ArtRecord>();
        // The recorder is installed before a view is built, so the first arts are recorded too.
        recordTypingArts(_arts);
    }
    void cleanup()
    {
        // The views hold the scripted controller and the context, so the window goes first; the
        // state that the context was built from goes last.
        _window.reset();
        _scripted.reset();
        _context.reset();
        resetTypingArtLookup();
        _fixture.stop();
    }

    // The part before "-" or "_" decides. A language the module does not have falls back to
    // English, and so does an empty one: "ja_JP" gives "ja", "es" gives "en".
    void theModuleLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("module");
        QTest::newRow("pt-BR") << u"pt-BR"_s << u"pt"_s;
        QTest::newRow("ja_JP") << u"ja_JP"_s << u"ja"_s;
        QTest::newRow("zh-Hans") << u"zh-Hans"_s << u"en"_s;
        QTest::newRow("es") << u"es"_s << u"en"_s;
        QTest::newRow("none") << QString() << u"en"_s;
    }
    void theModuleLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, module);
        QCOMPARE(typingLanguage(language), module);
    }

    // The indicator's compact flag stands for the narrow layout, so true is the row without a
    // hint.
    void nobodyTypingShowsTheHintOnlyWhenWide_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::newRow("narrow") << true;
        QTest::newRow("wide") << false;
    }
    void nobodyTypingShowsTheHintOnlyWhenWide()
    {
        QFETCH(bool, compact);
        openChannel();
        auto *line = place(new ChatTypingIndicator(*_context, compact));
        // The height is read below, so the window has to be on screen and laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        if (compact) {
            QCOMPARE(line->shown(), ChatTypingIndicator::Shown::nothing);
            QCOMPARE(line->height(), 0);
            QVERIFY(!line->hint());
        } else {
            QCOMPARE(line->shown(), ChatTypingIndicator::Shown::hint);
            QCOMPARE(line->hint()->text(), state().t(u"composerHint"_s));
            // Plain text keeps characters of the translated hint from being read as markup.
            QCOMPARE(line->hint()->textFormat(), Qt::PlainText);
        }
        // Someone starts typing and stops again: the line follows.
        typing(u"8"_s, u"Bia"_s);
        QCOMPARE(line->shown(), ChatTypingIndicator::Shown::plain);
        // Removes the person directly, so the case need not wait for the typing to run out.
        state().typing()._removeTyping(u"8"_s);
        _fixture.clock->advance(Milliseconds(0));
        QCOMPARE(line->shown(), compact ? ChatTypingIndicator::Shown::nothing : ChatTypingIndicator::Shown::hint);
    }

    // The styled column is an index from 0: 3 is the fourth person, outside the first three who
    // are looked at, and 2 is the third.
    void thePlainLineUnlessOneOfTheFirstThreeHasAStyle_data()
    {
        QTest::addColumn<bool>("stylesOn");
        QTest::addColumn<int>("styled");
        QTest::addColumn<bool>("indicator");
        QTest::newRow("only the fourth styled") << true << 3 << false;
        QTest::newRow("the third styled") << true << 2 << true;
        // The first person has a style here, so only the switch can lead to the plain line.
        QTest::newRow("styles off") << false << 0 << false;
    }
    void thePlainLineUnlessOneOfTheFirstThreeHasAStyle()
    {
        QFETCH(bool, stylesOn);
        QFETCH(int, styled);
        QFETCH(bool, indicator);
        openChannel();
        // openChannel() turned the styles on; the row's value has to be set before the events
        // arrive.
        state().typing().setTypingStylesEnabled(stylesOn);
        const QStringList names{u"Ana"_s, u"Bia"_s, u"Caio"_s, u"Duda"_s};
        for (int i = 0; i < names.size(); ++i)
            typing(QString::number(10 + i), names[i], i == styled ? u"estilo-1"_s : QString());
        auto *line = place(new ChatTypingIndicator(*_context, false));
        if (indicator) {
            QCOMPARE(line->shown(), ChatTypingIndicator::Shown::styled);
            QVERIFY(line->indicator());
            // One row, the styled person's, the others counted on it.
            QCOMPARE(line->indicator()->lines().size(), 1);
            // The row with a styled third person shows Caio, though Ana and Bia began typing
            // earlier.
            QVERIFY(line->indicator()->lines().first()->textView()->text().startsWith(names[styled]));
            QVERIFY(line->indicator()->overflowLine());
            return;
        }
        QCOMPARE(line->shown(), ChatTypingIndicator::Shown::plain);
        // The plain line names all four people, with none folded into a count.
        QCOMPARE(line->plainText(), u"Ana, Bia, Caio, Duda "_s + state().t(u"typing"_s));
        // A QPointer turns null when its widget is destroyed. A rebuilt line therefore fails the
        // later comparison even if it were to get the old address.
        QPointer<TypingDots> dots = line->plainLine();
        QVERIFY(dots);
        // Someone typing on keeps the same line, and its dots go on as they were.
        typing(u"10"_s, u"Ana"_s);
        QCOMPARE(line->plainLine(), dots.data());
    }

    void theIndicatorStandsStillUnlessFocusedAndShown_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("visible");
        QTest::newRow("focused and shown") << true << true;
        QTest::newRow("unfocused") << false << true;
        QTest::newRow("hidden") << true << false;
    }
    void theIndicatorStandsStillUnlessFocusedAndShown()
    {
        QFETCH(bool, focused);
        QFETCH(bool, visible);
        openChannel();
        typing(u"8"_s, u"Bia"_s, u"estilo-1"_s);
        auto *line = place(new ChatTypingIndicator(*_context, false));
        QVERIFY(!line->indicator()->paused());
        IndicadorDigitando *first = line->indicator();
        // Focus and visibility change after the indicator was built, so the case shows that a
        // living indicator follows them and is not built anew.
        state().setWindowFocus(focused);
        state().batcher().setAppVisible(visible);
        QCOMPARE(line->indicator()->paused(), !(focused && visible));
        // The same controller keeps its indicator.
        QCOMPARE(line->indicator(), first);
    }

    void aNewControllerGetsANewIndicator()
    {
        openChannel();
        typing(u"8"_s, u"Bia"_s, u"estilo-1"_s);
        auto *line = place(new ChatTypingIndicator(*_context, false));
        ControleDigitando *before = line->indicator()->controller();
        QVERIFY(before);
        // Dropping the controller does not tell the views; the notification after it makes the
        // line look again and take the new one.
        state().typing()._disposeTypingStyle();
        state().notifyListeners();
        QVERIFY(line->indicator());
        QVERIFY(line->indicator()->controller());
        // Compared with the controller the state holds now, since the old pointer may be dangling
        // and its address may have been used again.
        QVERIFY(line->indicator()->controller() == state().typing().typingStyle());
    }

    // The field drops single characters and keeps the rest of the insertion, and it stops at 24
    // characters as a reader counts them.
    void thePhraseFieldFilters_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        // One visible character made of three emoji and two joiners, which is 8 UTF-16 units.
        // Twenty-four of them take 192 units and still have to fit.
        const QString family = u"👨‍👩‍👧"_s;
        QTest::newRow("an angle bracket") << QString() << u"<"_s << QString();
        QTest::newRow("brackets inside") << u"a"_s << u"<b>c"_s << u"abc"_s;
        QTest::newRow("a line separator") << u"a"_s << u"\u2028b"_s << u"ab"_s;
        QTest::newRow("a bidi control") << u"a"_s << u"\u202eb"_s << u"ab"_s;
        // 23 and one more make 24, so the insertion stays; in the next row it would make 25 and is
        // dropped whole, not cut inside the sequence.
        QTest::newRow("the 24th emoji") << repeated(family, 23) << family << repeated(family, 24);
        QTest::newRow("the 25th emoji") << repeated(family, 24) << family << repeated(family, 24);
        QTest::newRow("the 25th letter") << repeated(u"a"_s, 24) << u"b"_s << repeated(u"a"_s, 24);
    }
    void thePhraseFieldFilters()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        EditorDigitando *made = editor();
        QLineEdit *field = made->phraseEditor();
        QVERIFY(field);
        QVERIFY(field->isEnabled());
        field->setText(before);
        // Puts the cursor at the end without selecting, so insert() adds to the text and replaces
        // nothing.
        field->end(false);
        field->insert(typed);
        QCOMPARE(made->phrase(), after);
        // This is QLineEdit's default. Its limit counts UTF-16 units, so a maxLength of 24 would
        // hold only three of the family emoji; the limit of 24 has to be kept elsewhere.
        QCOMPARE(field->maxLength(), 32767);
    }

    // Goes through real key events, where the rows above use insert().
    void aTypedBracketInsertsNothing()
    {
        EditorDigitando *made = editor();
        QTest::keyClicks(made->phraseEditor(), u"hi<"_s);
        QCOMPARE(made->phrase(), u"hi"_s);
    }

    // Three lines with three items each make nine arts, of which three may move at once. A pause
    // or switched-off animations stop those as well.
    void atMostThreeArtsMove_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("still");
        QTest::addColumn<int>("moving");
        QTest::newRow("shown and focused") << false << false << 3;
        QTest::newRow("paused") << true << false << 0;
        QTest::newRow("animations off") << false << true << 0;
    }
    void atMostThreeArtsMove()
    {
        QFETCH(bool, paused);
        QFETCH(bool, still);
        QFETCH(int, moving);
        // Set before the indicator is built, so no art is made under the other setting.
        _context->setAnimationsDisabled(still);
        QList<PessoaDigitando> people;
        for (int i = 0; i < 3; ++i) {
            const QString style = u"estilo-%1"_s.arg(i);
            scripted().styles.insert(style, typingStyle(style, u"hi"_s, {u"a"_s, u"b"_s, u"c"_s}));
            people.append(typingPerson(QString::number(i + 1), u"P%1"_s.arg(i), style));
        }
        IndicadorDigitando *shown = indicator(people, paused);
        // The lines have no items until the controller has resolved the styles, so the nine arts
        // come with a later build.
        QVERIFY(spinUntil([&] { return _arts->made.size() >= 9; }));
        QCOMPARE(shown->lines().size(), 3);
        // The last build is what shows: count its nine arts.
        ArtRecord last;
        // Earlier builds stay in the record. With 18 entries this takes 9 to 17, the ones now on
        // screen.
        last.made = _arts->made.mid(_arts->made.size() - 9);
        QCOMPARE(last.animated(), moving);
        if (moving > 0) {
            // The first three arts built are the moving ones, so the allowance is used up in order
            // and not shared out one to a line.
            for (int i = 0; i < 3; ++i)
                QVERIFY(last.made[i].second);
        }
    }

    // Six entries hold four people: Ana comes twice with id 1, and the entry with an empty id is
    // nobody. Three get lines and one is left, hence "+1".
    void repeatedPeopleCountOnceInTheOverflow()
    {
        const QList<PessoaDigitando> people{typingPerson(u"1"_s, u"Ana"_s),  typingPerson(u"2"_s, u"Bia"_s),
                                            typingPerson(u"1"_s, u"Ana"_s),  typingPerson(u"3"_s, u"Caio"_s),
                                            typingPerson(u"4"_s, u"Duda"_s), typingPerson(QString(), u"Nobody"_s)};
        IndicadorDigitando *shown = indicator(people, false);
        QCOMPARE(shown->lines().size(), 3);
        // The third line is Caio's, so the second Ana was dropped before the lines were handed
        // out.
        QCOMPARE(shown->lines()[2]->textView()->text(), u"Caio is typing…"_s);
        QVERIFY(shown->overflowLine());
        QCOMPARE(qobject_cast<QLabel *>(shown->overflowLine())->text(), u"+1 other typing…"_s);
    }

    // Only a style with a phrase gets a report control. "quiet" resolves to an empty phrase and
    // "unknown" is not scripted at all, and both fall back to the usual wording.
    void theReportControlFollowsAStyleThatSaysSomething()
    {
        scripted().styles.insert(u"loud"_s, typingStyle(u"loud"_s, u"good night"_s));
        scripted().styles.insert(u"quiet"_s, typingStyle(u"quiet"_s, QString()));
        QStringList reported;
        IndicadorDigitando *shown =
            indicator({typingPerson(u"1"_s, u"Ana"_s, u"loud"_s), typingPerson(u"2"_s, u"Bia"_s, u"quiet"_s),
                       typingPerson(u"3"_s, u"Caio"_s, u"unknown"_s)},
                      false, &reported);
        // The resolution arrives after the first build and rebuilds it.
        QVERIFY(spinUntil([&] { return shown->reportControls().size() == 1; }));
        QCOMPARE(shown->lines()[0]->textView()->text(), u"Ana good night…"_s);
        QCOMPARE(shown->lines()[1]->textView()->text(), u"Bia is typing…"_s);
        QCOMPARE(shown->lines()[2]->textView()->text(), u"Caio is typing…"_s);
        QCOMPARE(shown->reportControls().first().first, u"loud"_s);
        // The button has to carry the id of its own line's style, which the click then adds to the
        // list.
        qobject_cast<QAbstractButton *>(shown->reportControls().first().second)->click();
        QCOMPARE(reported, QStringList{u"loud"_s});
        // One request for the three, none again on the rebuild.
        QCOMPARE(scripted().requests.count(u"POST /digitando/estilos"_s), 1);
    }

    void theEditorLoadsOnShow()
    {
        scripted().own.insert(u"estilo"_s, typingStyle(u"mine"_s, u"sings"_s, {u"star"_s}));
        // The last argument says whether the item is unlocked: star can be used, moon cannot.
        scripted().own.insert(
            u"opcoes"_s, JsonList{typingOption(u"star"_s, u"Star"_s, true), typingOption(u"moon"_s, u"Moon"_s, false)});
        EditorDigitando *made = editor();
        QVERIFY(!made->loading());
        QCOMPARE(made->phrase(), u"sings"_s);
        QCOMPARE(made->selectedItems().size(), 1);
        QCOMPARE(made->itemChips().size(), 2);
        QCOMPARE(made->itemChips()[0]->label(), u"Star"_s);
        QVERIFY(made->itemChips()[0]->selected());
        // A locked chip explains itself in a tooltip. The Portuguese text is the key that td()
        // looks up for the editor's language.
        QCOMPARE(plainToolTipText(made->itemChips()[1]), td(u"Item ainda não liberado"_s, u"en"_s));
        QCOMPARE(made->itemChips()[0]->toolTip(), QString());
        // The preview joins the given name, the loaded phrase and the ellipsis, as the line in a
        // conversation does.
        QCOMPARE(made->preview()->textView()->text(), u"Ana sings…"_s);
        QCOMPARE(made->suggestionChips().size(), 3);
        QVERIFY(made->saveButton()->isEnabled());
        QVERIFY(!made->lockedNotice()->isVisible());
        // A suggestion replaces the phrase.
        made->suggestionChips()[2]->click();
        QCOMPARE(made->phrase(), u"is chatting"_s);
    }

    // A style holds at most three items, and picking a selected one again drops it: a, b, a leaves
    // only b.
    void pickingItems_data()
    {
        QTest::addColumn<QStringList>("picks");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("savable");
        QTest::newRow("three") << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"a"_s, u"b"_s, u"c"_s} << true;
        QTest::newRow("a fourth changes nothing")
            << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s} << QStringList{u"a"_s, u"b"_s, u"c"_s} << true;
        QTest::newRow("picked again, dropped") << QStringList{u"a"_s, u"b"_s, u"a"_s} << QStringList{u"b"_s} << true;
        // A locked item may be picked and previewed, but saving is off while it is selected. Going
        // back to the default stays possible.
        QTest::newRow("a locked item") << QStringList{u"a"_s, u"locked"_s} << QStringList{u"a"_s, u"locked"_s} << false;
    }
    void pickingItems()
    {
        QFETCH(QStringList, picks);
        QFETCH(QStringList, selected);
        QFETCH(bool, savable);
        JsonList options;
        for (const QString &id : {u"a"_s, u"b"_s, u"c"_s, u"d"_s})
            options.append(typingOption(id, id.toUpper(), true));
        options.append(typingOption(u"locked"_s, u"Locked"_s, false));
        scripted().own.insert(u"opcoes"_s, options);
        EditorDigitando *made = editor();
        // Chips are found by their object name, "typing-item-" and the item id, so the order of
        // the options does not matter.
        for (const QString &pick : picks)
            made->findChild<TypingChip *>(u"typing-item-"_s + pick)->click();
        QStringList ids;
        for (const ItemDigitando &item : made->selectedItems())
            ids.append(item.id());
        QCOMPARE(ids, selected);
        QCOMPARE(made->saveButton()->isEnabled(), savable);
        QVERIFY(made->defaultButton()->isEnabled());
        // The preview follows the picks without a save, with one art for each selected item.
        QCOMPARE(made->preview()->arts().size(), selected.size());
    }

    // With padrao set, the case presses the free default button instead of save. That button has
    // to work without a plan too, where save is disabled.
    void savingTheStyle_data()
    {
        QTest::addColumn<bool>("padrao");
        QTest::addColumn<bool>("mayCustomise");
        QTest::newRow("save") << false << true;
        QTest::newRow("free default") << true << true;
        QTest::newRow("free default without a plan") << true << false;
    }
    void savingTheStyle()
    {
        QFETCH(bool, padrao);
        QFETCH(bool, mayCustomise);
        // The editor reads these answers while loading, so they are set before it is built.
        scripted().own.insert(u"pode_personalizar"_s, mayCustomise);
        scripted().own.insert(u"opcoes"_s, JsonList{typingOption(u"star"_s, u"Star"_s, true)});
        EditorDigitando *made = editor();
        QCOMPARE(made->lockedNotice()->isVisible(), !mayCustomise);
        QCOMPARE(made->saveButton()->isEnabled(), mayCustomise);
        // The spaces around the word are dropped on the way: the saved phrase is "sings". The
        // default discards both the phrase and the picked item.
        made->phraseEditor()->insert(u"  sings  "_s);
        made->findChild<TypingChip *>(u"typing-item-star"_s)->click();
        press(padrao ? made->defaultButton() : made->saveButton());
        // status() holds the Portuguese source text, while the status line shows its translation.
        // Waiting for the former works in any language.
        QVERIFY(spinUntil([&] { return made->status() == u"Salvo"_s; }));
        QCOMPARE(scripted().saved.size(), 1);
        const JsonMap body = scripted().saved.first();
        QCOMPARE(string(body[u"frase"]), padrao ? QString() : u"sings"_s);
        QCOMPARE(body[u"itens"].toList().size(), padrao ? 0 : 1);
        // The revision goes along with the save, so that the service can tell an edit based on an
        // older style.
        QCOMPARE(body[u"revisao"].toInteger(), 1);
        // What the service kept is what the editor shows now.
        QCOMPARE(made->phrase(), padrao ? QString() : u"sings"_s);
        QCOMPARE(made->statusLine()->text(), u"Saved"_s);
    }

    // A 409 means that the stored style has moved on, so its message asks for a reload; another
    // failure asks only for a new try.
    void aConflictAsksForAReload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a newer revision") << 409 << u"Seu perfil mudou em outro aparelho. Atualize antes de salvar."_s;
        QTest::newRow("a failure") << 500 << u"Não foi possível salvar. Tente novamente."_s;
    }
    void aConflictAsksForAReload()
    {
        QFETCH(int, status);
        QFETCH(QString, shown);
        EditorDigitando *made = editor();
        made->phraseEditor()->insert(u"mine"_s);
        // Set after the editor has loaded, so that the save alone fails.
        scripted().saveFailure = ApiError(u"failed"_s, u"failed"_s, status);
        press(made->saveButton());
        QVERIFY(spinUntil([&] { return !made->status().isEmpty(); }));
        QCOMPARE(made->status(), shown);
        QCOMPARE(made->statusLine()->text(), td(shown, u"en"_s));
        // The edit stays for another try.
        QCOMPARE(made->phrase(), u"mine"_s);
        scripted().saveFailure.reset();
        // Stands for the change made on another device, which the reload must fetch in place of
        // the unsaved phrase.
        scripted().own.insert(u"estilo"_s, typingStyle(u"mine"_s, u"elsewhere"_s));
        press(made->reloadButton());
        QVERIFY(spinUntil([&] { return made->phrase() == u"elsewhere"_s; }));
        QCOMPARE(made->status(), QString());
        // One load came with showing the editor and one with the reload button, so the failed save
        // did not load anything by itself.
        QCOMPARE(scripted().requests.count(u"GET /digitando/me"_s), 2);
    }

    void aFailedLoadOffersAnotherTry()
    {
        // The failure must be in place before editor(), since the first load starts there.
        scripted().loadFailure = ApiError(u"down"_s, u"down"_s, 503);
        EditorDigitando *made = editor();
        QCOMPARE(made->status(), u"Não foi possível carregar."_s);
        QVERIFY(made->retryButton()->isVisible());
        QVERIFY(!made->saveButton()->isEnabled());
        // Until a load succeeds there is no style to edit, so the field is locked along with the
        // save button.
        QVERIFY(!made->phraseField()->isEnabled());
        scripted().loadFailure.reset();
        press(made->retryButton());
        // Waits for the message to clear as well as the loading to end, since the editor was not
        // loading before the press either.
        QVERIFY(spinUntil([&] { return !made->loading() && made->status().isEmpty(); }));
        QVERIFY(!made->retryButton()->isVisible());
        QVERIFY(made->phraseField()->isEnabled());
    }

    void thePreviewMovesUnlessMotionIsReduced()
    {
        _context->setAnimationsDisabled(false);
        scripted().own.insert(u"estilo"_s, typingStyle(u"mine"_s, QString(), {u"star"_s}));
        scripted().own.insert(u"opcoes"_s, JsonList{typingOption(u"star"_s, u"Star"_s, true)});
        EditorDigitando *made = editor(u"ja"_s);
        // With an empty phrase the line takes the language's own wording, which in Japanese sets
        // the name apart with a dot.
        QCOMPARE(made->preview()->textView()->text(), u"Ana · 入力中…"_s);
        QVERIFY(!_arts->made.isEmpty());
        QVERIFY(_arts->made.last().second);
        // The switch rebuilds the preview, so the last recorded art is a new one of the same item,
        // now standing still.
        made->reduceMotionSwitch()->click();
        QVERIFY(made->reduceMotion());
        QCOMPARE(_arts->made.last().first, u"star"_s);
        QVERIFY(!_arts->made.last().second);
    }

    // An item the builder draws nothing for leaves no empty box behind.
    void itemsWithoutArtTakeNoRoom_data()
    {
        QTest::addColumn<QStringList>("drawn");
        QTest::addColumn<int>("boxes");
        QTest::newRow("every item drawn") << QStringList{u"peca0"_s, u"peca1"_s, u"peca2"_s} << 3;
        QTest::newRow("the middle one without art") << QStringList{u"peca0"_s, u"peca2"_s} << 2;
        QTest::newRow("none drawn") << QStringList() << 0;
    }
    void itemsWithoutArtTakeNoRoom()
    {
        QFETCH(QStringList, drawn);
        QFETCH(int, boxes);
        const EstiloDigitando style(u"style"_s, u"types"_s,
                                    {ItemDigitando(u"peca0"_s, u"2026.01.15.1"_s),
                                     ItemDigitando(u"peca1"_s, u"2026.01.15.1"_s),
                                     ItemDigitando(u"peca2"_s, u"2026.01.15.1"_s)});
        // Returns null for an item without art, which a builder may do. The drawn widget belongs
        // to the given parent.
        const TypingArtBuilder art = [drawn](const ItemDigitando &item, bool, QWidget *parent) -> QWidget * {
            return drawn.contains(item.id()) ? new QWidget(parent) : nullptr;
        };
        auto *line = place(new LinhaDigitando(*_context, u"Ana"_s, u"en"_s, style, art, false));
        // The boxes are counted by object name, so an empty one left behind would show up even
        // though arts() does not list it.
        QCOMPARE(line->findChildren<QWidget *>(u"typing-art-box"_s).size(), boxes);
        QCOMPARE(line->arts().size(), boxes);
        // Only drawn items widen the line.
        const LinhaDigitando bare(*_context, u"Ana"_s, u"en"_s, EstiloDigitando(u"style"_s, u"types"_s), art, false);
        // Compared with the same line without items: with none drawn it may not be wider, so no
        // spacing is left over either.
        QCOMPARE(line->sizeHint().width() > bare.sizeHint().width(), boxes > 0);
    }

    // The editor host and the profile tile stay empty until the state has a controller. They then
    // follow each change of it after a notification, up to the point where there is none.
    void theHostsFollowTheController()
    {
        auto *holder = new QWidget;
        auto *editorHost = new TypingStyleEditor(*_context, u"Ana"_s, holder);
        auto *tile = new TypingStyleProfileTile(*_context, u"Ana"_s, holder);
        auto *column = new QVBoxLayout(holder);
        column->addWidget(editorHost);
        column->addWidget(tile);
        place(holder);
        QVERIFY(!editorHost->editor());
        QVERIFY(!tile->header());
        openChannel();
        state().notifyListeners();
        QVERIFY(editorHost->editor());
        QVERIFY(tile->header());
        QCOMPARE(tile->header()->accessibleName(), td(u"Meu digitando"_s, u"en"_s));
        // The tile starts closed; a click on its header opens it, and the editor inside is looked
        // at only then.
        QVERIFY(!tile->content()->isVisible());
        qobject_cast<QAbstractButton *>(tile->header())->click();
        QVERIFY(tile->content()->isVisible());
        QVERIFY(tile->content()->editor());
        // Turns null if the host destroys the first editor, so a new editor at the same address
        // would still count as a different one.
        QPointer<EditorDigitando> first = editorHost->editor();
        // Another session's controller gets an editor of its own.
        state().typing()._disposeTypingStyle();
        state().notifyListeners();
        QVERIFY(editorHost->editor());
        QVERIFY(editorHost->editor() != first.data());
        QVERIFY(editorHost->editor()->controller() == state().typing().typingStyle());
        // The switch goes off before the controller is dropped. While it was on, the notification
        // after a disposal brought a new controller, and the hosts would have filled again.
        state().typing().setTypingStylesEnabled(false);
        state().typing()._disposeTypingStyle();
        state().notifyListeners();
        QVERIFY(!editorHost->editor());
        QVERIFY(!tile->header());
    }
};

PLIMOR_UI_TEST_MAIN(TypingStylesTest)
#include "tst_typing_styles.moc"
