// Pictures of the profile page: the own and another's profile wide, in the
// dialog's width and narrow, the inline editor, and the desktop editor with
// its save bar and a colour in error, and its banner and identity sections
// wide and narrow; the upload's status line; the own profile on a narrow
// window per tab and its account sheet; the crop dialog and the selection
// grid; the decoration picker compact with its live card and regular, with a
// preview, an error, no owned item and no result. Both themes, three
// languages, two text sizes. Markup in a bio shows as text.
#include "core/json/readers.h"
#include "core/models/decor_spec.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_cosmetics_routes.h"
#include "support/fake_service/fake_faults.h"
#include "support/fake_service/fake_profile_routes.h"
#include "support/gallery.h"
#include "support/gallery_settle.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/profile/cosmetic_search.h"
#include "ui/profile/cosmetic_selection_grid.h"
#include "ui/profile/decoration_picker.h"
#include "ui/profile/profile_crop.h"
#include "ui/profile/profile_editor_layout.h"
#include "ui/profile/profile_page.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Puts the profile page, the decoration picker, the crop dialog and the selection grid into real
// windows and saves a picture for each row of a data table. The three test methods share one
// course: start the fixture, seed an account, sign it in with a record from dressed(), build a
// context for theme, language and text size, bring the scene into its state, wait through
// galleryQuiet() and call saveGalleryShot(). The scene string chooses the state and also goes into
// the picture's name. Widgets are deleted before the context, and the context before cleanup()
// stops the fixture.
constexpr char32_t lockGlyph = 59777;

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data, and cleanup() after
// each row. The fixture is therefore started inside every test method and not once for the class.
class ProfileGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Assigned in each test right after the fixture has started. Its userId and friendId are read
    // from there on, so nothing may use it before seedAccount() has returned.
    FakeSeededAccount _account;

    // Builds a record that fills the optional parts of a profile, so that a picture shows them all
    // at once. One connection has a url and the other has none, and the bio holds tags that have
    // to appear as typed characters. The username is the name in lower case, so Bruno gives bruno,
    // while bio, colour and connections are the same for whoever is dressed.
    JsonMap dressed(const QString &id, const QString &name)
    {
        return JsonMap{{u"id"_s, id},
                       {u"username"_s, name.toLower()},
                       {u"display_name"_s, name},
                       {u"bio"_s, u"Woodworking on weekends. <b>Not bold.</b>"_s},
                       {u"pronouns"_s, u"she/her"_s},
                       {u"accent_color"_s, u"#2B5CD6"_s},
                       {u"created_at"_s, u"2023-04-12T10:00:00Z"_s},
                       {u"connections"_s, JsonList{JsonMap{{u"provider"_s, u"github"_s},
                                                           {u"account_name"_s, u"ana-makes"_s},
                                                           {u"url"_s, u"https://github.com/ana-makes"_s},
                                                           {u"visible"_s, true}},
                                                   JsonMap{{u"provider"_s, u"mastodon"_s},
                                                           {u"account_name"_s, u"@ana@example.social"_s},
                                                           {u"visible"_s, true}}}}};
    }

