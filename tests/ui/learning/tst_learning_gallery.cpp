// Pictures of the missions (desktop, narrow, phone), the Learn page (without
// and with a profile, an article, the reader with a picture loaded from the
// wiki and one it does not have, offline, failed), the invitation (and its
// failure) and the banner with the step card (open, done, failed): both
// themes, three languages, two text sizes, each checked for cut text,
// unnamed controls, children outside their parents and contrast.
#include "core/build_constants.h"
#include "core/json/json.h"
#include "core/models/learning_progress.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_wiki_routes.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "support/ui_test.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/learning/learn_page.h"
#include "ui/learning/learning_controls.h"
#include "ui/learning/learning_invitation.h"
#include "ui/learning/learning_observed.h"
#include "ui/learning/missions_page.h"

#include <QBuffer>
#include <QImage>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Builds a tour for the profile "amigos" standing on the named step, as a value only: nothing is
// saved or shown until tour() hands it to the state. An id that is not in the profile's list
// leaves changes.cursor untouched.
LearningProgress galleryTour(const QString &step, bool done)
{
    LearningProgress progress = LearningProgress().choose(u"amigos"_s);
    LearningProgress::Changes changes;
    changes.active = true;
    changes.invited = true;
    const QList<LearningStep> steps = progress.steps();
    // The cursor is a position in this profile's own list and not an id, so the step has to be
    // looked up after choose() has set the profile.
    for (int index = 0; index < steps.size(); ++index)
        if (steps[index].id == step)
            changes.cursor = index;
    progress = progress.copy(changes);
    // Observing the current step's own page and section marks it done whatever step was asked for,
    // so no caller has to know where a step lives.
    if (done)
        progress = progress.observe(false, progress.current().page, progress.current().section);
    return progress;
}

} // namespace

