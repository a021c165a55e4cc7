// Pictures of the family page (a teen's face with its code, the guardian's
// face with the supervised teen's week and controls, a teen's overview with
// the guardian and the requests), the teen card alone in each of its states,
// and the safety page for an adult and a teen; both themes, three languages,
// two text sizes.
#include "state/plimor_state.h"
#include "support/demo_service/demo_social_pages.h"
#include "support/gallery.h"
#include "support/gallery_settle.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/safety/family_page.h"
#include "ui/safety/family_teen.h"
#include "ui/safety/safety_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class FamilySafetyGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;

    // The demo's guardian, or a teen linked to her with a request waiting.
    void start(bool teen)
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        seedDemoSocialPages(*_fixture.service, _account);
        FakeRecords &records = _fixture.service->records();
        if (!teen) {
            _fixture.signIn(_account.userId, JsonMap{{u"username"_s, u"ana"_s}, {u"email"_s, u"ana@example.com"_s}});
            return;
        }
        const QString teenId = u"1900"_s;
        records.families.insert(teenId,
                                JsonMap{{u"as_teen"_s, JsonMap{{u"status"_s, u"linked"_s},
                                                               {u"supervision_active"_s, true},
                                                               {u"guardian"_s, JsonMap{{u"id"_s, _account.userId},
                                                                                       {u"username"_s, u"ana"_s},
                                                                                       {u"display_name"_s, u"Ana"_s}}},
                                                               {u"guardian_email"_s, u"ana.guardian@example.com"_s}}}});
        records.familyRequests[teenId].append(JsonMap{{u"id"_s, u"req-friend-1"_s},
                                                      {u"kind"_s, u"friend_request"_s},
                                                      {u"status"_s, u"approved"_s},
                                                      {u"description"_s, u"Friend request to Bruno"_s}});
        _fixture.signIn(teenId, JsonMap{{u"username"_s, u"lia"_s},
                                        {u"display_name"_s, u"Lia"_s},
                                        {u"age_group"_s, u"teen"_s},
                                        {u"guardian_link"_s, u"linked"_s}});
    }

    void shoot(QWidget *window, const QString &name)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The family records come from the double.
        QVERIFY(galleryQuiet(window, _fixture.service.get()));
        QVERIFY(saveGalleryShot(window, name));
    }

private Q_SLOTS:
    void cleanup() { _fixture.stop(); }

    void family_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        for (const char *face :
             {"teen-code", "teen-overview", "guardian", "teen-card", "teen-card-narrow", "teen-card-loading",
              "teen-card-failed", "teen-card-quiet", "teen-card-limit", "safety-adult", "safety-teen"})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", face, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(face) << dark << QString::fromLatin1(language) << large;
    }
    void family()
    {
        QFETCH(QString, face);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const bool card = face.startsWith(u"teen-card");
        const bool teen = face.startsWith(u"teen-") && !card;
        start(teen || face == u"safety-teen");
        if (face == u"teen-code") {
            // A teen not linked yet, who asked for a code.
            JsonMap user = _fixture.state->session().user()->record().copy();
            user.insert(u"guardian_link"_s, u"none"_s);
            _fixture.state->session().setUser(User(user));
            _fixture.service->records().families.remove(u"1900"_s);
        }
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(900, 900), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        if (card) {
            // The guardian's card of one teen in each of its states: its
            // week and controls loaded (also narrow), on their way, refused,
            // a week with nothing in it and no controls set, and the daily
            // limit being typed.
            FakeService &service = *_fixture.service;
            if (face == u"teen-card-loading") {
                service.armFault("GET", u"/family/{id}/activity"_s, FakeFault::Stall);
                service.armFault("GET", u"/family/{id}/controls"_s, FakeFault::Stall);
            } else if (face == u"teen-card-failed") {
                service.armFault("GET", u"/family/{id}/activity"_s, FakeFault::Status500);
                service.armFault("GET", u"/family/{id}/controls"_s, FakeFault::Status500);
            } else if (face == u"teen-card-quiet") {
                service.records().familyActivity.remove(u"1900"_s);
                service.records().guardianControls.remove(u"1900"_s);
            }
            column->setContentsMargins(16, 16, 16, 16);
            auto *teenCard = new FamilyTeen(*context, User(service.records().users.value(u"1900"_s)));
            if (face == u"teen-card-narrow") {
                // As the family page holds it: in a scrolling column, which
                // gives the card the height its narrow rows need.
                window->resize(380, 1400);
                auto *scroll = new QScrollArea;
                scroll->setFrameShape(QFrame::NoFrame);
                scroll->setWidgetResizable(true);
                scroll->setWidget(teenCard);
                scroll->viewport()->setAutoFillBackground(false);
                scroll->setAutoFillBackground(false);
                column->addWidget(scroll, 1);
            } else {
                window->resize(720, 900);
                column->addWidget(teenCard, 1);
            }
            if (face == u"teen-card-limit") {
                window->show();
                QVERIFY(QTest::qWaitForWindowExposed(window.get()));
                QWidget *edit = nullptr;
                QTRY_VERIFY((edit = window->findChild<QWidget *>(u"family-daily-limit-edit"_s)));
                QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
            }
        } else if (face.startsWith(u"safety-")) {
            column->addWidget(new SafetyPage(*context), 1);
        } else {
            auto *page = new FamilyPage(*context);
            column->addWidget(page, 1);
            if (face == u"teen-code")
                await(page->requestLinkCode());
        }
        shoot(window.get(), u"family-"_s + face + u'-' + gallerySuffix(dark, language, large));
        // What is held answers before the card and the double go.
        if (_fixture.service->heldCount() > 0 || _fixture.service->stalledCount() > 0) {
            _fixture.service->releaseHeld();
            QVERIFY(galleryQuiet(window.get(), _fixture.service.get()));
        }
        window.reset();
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(FamilySafetyGalleryTest)
#include "tst_family_safety_gallery.moc"
