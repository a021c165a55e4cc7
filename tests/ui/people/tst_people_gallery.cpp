// The follow button and the volume rows as a person's menu shows them, in
// both brightnesses, three languages and two text sizes; saves each as a PNG
// when PLIMOR_SNAPSHOT_DIR is set.
#include "state/voice/voice_room.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/design/p_button.h"
#include "ui/people/follow_button.h"
#include "ui/people/user_volume.h"

#include <QDir>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

class PeopleGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    const JsonMap _person{
        {u"id"_s, u"300"_s}, {u"display_name"_s, u"Rita"_s}, {u"age_group"_s, u"adult"_s}, {u"follow_allowed"_s, true}};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        _fixture.service->records().users.insert(u"300"_s, _person.copy());
        test::await(_fixture.state->voice().setParticipantScreenVolume(u"300"_s, 0.125));
    }
    void cleanupTestCase() { _fixture.stop(); }

    void followAndVolumes_data() { addGalleryRows(); }
    void followAndVolumes()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> texts = galleryContext(dark, language, large);
        QVERIFY(texts);
        PlimorContext context(_fixture.state.get(), texts->translator(), &texts->theme());
        context.setAnimationsDisabled(true);
        context.setTextScaler(texts->textScaler());

        QWidget root;
        root.setAutoFillBackground(true);
        QPalette palette = root.palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        root.setPalette(palette);
        root.setFixedWidth(280);
        auto *column = new QVBoxLayout(&root);
        column->setContentsMargins(12, 12, 12, 12);
        auto *follow = new FollowButton(context, User(_person));
        column->addWidget(follow, 0, Qt::AlignLeft);
        column->addWidget(new UserVolumeRow(context, false, User(_person)));
        column->addWidget(new UserVolumeRow(context, true, User(_person)));
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(test::spinUntil([&] { return follow->loaded(); }));
        QVERIFY(follow->button());
        // The label is never cut, whatever the language and text size.
        QCOMPARE(follow->button()->labelLines(follow->button()->width()), 1);
        root.adjustSize();
        QCoreApplication::processEvents();
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        if (!snapshots.isEmpty()) {
            QDir().mkpath(snapshots);
            QVERIFY(root.grab().save(QDir(snapshots).filePath(u"people-"_s + gallerySuffix(dark, language, large))));
        }
    }
};

PLIMOR_UI_TEST_MAIN(PeopleGalleryTest)
#include "tst_people_gallery.moc"