// Each slot calls begin(), builds its windows on _context, passes each to shoot() and calls end().
// The windows must be gone before end(), because their pages were given a reference to _context.
class LearningGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Made at the end of begin() over the fixture's state, and dropped in end() before the fixture
    // stops, so it does not outlive that state.
    std::unique_ptr<PlimorContext> _context;
    // Read by the PATCH route at each request, so a slot can turn refusal on for one save and off
    // again without registering the route anew.
    bool _refuse = false;

    PlimorState &state() { return *_fixture.state; }

    // Returns false instead of checking with QVERIFY, which would only leave the function it
    // stands in. The slots wrap the call in QVERIFY, so a failed start ends the slot itself.
    bool begin(bool dark, const QString &language, bool large)
    {
        if (!_fixture.start())
            return false;
        // The seeded id ties the steps together: the same user is signed in and has its guilds
        // loaded, so the account must exist in the service first.
        const FakeSeededAccount account = _fixture.service->seedAccount();
        _fixture.signIn(account.userId, JsonMap{{u"display_name"_s, u"Ana"_s},
                                                {u"bio"_s, u"Hi"_s},
                                                {u"avatar_url"_s, u"https://cdn.example/a.png"_s},
                                                {u"created_at"_s, u"2026-12-20T10:00:00Z"_s}});
        _fixture.loadGuildsOf(account.userId);
        // A save that is not refused gets its own body back as the server's answer, so the state
        // ends up with what it sent.
        _fixture.service->route("PATCH", u"/users/@me/settings"_s, [this](const FakeRequest &request) {
            if (_refuse)
                return FakeReply::error(500, u"internal"_s, u"Refused"_s);
            return FakeReply::json(request.json());
        });
        // Merges a server answer without a "learning" entry. The first picture in learn() relies
        // on it, as it shows the page before a profile is chosen.
        state().settings()._mergeSettingsFromServer(JsonMap());
        const QString code = language;
        // The second guide has no "resumo", so the index holds one entry with a summary and one
        // without.
        const JsonList guides{JsonMap{{u"slug"_s, u"primeiros-passos"_s},
                                      {u"titulo"_s, u"Primeiros passos"_s},
                                      {u"resumo"_s, u"Servidores, canais e amigos"_s}},
                              JsonMap{{u"slug"_s, u"trilha-amigos"_s}, {u"titulo"_s, u"Trilha amigos"_s}}};
        const JsonList videos{JsonMap{{u"slug"_s, u"primeiros-passos"_s}, {u"titulo"_s, u"Tour em vídeo"_s}}};
        // The documents are filed under the row's language, since that is where the page looks for
        // them. Their texts are the same in every row; only the interface around them changes
        // language.
        addFakeWikiDocument(*_fixture.service, code, u"indice"_s, fakeWikiIndex(code, guides, videos));
        // The picture in this article points at example.com, for which begin() sets up no route.
        // The pictures that are waited for are in the other article.
        addFakeWikiDocument(*_fixture.service, code, u"primeiros-passos"_s,
                            fakeWikiArticle(u"primeiros-passos"_s, code, u"Primeiros passos"_s,
                                            u"# Bem-vindo\n\nEntre em um **servidor** e diga oi.\n\n- Explore\n- "
                                            "Converse\n\n![um gato](https://example.com/gato.png)"_s));
        // The reader: headings, a list, a quote, code, a link, a picture the
        // wiki serves and one it does not have.
        QImage map(320, 160, QImage::Format_ARGB32);
        // PNG keeps colours exactly, which lets learn() look for the band's yellow in the drawn
        // article and so tell that this picture really arrived.
        map.fill(QColor(0x2a, 0x7a, 0x8c));
        // A full-width band of rows 60 to 99, 40 pixels high: large enough to be found by a search
        // that looks at every third pixel only.
        for (int y = 60; y < 100; ++y)
            for (int x = 0; x < 320; ++x)
                map.setPixelColor(x, y, QColor(0xf2, 0xd0, 0x3b));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        map.save(&buffer, "PNG");
        // The lambda holds its own copy of the bytes, because the route is still called long after
        // begin() has returned and its local array is gone.
        _fixture.service->routeRaw("GET", u"/midia/plimor/mapa.png"_s,
                                   [png](const FakeRequest &) { return FakeReply::bytes(png, "image/png"); });
        // The address that fails for good: the reader has to put its "unavailable" text here, and
        // learn() waits for that text.
        _fixture.service->routeRaw("GET", u"/midia/plimor/sumiu.png"_s,
                                   [](const FakeRequest &) { return FakeReply::text(404, "missing"); });
        const QString media = u"https://"_s + build::wikiHost + u"/midia/plimor/"_s;
        // The adjacent literals are joined before arg() runs, and arg() replaces every occurrence
        // of the lowest marker, so one call fills both "%1" marks with the wiki's media address.
        addFakeWikiDocument(
            *_fixture.service, code, u"trilha-amigos"_s,
            fakeWikiArticle(
                u"trilha-amigos"_s, code, u"Trilha amigos"_s,
                u"## Seus amigos\n\nAbra **Amigos** e veja quem está online. Leia também "
                "[os primeiros passos](/plimor/primeiros-passos).\n\n![o mapa dos amigos](%1mapa.png)"
                "\n\n> Dica: fixe as conversas de que mais gosta.\n\n- Chame alguém\n- Use `@nome`"
                "\n\n![uma foto que sumiu](%1sumiu.png)\n\n## Depois\n\nVolte quando quiser."_s.arg(media)));
        // Comes last, so pages built on the context find the account signed in and the routes in
        // place.
        _context = galleryContext(dark, language, large, _fixture.state.get());
        return bool(_context);
    }
    void end()
    {
        _context.reset();
        _fixture.stop();
    }

    // Returns false both when the window never gets exposed and when saveFaultlessShot() rejects
    // the picture, so the QVERIFY around each call covers either case.
    bool shoot(QWidget *window, const QString &name)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        // A part of the page built anew lays itself out over a few turns,
        // and the part it replaced goes at the next deferred delete: the
        // picture waits for both, however slow the machine.
        for (int pass = 0; pass < 4; ++pass) {
            // Deferred deletes are sent by type because processEvents() alone does not deliver
            // them here; a replaced part would otherwise still be a child of the window and appear
            // in the picture or the checks.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Pending layouts run before the general turn, so that what is painted there has its
            // final place. A layout can ask for another one, hence the repeated passes.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        // Keeps the event loop turning a little longer for work that hangs on short timers and not
        // on posted events.
        QTest::qWait(30);
        return saveFaultlessShot(window, name);
    }

    // Puts a progress in place as if the server had sent it. No save runs, so _refuse has no
    // effect here.
    void tour(const LearningProgress &progress)
    {
        state().settings()._mergeSettingsFromServer(JsonMap{{u"learning"_s, progress.toJson()}});
        // Tells widgets that are already on screen; learn() changes the profile this way while its
        // page is open.
        state().notifyListeners();
    }

