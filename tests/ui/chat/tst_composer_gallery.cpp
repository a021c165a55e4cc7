// The composer with a reply and its completions open, narrow and wide, in
// both brightnesses, three languages and two text sizes; saves each as a PNG
// when PLIMOR_SNAPSHOT_DIR is set.
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_field.h"

#include <QDir>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

// One fixture serves the whole run, started once and stopped at the end, so whatever a row leaves
// in the shared state is there for the next one. A row builds its own context, signs in again and
// opens the same channel.
class ComposerGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_fixture.start()); }
    void cleanupTestCase() { _fixture.stop(); }

    void composer_data() { addGalleryRows(); }
    void composer()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        _fixture.signIn(u"100"_s);
        _fixture.state->navigation().setChannel(
            Channel(JsonMap{{u"id"_s, u"300"_s}, {u"type"_s, u"text"_s}, {u"name"_s, u"general"_s}}, u"100"_s));
        for (int width : {360, 960}) {
            // Both widths write in the same channel of the same state, so the text typed at 360 is
            // cleared before the composer for 960 is made.
            _fixture.state->chat().textDrafts().clear();
            auto window = std::make_unique<QWidget>();
            window->setAutoFillBackground(true);
            QPalette palette = window->palette();
            palette.setColor(QPalette::Window, context.colors().surface);
            window->setPalette(palette);
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            // The second placement value is true at 360 and false at 960, the same split at 400
            // that picks the file name below.
            auto *composer = new Composer(context, ComposerPlacement{false, width < 400});
            column->addWidget(composer);
            composer->setReplyTo(Message(
                JsonMap{{u"id"_s, u"m1"_s},
                        {u"author"_s,
                         JsonMap{{u"id"_s, u"200"_s}, {u"username"_s, u"rita"_s}, {u"display_name"_s, u"Rita"_s}}}}));
            // The colon at the end is what opens the completions; without it the visibility check
            // below would fail.
            QTest::keyClicks(composer->field(), u"See you there :"_s);
            window->resize(width, column->totalHeightForWidth(width));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // The height is asked for again once the window is exposed, because the layout may
            // need another height with the reply and completions laid out. The events are then
            // processed so the picture shows the final size.
            window->resize(width, column->totalHeightForWidth(width));
            QCoreApplication::processEvents();
            QVERIFY(composer->suggestionList()->isVisible());
            QVERIFY(saveGalleryShot(window.get(), u"composer-%1-"_s.arg(width < 400 ? u"narrow"_s : u"wide"_s) +
                                                      gallerySuffix(dark, language, large)));
        }
    }
};

PLIMOR_UI_TEST_MAIN(ComposerGalleryTest)
#include "tst_composer_gallery.moc"
