// The Learn page against the double's wiki: the index it lists, the article
// reader and its links and pictures, the guide step, and the stored copies
// when the wiki is gone.
#include "core/json/json.h"
#include "core/models/learning_progress.h"
#include "data/public/learning_wiki.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "support/async_test.h"
#include "support/fake_service/fake_wiki_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "support/ui_test.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learn_page.h"

#include "core/build_constants.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The entries of extra are inserted after the three basic ones. This is how a guide gets its
// limits, such as canais with "play" or plataformas with "macos".
JsonMap wikiGuide(const QString &slug, JsonMap extra = JsonMap())
{
    JsonMap guide{{u"slug"_s, slug}, {u"titulo"_s, u"Guide "_s + slug}, {u"resumo"_s, u"About "_s + slug}};
    for (const JsonEntry &entry : extra)
        guide.insert(entry.key, entry.value);
    return guide;
}

// Builds progress that stands on the last step of a profile's tour, active and already invited.
// The tests use it as the point where reading a guide may count as a step.
LearningProgress atGuideStep(const QString &profile)
{
    LearningProgress progress = LearningProgress().choose(profile);
    LearningProgress::Changes changes;
    // The cursor is an index: a tour of five steps gives 4. The profile must have at least one
    // step, as an empty list would give -1.
    changes.cursor = int(progress.steps().size()) - 1;
    changes.active = true;
    changes.invited = true;
    return progress.copy(changes);
}

} // namespace