private Q_SLOTS:
    void missions_data() { addGalleryRows(); }
    void missions()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(begin(dark, language, large));
        const QString suffix = gallerySuffix(dark, language, large);
        for (const auto &[name, size] :
             {std::pair{u"desktop"_s, QSize(1100, 900)}, std::pair{u"narrow"_s, QSize(700, 900)}}) {
            // The window goes at the end of each turn and takes its page along, because the layout
            // makes the page a child of the window.
            std::unique_ptr<QWidget> window(galleryWindow(size, _context->surfaces().surface));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new MissionsPage(*_context));
            QVERIFY(shoot(window.get(), u"missions-"_s + name + u"-"_s + suffix));
        }
        // The theme is replaced on the shared context, so this must follow the desktop and narrow
        // pictures; a window still open would change with it.
        _context->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        std::unique_ptr<QWidget> phone(galleryWindow(QSize(390, 900), _context->surfaces().surface));
        auto *column = new QVBoxLayout(phone.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new MissionsPage(*_context));
        QVERIFY(shoot(phone.get(), u"missions-phone-"_s + suffix));
        // Dropped by hand because end() destroys the context, while the pointer itself would only
        // let go at the end of the slot.
        phone.reset();
        end();
    }

    void learn_data() { addGalleryRows(); }
    // One page is led through its states, and the order matters: the offline picture needs an
    // index loaded earlier, and the failed one needs both the wiki and the stored copy gone.
    void learn()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(begin(dark, language, large));
        const QString suffix = gallerySuffix(dark, language, large);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(1000, 1400), _context->surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new LearnPage(*_context);
        column->addWidget(page);
        // The page starts loading by itself once built. Both conditions are needed, since a load
        // that ended without an index would also stop loading.
        QVERIFY(spinUntil([&] { return page->index() && !page->loading(); }));
        QVERIFY(shoot(window.get(), u"learn-no-profile-"_s + suffix));
        tour(galleryTour(u"appearance"_s, false));
        QVERIFY(shoot(window.get(), u"learn-profile-"_s + suffix));
        await(page->load(u"primeiros-passos"_s));
        QVERIFY(shoot(window.get(), u"learn-article-"_s + suffix));
        page->back();
        await(page->load(u"trilha-amigos"_s));
        const QString unavailable = _context->t(u"learnImageUnavailable"_s);
        // Looked up at every call, because the page may build a new body while the test waits and
        // a kept pointer could dangle.
        const auto body = [&] { return page->findChild<QWidget *>(u"learn-article-body"_s); };
        // The load ends before the pictures do. The missing one is settled when the translated
        // "unavailable" text turns up in the body's accessible name.
        QVERIFY(spinUntil([&] { return body() && body()->accessibleName().contains(unavailable); }));
        // Searches the drawn body for the band's exact colour. At natural size, sampling every
        // third row meets the 40-row band at least 13 times; until the picture is drawn the answer
        // is false and the wait goes on.
        QVERIFY(spinUntil([&] {
            const QImage shown = body()->grab().toImage();
            for (int y = 0; y < shown.height(); y += 3)
                for (int x = 0; x < shown.width(); x += 3)
                    if (shown.pixelColor(x, y) == QColor(0xf2, 0xd0, 0x3b))
                        return true;
            return false;
        }));
        QVERIFY(shoot(window.get(), u"learn-reader-pictures-"_s + suffix));
        page->back();
        // Only now does the wiki stop answering, after the index was fetched once, so this load
        // ends in the offline state and not in the failure shown below.
        setFakeWikiCueForAll(*_fixture.service, FakeWikiCue::unavailable);
        await(page->load());
        QVERIFY(page->offline());
        QVERIFY(shoot(window.get(), u"learn-offline-"_s + suffix));
        window.reset();
        // Nothing stored and no wiki: the one failure message.
        std::unique_ptr<QWidget> failed(galleryWindow(QSize(1000, 900), _context->surfaces().surface));
        auto *failedColumn = new QVBoxLayout(failed.get());
        failedColumn->setContentsMargins(0, 0, 0, 0);
        // Removes the store after the first window is gone and before the next page is built. The
        // wiki still gives no answer from the cue above, so this page has nothing to fall back on.
        state().services().preferences.reset();
        auto *bare = new LearnPage(*_context);
        failedColumn->addWidget(bare);
        QVERIFY(spinUntil([&] { return !bare->loading(); }));
        QVERIFY(shoot(failed.get(), u"learn-failed-"_s + suffix));
        failed.reset();
        end();
    }

    void tourCards_data() { addGalleryRows(); }
    void tourCards()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(begin(dark, language, large));
        const QString suffix = gallerySuffix(dark, language, large);
        state().navigation().open(u"home"_s);
        {
            std::unique_ptr<QWidget> window(galleryWindow(QSize(420, 360), _context->surfaces().surface));
            auto *column = new QVBoxLayout(window.get());
            column->addWidget(new LearningInvitation(*_context));
            column->addStretch();
            QVERIFY(shoot(window.get(), u"invitation-"_s + suffix));
            // Set after the first picture, so the same card is seen first as offered and then as
            // refused.
            _refuse = true;
            auto *invitation = window->findChild<LearningInvitation *>();
            invitation->dismiss(true, true);
            // The refusal comes back from the service later, so the failure is waited for and not
            // read at once.
            QVERIFY(spinUntil([&] { return invitation->failed(); }));
            QVERIFY(shoot(window.get(), u"invitation-failed-"_s + suffix));
            _refuse = false;
        }
        state().navigation().open(u"help"_s);
        // "done" decides what progress the card starts from, "failing" whether a refused save
        // follows. The failed row therefore shows an open step with the failure on it.
        for (const auto &[name, done, failing] :
             {std::tuple{u"open"_s, false, false}, std::tuple{u"done"_s, true, false},
              std::tuple{u"failed"_s, false, true}}) {
            tour(galleryTour(u"notifications"_s, done));
            std::unique_ptr<QWidget> window(galleryWindow(QSize(900, 700), _context->surfaces().surface));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            auto *pageBody = new QWidget;
            column->addWidget(new LearningObserved(*_context, u"help"_s, QString(), pageBody));
            if (failing) {
                _refuse = true;
                // The lambda takes its values as parameters because a coroutine copies those into
                // its own frame, while captures would stay in the temporary lambda object. The
                // catch keeps the expected refusal from ending the test.
                await([](PlimorState *app, LearningProgress progress) -> QCoro::Task<> {
                    try {
                        co_await app->settings().saveLearning(progress);
                    } catch (...) {}
                }(_fixture.state.get(), galleryTour(u"notifications"_s, false).skip()));
                _refuse = false;
            }
            QVERIFY(shoot(window.get(), u"banner-step-"_s + name + u"-"_s + suffix));
            // The step's buttons are in view over the page, no scroll away.
            auto *area = window->findChild<QScrollArea *>(u"learning-banner-area"_s);
            QVERIFY(area && area->isVisible());
            for (const QString &button : {u"learning-next"_s, u"learning-skip"_s}) {
                auto *control = window->findChild<QWidget *>(button);
                QVERIFY2(control && control->isVisible(), qPrintable(button));
                // The button's place is measured in the viewport's coordinates, where scrolled
                // content would lie outside the rectangle. In a viewport 200 high, a 32-high
                // button at y 180 would end at 211, past the last row 199, and fail.
                const QRect shown(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
                QVERIFY2(area->viewport()->rect().contains(shown), qPrintable(button));
            }
        }
        end();
    }
};

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp and
// not in a header.
PLIMOR_UI_TEST_MAIN(LearningGalleryTest)
#include "tst_learning_gallery.moc"
