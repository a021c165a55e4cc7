// The typing-style views as people see them: the typing line plain, in
// styles with a phrase and with more people than it shows; the own-style
// editor loading, loaded with its options, with a locked item picked, after
// a failed load and after a conflicting save; and the profile tile. Both
// brightnesses, three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set.
#include "core/models/channel.h"
#include "core/models/user.h"
#include "remote_content/i18n_central.h"
#include "state/realtime/typing_state.h"
#include "state/state_texts.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "typing_fixture.h"
#include "typing_styles/typing_style_texts.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/typing_styles/chat_typing_indicator.h"
#include "ui/typing_styles/editor_digitando.h"
#include "ui/typing_styles/indicador_digitando.h"
#include "ui/typing_styles/typing_chip.h"
#include "ui/typing_styles/typing_language.h"
#include "ui/typing_styles/typing_style_editor.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Draws each view once per gallery row and checks it before saving the shot. A row starts in
// row(), which changes the shared interface language and then builds the context; the slot builds
// its view on that context, present() puts it in a window, and shoot() fits, checks and saves it.
// Plain lines and the profile tile read the fixture's own state, while styled lines and the editor
// run on a local ScriptedTyping whose answers the slot sets beforehand. The fixture is started
// once for all rows, so slots put back the typing state they change.
class TypingStylesGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;

    PlimorState &state() { return *_fixture.state; }

    // A window in the surface colour holding `view` at `width`, shown.
    static std::unique_ptr<QWidget> present(PlimorContext &context, QWidget *view, int width = 440)
    {
        // The layout makes the view a child of this window, so the returned pointer owns both.
        // Called inside a shoot() argument, the window lives until that whole statement ends, and
        // then the view is deleted with it.
        auto window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        window->setPalette(palette);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view);
        // The height follows from the width, because wrapped text grows taller as the window
        // narrows. The floor of 24 covers a layout that reports no height for a width.
        window->resize(width, std::max(24, column->totalHeightForWidth(width)));
        window->show();
        return window;
    }

    // Fits the window to what it shows now, checks that nothing falls out
    // of its parent and every control has a name, and saves it.
    static void shoot(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        // A failed check here returns from shoot() only: the test is marked as failed, but the
        // calling slot carries on with its next shot.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();
        // Measured again because content may have changed since present() chose the height. The
        // events processed afterwards deliver the new layout, so the geometry read below is
        // current.
        window->resize(window->width(), std::max(24, window->layout()->totalHeightForWidth(window->width())));
        QCoreApplication::processEvents();
        for (QWidget *child : window->findChildren<QWidget *>()) {
            // Hidden children are skipped, since a layout does not keep their geometry up to date.
            if (!child->isVisibleTo(window) || !child->parentWidget())
                continue;
            // A child's geometry is in its parent's coordinates, so it is compared with a
            // rectangle starting at 0,0. In a parent 440 wide, a child at x 400 with width 50
            // would end at 450 and fail. Children with an empty geometry pass, as they draw
            // nothing.
            const QRect inside = child->parentWidget()->rect();
            QVERIFY2(inside.contains(child->geometry()) || child->geometry().isEmpty(),
                     qPrintable(name + u": "_s + child->objectName() + u" outside its parent"_s));
            if (auto *button = qobject_cast<QAbstractButton *>(child))
                QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(name + u": a control without a name"_s));
        }
        // The suffix carries brightness, language and text size, so rows do not overwrite each
        // other's picture.
        QVERIFY(saveGalleryShot(window, name + gallerySuffix(dark, language, large)));
    }

    // The report control the conversation gives the indicator.
    static TypingReportBuilder reportControl(PlimorContext &context)
    {
        // Only the address is captured, so the context must outlive the builder and the indicator
        // that holds it. The control does nothing when clicked; it is there to be drawn.
        PlimorContext *plimor = &context;
        return [plimor](const QString &, QWidget *parent) -> QWidget * {
            return new PIcon(
                *plimor, PGlyph::line(59673), u"report"_s, [] {}, false, std::nullopt, 15, parent);
        };
    }

    // The indicator as the conversation places it.
    QWidget *framedIndicator(PlimorContext &context, ScriptedTyping &scripted, const QList<PessoaDigitando> &people,
                             const QString &language)
    {
        // Made without a parent; present() takes ownership through its layout.
        auto *frame = new QWidget;
        auto *column = new QVBoxLayout(frame);
        column->setContentsMargins(24, 2, 20, 8);
        // The indicator gets a plain pointer to the controller, so the ScriptedTyping must outlive
        // the frame.
        column->addWidget(new IndicadorDigitando(context, people, scripted.controller.get(), typingLanguage(language),
                                                 typingArtBuilder(context), reportControl(context), true),
                          0, Qt::AlignLeft);
        return frame;
    }

    // Returns null when the language change fails, which is why each slot verifies the result
    // before using it. The language has to change before the view is built.
    std::unique_ptr<PlimorContext> row(bool dark, const QString &language, bool large)
    {
        // The module's language follows the interface language.
        if (!await(state().texts().languagePacks()->mudar(language)))
            return nullptr;
        return galleryContext(dark, language, large, &state());
    }

    static JsonList galleryOptions()
    {
        // Adds English and Japanese names to what typingOption() makes; there is no Portuguese
        // entry.
        const auto option = [](const QString &id, const QString &english, const QString &japanese, bool unlocked) {
            JsonMap made = typingOption(id, english, unlocked);
            made.insert(u"nomes"_s, JsonMap{{u"en"_s, english}, {u"ja"_s, japanese}});
            return made;
        };
        // Two unlocked items and a locked one: the crown is what the locked shot of the editor
        // clicks.
        return JsonList{option(u"comet"_s, u"Comet"_s, u"彗星"_s, true),
                        option(u"leaf"_s, u"Falling leaf"_s, u"落ち葉"_s, true),
                        option(u"crown"_s, u"Golden crown"_s, u"金の冠"_s, false)};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start(false));
        // Awaited here because row() changes language through these packs.
        await(state().texts().startLanguagePacks(*_fixture.preferences).iniciar());
        recordTypingArts(std::make_shared<ArtRecord>());
        // The signed-in user is 7, so the people typing below, 8 to 12, are always others.
        state().session().setUser(User(JsonMap{{u"id"_s, u"7"_s}}));
        // The typing events in indicator() name this same channel, c1.
        state().navigation().setChannel(Channel(JsonMap{{u"id"_s, u"c1"_s}, {u"guild_id"_s, u"g1"_s}}));
    }
    void cleanupTestCase()
    {
        resetTypingArtLookup();
        _fixture.stop();
    }

    // Qt Test runs indicator() once for each row added here; the other two slots pair with their
    // data functions in the same way.
    void indicator_data() { addGalleryRows(); }
    void indicator()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = row(dark, language, large);
        QVERIFY(made);
        PlimorContext &context = *made;

        state().typing().setTypingStylesEnabled(false);
        for (const auto &[id, name] : {std::pair(u"8"_s, u"Rita"_s), std::pair(u"9"_s, u"Kenji"_s)})
            state().typing().receiveTyping(
                JsonMap{{u"channel_id"_s, u"c1"_s}, {u"user_id"_s, id}, {u"display_name"_s, name}});
        shoot(present(context, new ChatTypingIndicator(context, false)).get(), u"typing-plain-"_s, dark, language,
              large);
        // Leaves nobody typing for the hint shot, and keeps Rita and Kenji out of the next row.
        state().typing()._clearTyping();
        shoot(present(context, new ChatTypingIndicator(context, false)).get(), u"typing-hint-"_s, dark, language,
              large);

        ScriptedTyping scripted(*_fixture.clock);
        const QString phrase = language == u"ja" ? u"おやすみ"_s : language == u"pt" ? u"boa noite"_s : u"good night"_s;
        scripted.styles.insert(u"night"_s, typingStyle(u"night"_s, phrase, {u"comet"_s, u"leaf"_s}));
        // Resolved before the indicator is built, so the shot shows the phrase instead of a line
        // still waiting for its style.
        await(scripted.controller->resolver({u"night"_s}));
        // Kenji has no style id, so one shot holds a styled and an unstyled person side by side.
        const QList<PessoaDigitando> two{{u"8"_s, u"Rita"_s, u"night"_s}, {u"9"_s, u"Kenji"_s, QString()}};
        shoot(present(context, framedIndicator(context, scripted, two, language)).get(), u"typing-styled-"_s, dark,
              language, large);
        QList<PessoaDigitando> many = two;
        // Six entries but five people: Rita, id 8, comes twice.
        many.append({{u"10"_s, u"Maria Fernanda de Albuquerque"_s, QString()},
                     {u"8"_s, u"Rita"_s, u"night"_s},
                     {u"11"_s, u"Yui"_s, QString()},
                     {u"12"_s, u"Tom"_s, QString()}});
        // The window is 300 wide, and the frame's side margins of 24 and 20 leave 256 for a line
        // with a long name in it.
        shoot(present(context, framedIndicator(context, scripted, many, language), 300).get(), u"typing-overflow-"_s,
              dark, language, large);
    }

    void editor_data() { addGalleryRows(); }
    void editor()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = row(dark, language, large);
        QVERIFY(made);
        PlimorContext &context = *made;
        const QString module = typingLanguage(language);
        const auto editorOf = [&](ScriptedTyping &scripted) {
            return new EditorDigitando(context, scripted.controller.get(), u"Rita"_s, module,
                                       typingArtBuilder(context));
        };
        // Loading also ends when the load fails, so the error block can wait with this too.
        const auto settle = [](EditorDigitando *shown) { spinUntil([shown] { return !shown->loading(); }); };

        {
            // In each block the window is declared after the ScriptedTyping and so destroyed
            // first, taking the editor away before the controller it points to.
            ScriptedTyping scripted(*_fixture.clock);
            scripted.holdLoads = true;
            auto *shown = editorOf(scripted);
            const auto window = present(context, shown);
            shoot(window.get(), u"typing-editor-loading-"_s, dark, language, large);
            // Checked after the shot, to show that the load was still held while shoot() processed
            // events.
            QVERIFY(shown->loading());
            // Moves the test clock on one hour while editor and controller still exist, so that
            // waits on it shorter than that come due here and not in a later block.
            _fixture.clock->advance(Milliseconds(3600000));
        }
        {
            ScriptedTyping scripted(*_fixture.clock);
            // The phrase is the first suggestion for the row's language, and comet is an unlocked
            // option, so this style can be saved.
            scripted.own.insert(u"estilo"_s, typingStyle(u"mine"_s, sugestoesDigitando(module).first(), {u"comet"_s}));
            scripted.own.insert(u"opcoes"_s, galleryOptions());
            auto *shown = editorOf(scripted);
            const auto window = present(context, shown);
            settle(shown);
            QVERIFY(shown->saveButton()->isEnabled());
            shoot(window.get(), u"typing-editor-loaded-"_s, dark, language, large);
        }
        {
            ScriptedTyping scripted(*_fixture.clock);
            scripted.own.insert(u"opcoes"_s, galleryOptions());
            auto *shown = editorOf(scripted);
            const auto window = present(context, shown);
            settle(shown);
            // Items are found by an object name ending in the option's id.
            shown->findChild<TypingChip *>(u"typing-item-crown"_s)->click();
            QVERIFY(!shown->saveButton()->isEnabled());
            shoot(window.get(), u"typing-editor-locked-"_s, dark, language, large);
        }
        {
            ScriptedTyping scripted(*_fixture.clock);
            scripted.loadFailure = ApiError(u"down"_s, u"down"_s, 503);
            auto *shown = editorOf(scripted);
            const auto window = present(context, shown);
            settle(shown);
            QVERIFY(shown->retryButton()->isVisible());
            shoot(window.get(), u"typing-editor-error-"_s, dark, language, large);
        }
        {
            ScriptedTyping scripted(*_fixture.clock);
            scripted.own.insert(u"pode_personalizar"_s, false);
            // The save is refused with 409, a conflict. The load is left to succeed, so the editor
            // is usable when the button is clicked.
            scripted.saveFailure = ApiError(u"revisao"_s, u"revisao"_s, 409);
            auto *shown = editorOf(scripted);
            const auto window = present(context, shown);
            settle(shown);
            shown->defaultButton()->click();
            // The status stays empty until the save is answered; a shot taken earlier would miss
            // the message.
            QVERIFY(spinUntil([shown] { return !shown->status().isEmpty(); }));
            shoot(window.get(), u"typing-editor-conflict-"_s, dark, language, large);
        }
    }

    void profileTile_data() { addGalleryRows(); }
    void profileTile()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = row(dark, language, large);
        QVERIFY(made);
        PlimorContext &context = *made;
        state().typing().setTypingStylesEnabled(true);
        auto *tile = new TypingStyleProfileTile(context, u"Rita"_s);
        QVERIFY(tile->header());
        // The window is a temporary, so the tile is deleted when this statement ends and must not
        // be used below.
        shoot(present(context, tile).get(), u"typing-profile-tile-"_s, dark, language, large);
        // The state outlives the row, so the switch and the style are put back once the tile is
        // gone.
        state().typing().setTypingStylesEnabled(false);
        state().typing()._disposeTypingStyle();
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so its generated moc code has to be included
// after it.
PLIMOR_UI_TEST_MAIN(TypingStylesGalleryTest)
#include "tst_typing_styles_gallery.moc"