// Each test gets a fresh service, state and context from init, so cues, counters and replaced
// documents do not carry over. A test that needs other documents or answers sets them before the
// load that should see them.
class LearnPageTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built on the fixture's state, so it has to go before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    // The addresses the app asked to open outside, in order. Nothing is really opened, and links
    // counts them.
    QList<QUrl> _opened;
    // Counts the settings saves that reached the service, so guideStep can tell one save from
    // none.
    int _patches = 0;

    FakeService &service() { return *_fixture.service; }
    PlimorState &state() { return *_fixture.state; }

    void publish(const QString &language)
    {
        // The first two guides carry no limit and are the ones expected on the page. The other two
        // are limited to a channel and to a platform, and no article is published for either.
        const JsonList guides{wikiGuide(u"primeiros-passos"_s), wikiGuide(u"trilha-amigos"_s),
                              wikiGuide(u"so-no-celular"_s, JsonMap{{u"canais"_s, JsonList{u"play"_s}}}),
                              wikiGuide(u"so-no-mac"_s, JsonMap{{u"plataformas"_s, JsonList{u"macos"_s}}})};
        // The videos carry no limit of their own. They share a slug with a guide, and the one
        // whose guide is left out is expected to be left out too.
        const JsonList videos{JsonMap{{u"slug"_s, u"primeiros-passos"_s}, {u"titulo"_s, u"Watch the basics"_s}},
                              JsonMap{{u"slug"_s, u"so-no-celular"_s}, {u"titulo"_s, u"Phone only"_s}}};
        addFakeWikiDocument(service(), language, u"indice"_s, fakeWikiIndex(language, guides, videos));
        // One article serves several tests: it links to a guide that is not shown and to itself,
        // and its picture is on a host other than the wiki's.
        addFakeWikiDocument(
            service(), language, u"primeiros-passos"_s,
            fakeWikiArticle(
                u"primeiros-passos"_s, language, u"First steps "_s + language,
                u"See [the phone guide](/plimor/so-no-celular) and [this one](/plimor/primeiros-passos).\n\n"
                "![a cat](https://example.com/cat.png)"_s));
        // The body is a single short line, which articleTextIsSelectable relies on when it selects
        // to the end of the line and expects the whole text.
        addFakeWikiDocument(service(), language, u"trilha-amigos"_s,
                            fakeWikiArticle(u"trilha-amigos"_s, language, u"Friends track"_s, u"Hello"_s));
    }

    std::unique_ptr<LearnPage> openPage()
    {
        auto page = std::make_unique<LearnPage>(*_context);
        page->resize(900, 800);
        page->show();
        // QVERIFY returns without a value and cannot be used in a function that returns a page. A
        // timeout is therefore only logged, and the page is handed back for the test's own checks
        // to fail on.
        if (!spinUntil([&] { return page->index() && !page->loading(); }))
            qWarning("the index did not load");
        return page;
    }

    void openArticle(LearnPage &page, const QString &slug)
    {
        // The load is awaited and the pending events are then run, so that widgets built or
        // replaced by the answer are in place when a test looks them up.
        await(page.load(slug));
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        _opened.clear();
        _patches = 0;
        QVERIFY(_fixture.start());
        const QString userId = service().seedAccount().userId;
        _fixture.signIn(userId);
        // Stands in for the system's browser: it records the address and reports success.
        state().services().openUrl = answeringOpener([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        // Answers with the same body it was sent, so a save gets its own values back as the
        // server's settings.
        service().route("PATCH", u"/users/@me/settings"_s, [this](const FakeRequest &request) {
            ++_patches;
            return FakeReply::json(request.json());
        });
        // Starts from settings without a learning entry, so no profile is chosen until a test
        // merges one.
        state().settings()._mergeSettingsFromServer(JsonMap());
        // Both languages get the full set of documents. Tests that replace an article do so for
        // "en" only, so they count on the page reading the English wiki.
        publish(u"en"_s);
        publish(u"pt"_s);
        _context = stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // The context goes first because it was made from the state the fixture is about to stop.
        _context.reset();
        _fixture.stop();
    }

    // Guides for another channel or platform are left out, and so are their
    // videos.
    void indexListsWhatThisBuildShows()
    {
        auto page = openPage();
        QStringList slugs;
        for (const WikiGuide &guide : page->visibleGuides())
            slugs.append(guide.slug());
        // The order is checked as well as the choice: the guides appear as the index lists them.
        QCOMPARE(slugs, (QStringList{u"primeiros-passos"_s, u"trilha-amigos"_s}));
        QVERIFY(page->findChild<QWidget *>(u"learn-guide-primeiros-passos"_s));
        QVERIFY(!page->findChild<QWidget *>(u"learn-guide-so-no-celular"_s));
        QCOMPARE(page->findChildren<QWidget *>(u"learn-video"_s).size(), 1);
        // No profile: no progress panel.
        QVERIFY(!page->findChild<QWidget *>(u"learn-progress-line"_s));
    }

    // "back" before the article arrives: it is never shown.
    void backBeforeTheArticleArrives()
    {
        auto page = openPage();
        // Holds the article's answer partway through its body, so that the load is surely still
        // running when back() is called.
        setFakeWikiCue(service(), u"primeiros-passos"_s, FakeWikiCue::pauseInBody);
        // Not awaited here, as the answer is being held. The shared completion can be polled later
        // to see that the load has ended.
        Completion<void> loading = share(page->load(u"primeiros-passos"_s));
        // Waits until the service is really holding the answer. Going back earlier would test a
        // request that had not got that far.
        QVERIFY(spinUntil([&] { return service().stalledCount() == 1; }));
        page->back();
        service().releaseHeld();
        // The late answer must be fully dealt with before the checks below, or they would pass
        // simply because it had not arrived yet.
        QVERIFY(spinUntil([&] { return loading.isDone(); }));
        QVERIFY(!page->article());
        QVERIFY(page->index());
        QVERIFY(!page->loading());
    }

    // Another account signed in with an article open: back to the fresh
    // index. (A new interface language takes the same path: the page follows
    // the pair of language and user.)
    void anotherUserWithAnArticleOpen()
    {
        auto page = openPage();
        openArticle(*page, u"primeiros-passos"_s);
        QVERIFY(page->article());
        // The index was already fetched once by openPage, so a reload can only be seen as a count
        // above this one.
        const int before = fakeWikiRequests(service(), u"indice"_s);
        _fixture.signIn(u"777"_s);
        state().notifyListeners();
        // Both conditions are needed: loading() alone may still be false from before the reload
        // began, and the test would go on too early.
        QVERIFY(spinUntil([&] { return fakeWikiRequests(service(), u"indice"_s) > before && !page->loading(); }));
        QVERIFY(!page->article());
        QVERIFY(page->index());
        QVERIFY(page->articleSlug().isEmpty());
    }

    // "browser" is the number of addresses handed to the opener, and "shown" is the slug of the
    // article on the page afterwards. All rows start from the article primeiros-passos.
    void links_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("browser");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a guide not shown here") << u"/plimor/so-no-celular"_s << 0 << u"primeiros-passos"_s;
        // A link to the article already on show goes to the browser, since the page has nowhere
        // new to move to.
        QTest::newRow("the article on show") << u"/plimor/primeiros-passos"_s << 1 << u"primeiros-passos"_s;
        // The link may also be a bare slug, without the /plimor/ path.
        QTest::newRow("another shown guide") << u"trilha-amigos"_s << 0 << u"trilha-amigos"_s;
        // The path looks like a shown guide's, but the host is not the wiki's. It must neither
        // open that guide nor reach the browser.
        QTest::newRow("off the wiki") << u"https://example.com/plimor/trilha-amigos"_s << 0 << u"primeiros-passos"_s;
    }
    void links()
    {
        QFETCH(QString, link);
        QFETCH(int, browser);
        QFETCH(QString, shown);
        auto page = openPage();
        openArticle(*page, u"primeiros-passos"_s);
        page->openLink(link);
        // Only the row that leads to another guide loads anything. For the rest this holds at
        // once.
        QVERIFY(spinUntil([&] { return !page->loading(); }));
        QCoreApplication::processEvents();
        QCOMPARE(_opened.size(), browser);
        QCOMPARE(page->articleSlug(), shown);
        // Holds for all the rows: a guide that is not shown must not even be asked for.
        QCOMPARE(fakeWikiRequests(service(), u"so-no-celular"_s), 0);
    }

    // A picture off the wiki host shows only its alternative text, and a
    // link to a guide not shown here is plain text.
    void pictureOffTheWikiHost()
    {
        auto page = openPage();
        openArticle(*page, u"primeiros-passos"_s);
        QWidget *body = page->findChild<QWidget *>(u"learn-article-body"_s);
        QVERIFY(body);
        // The view's accessible name carries the text it shows, so the alternative text of the
        // undrawn picture must be found there.
        QVERIFY(body->accessibleName().contains(u"a cat"_s));
    }

    // A picture on the wiki's media is fetched and drawn; one the wiki does
    // not have says so in its place, and the alternative text names both.
    void picturesFromTheWiki()
    {
        // A plain red square, so that the drawn picture can be recognised by its colour in a grab
        // of the page.
        QImage square(40, 20, QImage::Format_ARGB32);
        square.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        square.save(&buffer, "PNG");
        service().routeRaw("GET", u"/midia/plimor/map.png"_s,
                           [png](const FakeRequest &) { return FakeReply::bytes(png, "image/png"); });
        service().routeRaw("GET", u"/midia/plimor/gone.png"_s,
                           [](const FakeRequest &) { return FakeReply::text(404, "missing"); });
        // Built from the same host constant as the app, so that these pictures count as the wiki's
        // own and are fetched.
        const QString media = u"https://"_s + build::wikiHost + u"/midia/plimor/"_s;
        // Replaces the article from init, and must come before the page loads it. The one argument
        // fills both places marked %1.
        addFakeWikiDocument(service(), u"en"_s, u"primeiros-passos"_s,
                            fakeWikiArticle(u"primeiros-passos"_s, u"en"_s, u"First steps"_s,
                                            u"![the map](%1map.png) and ![a lost one](%1gone.png)"_s.arg(media)));
        auto page = openPage();
        openArticle(*page, u"primeiros-passos"_s);
        // Looks the view up at each call, so no pointer is kept over a rebuild when the pictures
        // come in.
        const auto body = [&] { return page->findChild<QWidget *>(u"learn-article-body"_s); };
        QVERIFY(body());
        QVERIFY(body()->accessibleDescription().contains(u"the map"_s));
        QVERIFY(body()->accessibleDescription().contains(u"a lost one"_s));
        const QString unavailable = state().t(u"learnImageUnavailable"_s);
        // Polled, because the failure is known only after the picture's own request, which ends
        // later than the article's. The descriptions above are there without waiting for it.
        QVERIFY(spinUntil([&] { return body() && body()->accessibleName().contains(unavailable); }));
        QVERIFY(spinUntil([&] {
            const QImage shown = page->grab().toImage();
            // Looking at every second pixel is enough: a square of 40 by 20 pixels still covers
            // about 20 by 10 of the points looked at. The colour must match exactly, so a blended
            // edge does not count.
            for (int y = 0; y < shown.height(); y += 2)
                for (int x = 0; x < shown.width(); x += 2)
                    if (shown.pixelColor(x, y) == QColor(Qt::red))
                        return true;
            return false;
        }));
    }

    // The article's text is chosen and copied with the mouse and the keys.
    void articleTextIsSelectable()
    {
        auto page = openPage();
        openArticle(*page, u"trilha-amigos"_s);
        QWidget *body = page->findChild<QWidget *>(u"learn-article-body"_s);
        QVERIFY(body);
        // Cleared before a new way of selecting is tried, so that a comparison cannot pass on text
        // copied earlier.
        QGuiApplication::clipboard()->clear();
        // The click puts the caret at the start of the only line, and Shift+End then extends the
        // selection to its end.
        QTest::mouseClick(body, Qt::LeftButton, {}, QPoint(1, 4));
        QTest::keyClick(body, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Hello"_s);
        QGuiApplication::clipboard()->clear();
        // A plain click drops the selection made above, so Ctrl+A has to select the text by
        // itself.
        QTest::mouseClick(body, Qt::LeftButton, {}, QPoint(1, 4));
        QTest::keyClick(body, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Hello"_s);
        const QPoint start(1, 4);
        QTest::mousePress(body, Qt::LeftButton, {}, start);
        // A move changes no button, hence NoButton, but the left one is given as held, which is
        // what makes this a drag. It ends on the last pixel column inside the view.
        QMouseEvent drag(QEvent::MouseMove, QPointF(body->width() - 1, 4),
                         body->mapToGlobal(QPointF(body->width() - 1, 4)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(body, &drag);
        QTest::mouseRelease(body, Qt::LeftButton, {}, QPoint(body->width() - 1, 4));
        QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Hello"_s);
    }

    // A long guide is laid out away from the event loop: it appears laid
    // out at the page's width, its links answer, a narrower page lays it out
    // again, and a change of the tour keeps the built view.
    void longGuideLaidOutAway()
    {
        QString markdown;
        // Makes 200 sections, each with a heading and a paragraph holding a link. They are
        // numbered from 0, so the text begins with "Step 0".
        for (int section = 0; section < 200; ++section)
            markdown += u"## Step %1\n\nRead [the first steps](/plimor/primeiros-passos) before the next one, "
                        "since each builds on the one before it.\n\n"_s.arg(section);
        addFakeWikiDocument(service(), u"en"_s, u"trilha-amigos"_s,
                            fakeWikiArticle(u"trilha-amigos"_s, u"en"_s, u"Friends track"_s, markdown));
        auto page = openPage();
        openArticle(*page, u"trilha-amigos"_s);
        const auto body = [&] { return page->findChild<QWidget *>(u"learn-article-body"_s); };
        QVERIFY(body());
        QVERIFY(spinUntil([&] { return body()->accessibleName().startsWith(u"Step 0"_s); }));
        // The height shows that the whole guide has been laid out: 200 sections pass 4000 pixels
        // once they average more than 20 each.
        QVERIFY(spinUntil([&] { return body()->height() > 4000; }));
        // The height at the page's first width of 900. The same text on a narrower page wraps more
        // and must come out taller.
        const int wide = body()->height();
        QWidget *first = body();
        // The first section's link, on the second line of the view.
        QPoint link;
        // Feels for the link with the mouse, as its place depends on fonts and style. The point
        // (0, 0) counts as nothing found, because that is what QPoint::isNull means.
        for (int y = 0; y < 200 && link.isNull(); y += 2)
            for (int x = 0; x < 400 && link.isNull(); x += 4) {
                // No button is held, so the view sees a plain hover and answers with the pointing
                // hand only over a link.
                QMouseEvent move(QEvent::MouseMove, QPointF(x, y), first->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                                 Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(first, &move);
                if (first->cursor().shape() == Qt::PointingHandCursor)
                    link = QPoint(x, y);
            }
        QVERIFY(!link.isNull());
        QTest::mouseClick(first, Qt::LeftButton, {}, link);
        QVERIFY(spinUntil([&] { return page->articleSlug() == u"primeiros-passos"_s && !page->loading(); }));
        // The click moved the page to another article, so the long guide is opened again and its
        // view looked up anew. The old pointer is not used after this.
        openArticle(*page, u"trilha-amigos"_s);
        // The full height has to be back before the page is resized, so that the next wait
        // measures the new layout and not an unfinished one.
        QVERIFY(spinUntil([&] { return body() && body()->height() > 4000; }));
        page->resize(500, 800);
        QVERIFY(spinUntil([&] { return body()->height() > wide; }));
        QWidget *narrow = body();
        state().settings()._mergeSettingsFromServer(JsonMap{{u"learning"_s, atGuideStep(u"comunidade"_s).toJson()}});
        QCoreApplication::processEvents();
        // The same widget as before the settings changed, so the long guide was not built a second
        // time.
        QCOMPARE(body(), narrow);
    }

    // Each profile stands at the last step of its tour and then opens trilha-amigos. That article
    // completes the step for amigos, while for comunidade it is just another guide.
    void guideStep_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("done");
        QTest::newRow("the friends profile") << u"amigos"_s << true;
        QTest::newRow("another profile") << u"comunidade"_s << false;
    }
    void guideStep()
    {
        QFETCH(QString, profile);
        QFETCH(bool, done);
        // Merged before the page is made, so that the article opens with the tour already standing
        // at its guide step.
        state().settings()._mergeSettingsFromServer(JsonMap{{u"learning"_s, atGuideStep(profile).toJson()}});
        state().navigation().open(u"learn"_s);
        auto page = openPage();
        openArticle(*page, u"trilha-amigos"_s);
        QCOMPARE(page->guideFlag(), done);
        _fixture.clock->advance(Milliseconds(0));
        // The save runs on after the article is shown. It must end before the progress and the
        // number of requests are read.
        QVERIFY(spinUntil([&] { return !state().settings().learningSaving(); }));
        const LearningProgress progress = state().settings().learning();
        QCOMPARE(progress.isDone(progress.current()), done);
        // Exactly one save when the step becomes done, and none at all when the article does not
        // belong to the step.
        QCOMPARE(_patches, done ? 1 : 0);
    }

    // The tour moves on while the reader is further down the page: the page
    // changes where it stands, its guides kept and the reader's place too.
    void aProgressChangeKeepsTheReadersPlace()
    {
        const LearningProgress chosen = LearningProgress().choose(u"amigos"_s);
        state().settings()._mergeSettingsFromServer(JsonMap{{u"learning"_s, chosen.toJson()}});
        auto page = openPage();
        // Low enough for the content to overflow, so that there is something to scroll.
        page->resize(900, 260);
        auto *frame = page->findChild<PageFrame *>();
        QVERIFY(frame);
        QScrollBar *bar = frame->verticalScrollBar();
        // The guides are read on the side: the page is whole once they show.
        QVERIFY(spinUntil([&] { return page->findChild<QWidget *>(u"learn-guide-primeiros-passos"_s) != nullptr; }));
        QVERIFY(spinUntil([&] { return bar->maximum() > 200; }));
        // A person's wheel, down the page.
        QWidget *viewport = frame->viewport();
        const QPoint middle = viewport->rect().center();
        for (int turn = 0; turn < 3; ++turn) {
            // A vertical angle of -120 is one notch of an ordinary wheel, turned towards the user,
            // so three turns scroll down three notches.
            QWheelEvent wheel(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
        }
        const int scrolled = bar->value();
        // How far a notch scrolls depends on the system's settings, so only some movement is asked
        // for, and the value reached is what must be kept.
        QVERIFY(scrolled > 0);
        // QPointer becomes null when the widget is deleted, so the last check shows that this very
        // guide widget lived through the change.
        QPointer<QWidget> guide = page->findChild<QWidget *>(u"learn-guide-primeiros-passos"_s);
        QVERIFY(guide);

        LearningProgress::Changes changes;
        // The first step alone is marked done, so the progress line has to begin with "1/".
        changes.done = QSet<QString>{chosen.keyFor(chosen.steps().first())};
        // Saved as the tour saves a step it saw done.
        await(state().settings().saveLearning(chosen.copy(changes)));
        QVERIFY(spinUntil([&] {
            auto *line = page->findChild<TextView *>(u"learn-progress-line"_s);
            return line && line->text().startsWith(u"1/"_s);
        }));
        QCoreApplication::processEvents();
        // Comes before the bar is read again: the bar belongs to this frame, and its pointer is
        // good only while the frame is the same one.
        QCOMPARE(page->findChild<PageFrame *>(), frame);
        QCOMPARE(bar->value(), scrolled);
        QVERIFY(guide);
    }

    // The wiki gone: the stored guides with "learnOffline".
    void offlineWithTheStoredGuides()
    {
        // This first load, with the wiki still answering, is what stores the guides that the
        // second one falls back on.
        auto page = openPage();
        QVERIFY(!page->offline());
        setFakeWikiCueForAll(service(), FakeWikiCue::unavailable);
        // Without a slug this loads the index again, now with the wiki unavailable.
        await(page->load());
        QCoreApplication::processEvents();
        QVERIFY(page->offline());
        QVERIFY(page->findChild<QWidget *>(u"learn-offline"_s));
        QVERIFY(page->findChild<QWidget *>(u"learn-guide-primeiros-passos"_s));
        // Showing stored guides does not count as a failed load, so the error stays empty.
        QVERIFY(page->error().isEmpty());
    }

    // Nothing stored and nothing served: one message, the retry there.
    void failedLoad()
    {
        // Set before the page exists, so no load has succeeded that could have left a stored copy.
        setFakeWikiCueForAll(service(), FakeWikiCue::unavailable);
        // Made directly, since openPage would wait for an index that never comes. The page starts
        // loading by itself, without being shown.
        LearnPage page(*_context);
        QVERIFY(spinUntil([&] { return !page.loading(); }));
        QCoreApplication::processEvents();
        // The error holds the key of a text, not the translated message.
        QCOMPARE(page.error(), u"learnWikiUnavailable"_s);
        QVERIFY(page.findChild<QWidget *>(u"learn-error"_s));
        QVERIFY(page.findChild<QWidget *>(u"learn-retry"_s)->isEnabled());
    }
};

PLIMOR_UI_TEST_MAIN(LearnPageTest)
#include "tst_learn_page.moc"