private Q_SLOTS:
    // Also runs after a row that failed. A failing QVERIFY returns from the test at once, and the
    // locals then go in reverse order of declaration, window before context, which is still ahead
    // of this stop().
    void cleanup() { _fixture.stop(); }

    void page_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // 14 scenes in 2 themes, 3 languages and 2 text sizes make 168 rows. page() reads the
        // scene by its spelling: the prefix editor opens the desktop editor, and on such a scene
        // the suffix -narrow adds the left margin. own-narrow has the suffix without the prefix,
        // so its margin stays zero.
        for (const auto &[scene, width] :
             {std::pair("own", 1000), std::pair("other", 1000), std::pair("editing", 1000), std::pair("dialog", 480),
              std::pair("editor", 1000), std::pair("editor-colour-error", 1000), std::pair("editor-banner", 1000),
              std::pair("editor-identity", 1000), std::pair("editor-banner-narrow", 920),
              std::pair("editor-identity-narrow", 920), std::pair("own-narrow", 420), std::pair("phone-activity", 420),
              std::pair("phone-collection", 420), std::pair("phone-sheet", 420)})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", scene, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(scene) << width << dark << QString::fromLatin1(language) << large;
    }
    void page()
    {
        QFETCH(QString, scene);
        QFETCH(int, width);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        // The sign-in has to come before the page is built, because the page's constructor call
        // below dereferences session().user().
        _fixture.signIn(_account.userId, dressed(_account.userId, u"Ana"_s));
        // The other person's mutual lists come from the double: both
        // servers, and no friend in common.
        JsonMap other = dressed(_account.friendId, u"Bruno"_s);
        PlimorState &state = *_fixture.state;
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(width, 760), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // The inline scene is called editing, which does not begin with editor, so it stays out of
        // this flag and goes through startEditing() instead. For the narrow editor scenes the
        // window is 920 wide and the left margin 240, which leaves the page 680.
        const bool editor = scene.startsWith(u"editor");
        // The narrow editor: a window just wide enough for it, with the
        // settings' index beside it, so that the editor stacks.
        if (editor && scene.endsWith(u"-narrow"))
            column->setContentsMargins(240, 0, 0, 0);
        const bool overlay = scene == u"dialog";
        // Only the two scenes named here open on another tab. The rest, wide or narrow, start on
        // profileMain.
        const QString tab = scene == u"phone-activity"     ? u"activity"_s
                            : scene == u"phone-collection" ? u"collection"_s
                                                           : u"profileMain"_s;
        // Shows the signed-in user except in the scene called other. The page is created without a
        // parent, and addWidget() then makes it a child of the window, so window.reset() deletes
        // it.
        auto *page = new ProfilePage(*context, scene == u"other" ? User(other) : *state.session().user(), overlay,
                                     editor, tab, [] {});
        column->addWidget(page);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (scene == u"editing")
            page->startEditing();
        // The new name makes the form differ from the stored user, which gives the save bar
        // something to save. form is a copy, so the edits reach the page only through setForm().
        // The colour #12 is too short to be accepted and brings up the field's error.
        if (editor) {
            ProfileForm form = page->form();
            form.name = u"Ana Lima"_s;
            if (scene == u"editor-colour-error")
                form.accentColour = u"#12"_s;
            page->setForm(form);
            auto *sections = page->findChild<ProfileEditorLayout *>();
            QVERIFY(sections);
            // Prefixes let a narrow scene share the branch of its wide one: editor-banner-narrow
            // selects banner as editor-banner does. The plain editor scene matches no branch and
            // keeps the section the layout chose itself.
            if (scene == u"editor-colour-error")
                sections->select(u"color"_s);
            else if (scene.startsWith(u"editor-banner"))
                sections->select(u"banner"_s);
            else if (scene.startsWith(u"editor-identity"))
                sections->select(u"identity"_s);
        }
        // The sheet is looked for from the window down, since it need not be a child of the page,
        // and the lookup is repeated because it may appear only after the click has returned.
        if (scene == u"phone-sheet") {
            auto *name = page->findChild<QAbstractButton *>(u"profile-account-sheet"_s);
            QVERIFY(name);
            name->click();
            QTRY_VERIFY(window->findChild<QWidget *>(u"account-sheet-switch-account"_s));
        }
        // This wait stands between the last change to the scene and the shot. It is given the
        // service as well as the window, because the page may still have requests under way when
        // the scene has been set up.
        QVERIFY(galleryQuiet(window.get(), _fixture.service.get()));
        QVERIFY(saveGalleryShot(window.get(), u"profile-"_s + scene + u'-' + gallerySuffix(dark, language, large)));
        // The order matters: the page was built with a reference to the context, and the context
        // with a pointer to the fixture's state. The window therefore goes first, then the
        // context, and cleanup() stops the fixture last.
        window.reset();
        context.reset();
    }

    void picker_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // 6 scenes in 2 themes, 3 languages and 2 text sizes make 72 rows. Only picker-regular
        // gets the wider window, matching the options picker() sets for it.
        for (const auto &[scene, width] :
             {std::pair("picker-compact", 520), std::pair("picker-regular", 720), std::pair("picker-preview", 520),
              std::pair("picker-error", 520), std::pair("picker-none-owned", 520), std::pair("picker-no-results", 520)})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", scene, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(scene) << width << dark << QString::fromLatin1(language) << large;
    }
    // Everything the picker will ask for is prepared on the service first: the worn frame in the
    // user's record, the catalogue, the entitlements and, for one scene, the fault. Only then is
    // the picker created, so that its first requests already meet that data.
    void picker()
    {
        QFETCH(QString, scene);
        QFETCH(int, width);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(_fixture.start());
        FakeService &service = *_fixture.service;
        _account = service.seedAccount();
        JsonMap record = dressed(_account.userId, u"Ana"_s);
        record.insert(u"decorations"_s, JsonMap{{u"frame"_s, u"frame_anim_aurora"_s}});
        _fixture.signIn(_account.userId, record);
        // Every built-in, with a long Japanese name among them.
        JsonList decorations;
        // A spec that is neither a frame nor an effect goes out as a theme. A further DecorKind
        // would be sent as a theme as well until it gets a branch here.
        for (const DecorSpec &spec : plimorDecor())
            decorations.append(JsonMap{{u"id"_s, spec.id},
                                       {u"kind"_s, spec.kind == DecorKind::frame    ? u"frame"_s
                                                   : spec.kind == DecorKind::effect ? u"effect"_s
                                                                                    : u"theme"_s}});
        // Only Japanese has a translated name. The English and Portuguese rows have just the plain
        // name to go by, which is long too and carries tags that have to show as text.
        decorations.append(JsonMap{{u"id"_s, u"frame_long_name"_s},
                                   {u"kind"_s, u"frame"_s},
                                   {u"name"_s, u"The frame with a rather long name <b>not bold</b>"_s},
                                   {u"names"_s, JsonMap{{u"ja"_s, u"とても長い名前のついた特別なフレームです"_s}}}});
        setFakeStoreCatalog(service, JsonMap{{u"decorations"_s, decorations}});
        // None owned refers to the slot on show. The account still owns frame_gold, but the scene
        // switches to the effect slot further down, and no effect is among its ids.
        const QStringList owned = scene == u"picker-none-owned" ? QStringList{u"frame_gold"_s}
                                                                : QStringList{u"frame_anim_aurora"_s, u"frame_gold"_s,
                                                                              u"theme_ocean"_s, u"effect_hearts"_s};
        JsonList ids;
        for (const QString &id : owned)
            ids.append(id);
        setFakeEntitlements(service, _account.userId, JsonMap{{u"decorations"_s, ids}});
        // Only the catalogue request is refused. The entitlements set above are still there to be
        // answered.
        if (scene == u"picker-error")
            service.armFault("GET", u"/store/catalog"_s, FakeFault::Status503);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        // The window is tall enough for a long list of tiles, and the stretch below the picker
        // takes the height that is left, so the picker stays at the top instead of being pulled
        // apart.
        std::unique_ptr<QWidget> window(galleryWindow(QSize(width, 1900), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 16, 16, 16);
        DecorationPicker::Options options;
        options.compact = scene != u"picker-regular";
        options.livePreview = scene != u"picker-regular";
        auto *picker = new DecorationPicker(*context, options);
        column->addWidget(picker);
        column->addStretch();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Either outcome ends the wait, because the catalogue is refused in picker-error. The
        // choices below act on tiles and slots, so they must not run before the picker has its
        // answer.
        QVERIFY(spinUntil([&] { return picker->loaded() || picker->error(); }));
        // picker-compact and picker-error need no further step. The preview scene picks
        // frame_anim_storm, which is not among the owned ids, so it shows an item being tried on.
        // For no results the query is set on the search field and on the picker, so that the words
        // are visible and the list is filtered.
        if (scene == u"picker-regular")
            picker->chooseSlot(u"theme"_s);
        else if (scene == u"picker-preview")
            picker->chooseTile(u"frame_anim_storm"_s);
        else if (scene == u"picker-none-owned")
            picker->chooseSlot(u"effect"_s);
        else if (scene == u"picker-no-results")
            picker->findChild<CosmeticSearch *>()->setQuery(u"zebra"_s), picker->setQuery(u"zebra"_s);
        QVERIFY(galleryQuiet(window.get(), _fixture.service.get()));
        QVERIFY(saveGalleryShot(window.get(), u"profile-"_s + scene + u'-' + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
    }

    // The crop dialog over a picked picture, for the avatar and the banner,
    // and the tiles of the selection grid wide and narrow.
    void cropAndGrid_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // 4 scenes in 2 themes, 3 languages and 2 text sizes make 48 rows. Names that begin with
        // crop take the dialog's branch in cropAndGrid(), the others the grid's.
        for (const auto &[scene, width] : {std::pair("crop-avatar", 1000), std::pair("crop-banner", 1000),
                                           std::pair("grid", 640), std::pair("grid-narrow", 360)})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", scene, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(scene) << width << dark << QString::fromLatin1(language) << large;
    }
    void cropAndGrid()
    {
        QFETCH(QString, scene);
        QFETCH(int, width);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId, dressed(_account.userId, u"Ana"_s));
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(width, 760), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 16, 16, 16);
        // Keeps the dialog's task alive while the picture is taken. It stays empty for the grid
        // scenes, and the block after the shot uses that to tell whether there is a dialog to
        // cancel.
        std::optional<QCoro::Task<std::optional<ProfileMedia>>> cropping;
        if (scene.startsWith(u"crop")) {
            // A picture with something to frame: a gradient and a disc.
            QImage picture(scene == u"crop-banner" ? 960 : 480, 480, QImage::Format_RGB32);
            QPainter painter(&picture);
            QLinearGradient gradient(0, 0, picture.width(), picture.height());
            gradient.setColorAt(0, QColor(u"#2B5CD6"_s));
            gradient.setColorAt(1, QColor(u"#E8C766"_s));
            painter.fillRect(picture.rect(), gradient);
            painter.setBrush(QColor(u"#CB8BEE"_s));
            painter.setPen(Qt::NoPen);
            // The disc is 280 across and centred, at 480, 240 in the banner's picture and at 240,
            // 240 in the avatar's. That leaves 100 pixels above and below it, so the crop frame
            // can be judged against it.
            painter.drawEllipse(QPoint(picture.width() / 2, 240), 140, 140);
            painter.end();
            QByteArray bytes;
            // cropProfileMedia() takes the bytes of an encoded picture, as a picked file would
            // give them, so the image is written as PNG into memory.
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // The task is stored and not awaited here. It ends only once the dialog is answered,
            // so waiting for it at this point would never get as far as the shot or the cancel
            // button.
            cropping = cropProfileMedia(window.get(), context.get(), bytes, scene == u"crop-banner", true);
            QTRY_VERIFY(window->findChild<ProfileCrop *>());
        } else {
            // The preview functions and the lock function capture the context pointer by reference
            // and the style by value. The grid that holds them must therefore be gone before
            // context.reset().
            QList<CosmeticChoice> choices;
            const QStringList styles{u"standard"_s, u"strong"_s, u"italic"_s};
            for (const QString &style : styles)
                choices.append(CosmeticChoice{
                    style, context->t(u"profileNameStyle_"_s + style), QString(), [&context, style]() -> QWidget * {
                        // The weight comes from the text style, 800 for strong and 400 for the
                        // other two. Italic is then set on a copy of the label's font, which has
                        // to be put back to take effect.
                        QLabel *sample =
                            plainLabel(*context, u"Ana Lima"_s,
                                       context->theme().text.bodyLarge.withWeight(style == u"strong" ? 800 : 400),
                                       context->colors().onSurface);
                        QFont font = sample->font();
                        font.setItalic(style == u"italic");
                        sample->setFont(font);
                        return sample;
                    }});
            // A locked tile with the plan's caption beside the free ones.
            choices.append(CosmeticChoice{u"locked"_s, context->t(u"profileNameStyle_italic"_s),
                                          context->t(u"orvaneShort"_s), choices.at(2).preview, true});
            // The press function does nothing, since only the look counts here. The margins of 16
            // on both sides leave the grid 608 of 640 and 328 of 360, so the same four tiles are
            // laid out in two widths.
            auto *grid = new CosmeticSelectionGrid(
                *context, choices, u"strong"_s, [](const QString &) {}, true, 94,
                [&context]() -> QWidget * {
                    return new GlyphView(PGlyph::fill(lockGlyph), 16, context->colors().onSurfaceVariant);
                });
            column->addWidget(grid);
            column->addStretch();
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }
        QVERIFY(galleryQuiet(window.get(), _fixture.service.get()));
        QVERIFY(saveGalleryShot(window.get(), u"profile-"_s + scene + u'-' + gallerySuffix(dark, language, large)));
        // Cancelling lets the waiting task end without a result. It is awaited before the window
        // and the context go, because the task was given both and must not outlive them.
        if (cropping) {
            auto *cancel = window->findChild<QAbstractButton *>(u"profile-crop-cancel"_s);
            QVERIFY(cancel);
            cancel->click();
            QVERIFY(!await(std::move(*cropping)));
        }
        window.reset();
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(ProfileGalleryTest)
#include "tst_profile_gallery.moc"
