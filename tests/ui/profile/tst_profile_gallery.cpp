// Pictures of the profile page: the own and another's profile wide, in the
// dialog's width and narrow, the inline editor, and the desktop editor with
// its save bar and a colour in error; the upload's status line; the own
// profile on a narrow window per tab and its account sheet. Both
// themes, three languages, two text sizes. Markup in a bio shows as text.
#include "core/json/readers.h"
#include "state/session/session_state.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/profile/profile_editor_layout.h"
#include "ui/profile/profile_page.h"

#include <QAbstractButton>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class ProfileGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;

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
    void cleanup() { _fixture.stop(); }

    void page_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        for (const auto &[scene, width] :
             {std::pair("own", 1000), std::pair("other", 1000), std::pair("editing", 1000), std::pair("dialog", 480),
              std::pair("editor", 1000), std::pair("editor-colour-error", 1000), std::pair("own-narrow", 420),
              std::pair("phone-activity", 420), std::pair("phone-collection", 420), std::pair("phone-sheet", 420)})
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
        _fixture.signIn(_account.userId, dressed(_account.userId, u"Ana"_s));
        // The other person's mutual lists come from the double.
        JsonMap other = dressed(_account.friendId, u"Bruno"_s);
        _fixture.service->records().users[_account.friendId].insert(u"mutual_guilds"_s, JsonList{u"1"_s, u"2"_s});
        _fixture.service->records().users[_account.friendId].insert(u"mutual_friends"_s, JsonList{u"3"_s});
        PlimorState &state = *_fixture.state;
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(width, 760), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        const bool editor = scene.startsWith(u"editor");
        const bool overlay = scene == u"dialog";
        const QString tab = scene == u"phone-activity"     ? u"activity"_s
                            : scene == u"phone-collection" ? u"collection"_s
                                                           : u"profileMain"_s;
        auto *page = new ProfilePage(*context, scene == u"other" ? User(other) : *state.session().user(), overlay,
                                     editor, tab, [] {});
        column->addWidget(page);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (scene == u"editing")
            page->startEditing();
        if (editor) {
            ProfileForm form = page->form();
            form.name = u"Ana Lima"_s;
            if (scene == u"editor-colour-error")
                form.accentColour = u"#12"_s;
            page->setForm(form);
            if (scene == u"editor-colour-error")
                page->findChild<ProfileEditorLayout *>()->select(u"appearance"_s);
        }
        if (scene == u"phone-sheet") {
            auto *name = page->findChild<QAbstractButton *>(u"profile-account-sheet"_s);
            QVERIFY(name);
            name->click();
            QTRY_VERIFY(window->findChild<QWidget *>(u"account-sheet-switch-account"_s));
            QTest::qWait(600);
        }
        QTest::qWait(200);
        QVERIFY(saveGalleryShot(window.get(), u"profile-"_s + scene + u'-' + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(ProfileGalleryTest)
#include "tst_profile_gallery.moc"
