// The profile card in each of its places (popover, full dialog, side panel,
// preview), in both brightnesses, three languages and two text sizes; saves
// each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/people/profile_card_parts.h"
#include "ui/people/user_profile_card.h"

#include <QDir>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollArea>

using namespace plimor;
using namespace Qt::StringLiterals;

// Seeds one signed-in user and one richly filled person, then draws that person's card once per
// mode for each gallery row and saves the picture. The seeding runs once in initTestCase, and the
// rows share the resulting state; each builds only its own context for brightness, language and
// text size. Within a row every mode gets a new window, is shown, waits for the card to load
// unless it is a preview, is fitted to its height and then saved.
class ProfileCardGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

    // Everything the card can show, with no banner picture: the band takes
    // the accent.
    static JsonMap richPerson()
    {
        JsonList friends;
        for (const QString &name : {u"Ana"_s, u"Bruno"_s, u"Caio"_s, u"Duda"_s, u"Enzo"_s, u"Fabi"_s, u"Gui"_s})
            friends.append(JsonMap{{u"display_name"_s, name}});
        return JsonMap{
            {u"id"_s, u"300"_s},
            {u"username"_s, u"rita.m"_s},
            {u"display_name"_s, u"Rita Moraes"_s},
            {u"pronouns"_s, u"she/her"_s},
            {u"accent_color"_s, u"#7a5cff"_s},
            {u"age_group"_s, u"adult"_s},
            {u"flags"_s, JsonMap{{u"verified_adult"_s, true}}},
            {u"bio"_s, u"Speedrunner and map maker. Ask me about routing.\nStreams on weekends, art on Tuesdays."_s},
            {u"created_at"_s, u"2023-03-14T10:00:00Z"_s},
            {u"decorations"_s, JsonMap{{u"frame"_s, u"frame_gold"_s}}},
            {u"connections"_s, JsonList{JsonMap{{u"type"_s, u"github"_s}, {u"visible"_s, true}}}},
            {u"mutual_friends"_s, friends},
            {u"mutual_guilds"_s, JsonList{JsonMap{{u"name"_s, u"Speed Lab"_s}}, JsonMap{{u"name"_s, u"Pixel"_s}}}},
        };
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        // The double's record and the User given to the card in cards() both come from
        // richPerson(), so the two agree on id 300 and every other field.
        _fixture.service->records().users.insert(u"300"_s, richPerson());
        const JsonList roles{JsonMap{{u"id"_s, u"r1"_s}, {u"name"_s, u"Moderators"_s}},
                             JsonMap{{u"id"_s, u"r2"_s}, {u"name"_s, u"Map makers"_s}}};
        _fixture.state->navigation().setGuild(Guild(JsonMap{{u"id"_s, u"g1"_s}, {u"roles"_s, roles}}));
        // The member record lists roles by id alone; their names stand in the server set just
        // above, so r1 and r2 must match in both places.
        _fixture.state->guilds().setMembers(
            JsonList{JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"300"_s}}}, {u"roles"_s, JsonList{u"r1"_s, u"r2"_s}}}});
        _fixture.state->session().presences().insert(
            u"300"_s, JsonMap{{u"status"_s, u"idle"_s}, {u"status_text"_s, u"Routing the new map, back soon"_s}});
        // The key takes the signed-in user first (100) and the person second (300).
        _fixture.preferences->seed(UserProfileCard::noteKey(u"100"_s, u"300"_s), u"Met at the spring jam"_s);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void cards_data() { addGalleryRows(); }
    void cards()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;

        // Each mode differs from the defaults in at most one option, and the popover is the
        // defaults themselves. The name goes into the picture's file name, so two modes must not
        // share one.
        const struct {
            const char *name;
            UserProfileCardOptions options;
        } modes[] = {
            {"popover", {}},
            {"full", {.full = true}},
            {"embedded", {.embedded = true}},
            {"preview", {.preview = true}},
        };
        for (const auto &mode : modes) {
            // Lives for one pass: the layout makes the card a child of root, so both are gone
            // before the next mode and before the context.
            QWidget root;
            root.setAutoFillBackground(true);
            QPalette palette = root.palette();
            palette.setColor(QPalette::Window, context.colors().surface);
            root.setPalette(palette);
            auto *row = new QHBoxLayout(&root);
            row->setContentsMargins(16, 16, 16, 16);
            auto *card = new UserProfileCard(context, User(richPerson()), mode.options);
            row->addWidget(card, 0, Qt::AlignTop);
            root.show();
            QVERIFY(QTest::qWaitForWindowExposed(&root));
            if (!mode.options.preview)
                QVERIFY(test::spinUntil([&] { return card->loaded(); }));
            // The note field takes its height once it has a width.
            QCoreApplication::processEvents();
            // The order matters: the height is read after the events above have settled the width,
            // the window then shrinks to the card, and a second round of events applies the layout
            // before the geometry is checked and drawn.
            card->setFixedHeight(card->sizeHint().height());
            root.adjustSize();
            QCoreApplication::processEvents();
            // The name and the status never spill out of the card.
            QVERIFY(card->nameText()->geometry().right() <= card->width());
            QVERIFY(saveGalleryShot(&root, u"profile-card-"_s + QLatin1String(mode.name) + u'-' +
                                               gallerySuffix(dark, language, large)));
        }
    }
};

PLIMOR_UI_TEST_MAIN(ProfileCardGalleryTest)
#include "tst_profile_card_gallery.moc"
