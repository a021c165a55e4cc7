// The composer's attachment rows: pending chips (a picture and a document)
// and the row of a file being prepared, in both brightnesses, three
// languages and two text sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR
// is set.
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_attachment_rows.h"
#include "ui/chat/composer_attachments.h"
#include "ui/chat/composer_field.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/images/plimor_image.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Renders a real Composer against a fake service and captures it in two states, once for each row
// of the gallery table. The signed-in state is built once in initTestCase and shared by the rows,
// while the context, window and composer are made anew each time. Within a row the chips are
// captured first, after the thumbnail has loaded. A file upload is then started, and a handler on
// its change signal takes the second shot and cancels it.
class ComposerAttachmentsGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;
    QTemporaryDir _folder;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start(true, true));
        // The order matters: the account must exist before it can sign in, and the session must be
        // accepted before bootstrap loads state for it. Guild and channel are selected last, from
        // the ids the seeding returned.
        _account = _fixture.service->seedAccount();
        const FakeSession session = _fixture.service->signIn(_account.userId);
        await(_fixture.state->session().acceptSession(_fixture.service->sessionRecord(session)));
        await(_fixture.state->bootstrap());
        QVERIFY(_fixture.waitForReady());
        const QString guild = _account.guildIds.first();
        await(_fixture.state->guildEntry().selectGuild(guild));
        const QString general = _account.channelIds.value(guild).first();
        // The lookup result is dereferenced unchecked, so the channel has to be one the seeded
        // account can read.
        await(_fixture.state->chat().selectChannel(*_fixture.state->chat()._readableChannel(general)));
        // A plain 64 by 64 picture is encoded to PNG in memory and registered with the fake
        // service, so the chip's thumbnail URL has real bytes to fetch.
        QImage face(64, 64, QImage::Format_ARGB32);
        face.fill(QColor(0xE0, 0x8A, 0x3C));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        face.save(&buffer, "PNG");
        addFakeFile(*_fixture.service, u"holiday.png"_s, bytes, "image/png");
    }
    void cleanupTestCase() { _fixture.stop(); }

    void attachments_data() { addGalleryRows(); }
    void attachments()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The state outlives a single row, so drafts from an earlier one are dropped before the
        // new composer is built.
        _fixture.state->chat().textDrafts().clear();
        const int width = 760;
        auto window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        window->setPalette(palette);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *composer = new Composer(context);
        column->addWidget(composer);
        // The first entry carries a thumbnail URL and the second has just an id and a name, which
        // gives one picture chip and one document chip.
        composer->addPendingAttachments(
            JsonList{JsonMap{{u"id"_s, u"a1"_s},
                             {u"filename"_s, u"holiday.png"_s},
                             {u"thumbnail_url"_s, _fixture.service->baseUrl() + u"/files/holiday.png"_s}},
                     JsonMap{{u"id"_s, u"a2"_s}, {u"filename"_s, u"Quarterly report (final).pdf"_s}}});
        QTest::keyClicks(composer->field(), u"Notes from the trip"_s);
        // The width stays at 760 and the height follows from the layout, so the shot has no spare
        // space or clipped rows; pending events then run to let the layout settle.
        const auto fit = [&] {
            window->resize(width, column->totalHeightForWidth(width));
            QCoreApplication::processEvents();
        };
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        fit();
        QWidget *chips = composer->attachmentRows()->chips();
        QVERIFY(chips && chips->isVisible());
        PlimorImage *thumbnail = chips->findChild<PlimorImage *>(u"attachment-chip-thumbnail"_s);
        QVERIFY(thumbnail);
        // The image loads asynchronously, and a shot taken earlier could miss the picture.
        QVERIFY(spinUntil([&] { return thumbnail->phase() == PlimorImage::Phase::loaded; }));
        QVERIFY(saveGalleryShot(window.get(), u"composer-attachments-chips-"_s + gallerySuffix(dark, language, large)));

        // The preparation row, taken while it shows, then cancelled.
        QFile document(_folder.filePath(u"Site plan.pdf"_s));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write("%PDF-1.4\n");
        document.close();
        bool shot = false;
        connect(&composer->attachments(), &ComposerAttachments::changed, window.get(), [&] {
            ComposerAttachmentRows *rows = composer->attachmentRows();
            // The signal can fire before the row has its cancel button, or again after the shot,
            // and both cases are skipped.
            if (shot || !composer->attachments().uploadName() || !rows->cancelUploadButton())
                return;
            // Set before the click below, so a change signalled by the cancellation does not enter
            // this block again.
            shot = true;
            window->resize(width, column->totalHeightForWidth(width));
            QVERIFY(saveGalleryShot(window.get(),
                                    u"composer-attachments-optimizing-"_s + gallerySuffix(dark, language, large)));
            rows->cancelUploadButton()->click();
        });
        // The handler above runs while this wait is pending. If the preparation row never appears,
        // shot stays false and the next check fails.
        await(composer->attachments().upload(AttachmentFile::fromPath(document.fileName())));
        QVERIFY(shot);
    }
};

PLIMOR_UI_TEST_MAIN(ComposerAttachmentsGalleryTest)
#include "tst_composer_attachments_gallery.moc"
