// Attachments of every kind (picture, blurred picture, file cards, expired,
// hidden and review notices), the file preview dialog (a PDF, unavailable,
// waiting) and the inline video (idle with a poster, loading, failed), in
// both brightnesses, three languages and two text sizes; saves each as a
// PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/attachments/attachment_view.h"
#include "ui/chat/attachments/file_preview.h"
#include "ui/chat/attachments/inline_video.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/plimor_image.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The gradient covers the whole image, so no uninitialised pixel is left. The ring gives the
// picture a hard edge, on which sharp and blurred differ clearly: at 720 by 360 it is centred at
// 504, 144 with a radius of 72.
QByteArray galleryPicture(QSize size, QColor from, QColor to)
{
    QImage image(size, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 6));
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.4), size.height() * 0.2, size.height() * 0.2);
    // Painting is finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray galleryPdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The block ends the painter and the writer before the bytes are returned, since the PDF
        // is completed only then. Positions are in the writer's own units, by default 1200 to the
        // inch, so the text starts half an inch in and one inch down.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(28);
        painter.setFont(font);
        painter.drawText(QPointF(600, 1200), u"Quarterly report"_s);
        painter.fillRect(QRectF(600, 1800, 6000, 300), QColor(80, 120, 200));
        painter.fillRect(QRectF(600, 2400, 4000, 300), QColor(200, 120, 80));
    }
    return bytes;
}

QWidget *galleryWindow(PlimorContext &context, QSize size)
{
    // The leading colons name the shared function outside this namespace, which takes a size and a
    // colour. The caller owns the returned window.
    return ::galleryWindow(size, context.colors().surfaceContainerLow);
}

} // namespace

class AttachmentsGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

    QString fileUrl(const QString &name) const { return _fixture.service->baseUrl() + u"/files/"_s + name; }

private Q_SLOTS:
    // Runs once for the whole class, so all rows share one signed-in state and the two served
    // pictures. No relationships are seeded here.
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        test::addFakeFile(*_fixture.service, u"lake.png"_s,
                          galleryPicture(QSize(720, 360), QColor(40, 90, 160), QColor(220, 150, 90)), "image/png");
        test::addFakeFile(*_fixture.service, u"poster.png"_s,
                          galleryPicture(QSize(640, 360), QColor(30, 30, 60), QColor(160, 60, 120)), "image/png");
    }
    void cleanupTestCase() { _fixture.stop(); }

    // The shared rows supply the dark, language and large values that each test fetches.
    void attachments_data() { addGalleryRows(); }
    void attachments()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(context, QSize(520, 900)));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 8, 16, 16);
        column->setSpacing(4);
        const QString lake = fileUrl(u"lake.png"_s);
        QList<AttachmentView *> views;
        // The order of the calls fixes the indexes in views, which are used below. The author 300
        // is neither the viewer nor a friend, so the sensitive picture comes out blurred.
        const auto add = [&](JsonMap record, bool own) {
            auto *view = new AttachmentView(context, std::move(record), u"300"_s, own);
            views.append(view);
            column->addWidget(view);
        };
        add(JsonMap{{u"content_type"_s, u"image/png"_s}, {u"url"_s, lake}}, false);
        add(JsonMap{{u"content_type"_s, u"image/png"_s}, {u"url"_s, lake}, {u"sensitive"_s, true}}, false);
        // Neither this file nor notes.txt is served: a file card draws its name without fetching
        // anything.
        add(JsonMap{{u"content_type"_s, u"application/pdf"_s},
                    {u"url"_s, fileUrl(u"report.pdf"_s)},
                    {u"filename"_s, u"quarterly-report-final-version-2.pdf"_s}},
            false);
        add(JsonMap{{u"content_type"_s, u"text/plain"_s},
                    {u"url"_s, fileUrl(u"notes.txt"_s)},
                    {u"filename"_s, u"notes.txt"_s}},
            false);
        add(JsonMap{{u"content_type"_s, u"text/plain"_s}, {u"expired"_s, true}, {u"filename"_s, u"old-notes.txt"_s}},
            false);
        add(JsonMap{{u"content_type"_s, u"image/png"_s}, {u"url"_s, lake}, {u"hidden"_s, true}}, false);
        // Own must be true here, since a held attachment shows its notice to its author and
        // nothing to anyone else.
        add(JsonMap{{u"content_type"_s, u"video/mp4"_s}, {u"url"_s, lake}, {u"moderation"_s, u"restricted"_s}}, true);
        // Takes up the spare height, so the attachments are not spread over the window.
        column->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *sharp = views[0]->findChild<AttachmentPicture *>();
        auto *blurred = views[1]->findChild<AttachmentPicture *>();
        // Only the first two entries load anything that appears in the shot. Without this wait the
        // snapshot could catch an empty picture or one whose blur is not ready.
        QVERIFY(test::spinUntil([&] {
            return sharp->picture()->phase() == PlimorImage::Phase::loaded && !blurred->blurredCopy().isNull();
        }));
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(window.get(), u"attachments-"_s + gallerySuffix(dark, language, large)));
    }

    void previews_data() { addGalleryRows(); }
    void previews()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // A signal that serves as a gate: the waiting loader stays suspended until finished is
        // emitted at the end. The loaders hold it by shared pointer, so it lives as long as any of
        // them.
        auto gate = std::make_shared<DialogResultRelay>();
        const QByteArray pdf = galleryPdf();
        const QList<std::pair<QString, ChatPreviewLoader>> states{
            {u"pdf"_s, [pdf]() -> QCoro::Task<QByteArray> { co_return pdf; }},
            {u"unavailable"_s,
             []() -> QCoro::Task<QByteArray> {
                 throw std::runtime_error("refused");
                 // Never reached, but its presence makes the lambda a coroutine. Without it the
                 // exception would leave the call itself instead of being carried by the task.
                 co_return QByteArray();
             }},
            {u"waiting"_s,
             [gate]() -> QCoro::Task<QByteArray> {
                 co_await qCoro(gate.get(), &DialogResultRelay::finished);
                 co_return QByteArray();
             }},
        };
        for (const auto &[name, loader] : states) {
            std::unique_ptr<QWidget> window(galleryWindow(context, QSize(900, 720)));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // The task is left running in the background while the shot is taken. The route is
            // read directly afterwards, so the dialog has to be opened before the task first
            // suspends.
            runInBackground(
                openChatFilePreview(context, window.get(), u"pdf"_s, loader, u"quarterly-report.pdf"_s, [] {}),
                u"gallery preview"_s);
            DialogRoute *route = DialogRoute::current(window.get());
            QVERIFY(route);
            auto *page = qobject_cast<FilePreviewPage *>(route->page());
            QVERIFY(page);
            // The waiting state stays pending by design, so waiting for it to change would only
            // time out.
            if (name != u"waiting")
                QVERIFY(test::spinUntil([&] { return page->phase() != FilePreviewPage::Phase::pending; }));
            QTest::qWait(50);
            QVERIFY(saveGalleryShot(window.get(),
                                    u"attachment-preview-"_s + name + u"-"_s + gallerySuffix(dark, language, large)));
            // Closes the dialog while its window still exists, as the window is destroyed at the
            // end of this turn of the loop.
            route->close();
            QCoreApplication::processEvents();
        }
        // Lets the suspended loader run to its end, so no coroutine is left hanging when the row
        // finishes.
        Q_EMIT gate->finished(QVariant());
    }

    void videos_data() { addGalleryRows(); }
    void videos()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        auto gate = std::make_shared<DialogResultRelay>();
        std::unique_ptr<QWidget> window(galleryWindow(context, QSize(520, 900)));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        const QString poster = fileUrl(u"poster.png"_s);
        // Each set of options starts as a copy of the one before: loading drops the poster and
        // keeps the gated loader, failed drops that loader too and throws at once. Only the last
        // two are played.
        ChatInlineVideo::Options idle;
        idle.loader = [gate]() -> QCoro::Task<QByteArray> {
            co_await qCoro(gate.get(), &DialogResultRelay::finished);
            // Reached only once the gate opens at the end of the test. The co_await above already
            // makes this a coroutine, so no co_return is needed.
            throw std::runtime_error("gone");
        };
        // A function that makes the poster widget from the context it is given; it holds the
        // address by value, as the options are copied.
        idle.poster = [poster](PlimorContext &ui) -> QWidget * {
            PlimorImage::Options options;
            options.url = poster;
            options.fit = BoxFit::contain;
            options.thumbnail = true;
            return new PlimorImage(ui, options);
        };
        ChatInlineVideo::Options loading = idle;
        loading.poster = nullptr;
        ChatInlineVideo::Options failed = loading;
        failed.loader = []() -> QCoro::Task<QByteArray> {
            throw std::runtime_error("refused");
            co_return QByteArray();
        };
        QList<ChatInlineVideo *> videos;
        for (const ChatInlineVideo::Options &options : {idle, loading, failed}) {
            auto *video = new ChatInlineVideo(context, options);
            // Stays inside the 488 pixels that the margins leave of the 520 wide window; at 470 a
            // sixteen by nine video is about 264 high.
            video->setMaximumWidth(470);
            videos.append(video);
            column->addWidget(video, 0, Qt::AlignLeft);
        }
        column->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        videos[1]->play();
        videos[2]->play();
        // Only the failed video needs waiting for. The loading one cannot move on while the gate
        // is shut, and the first was never started.
        QVERIFY(test::spinUntil([&] { return videos[2]->phase() == ChatInlineVideo::Phase::failed; }));
        auto *posterImage = videos[0]->findChild<PlimorImage *>();
        QVERIFY(posterImage);
        QVERIFY(test::spinUntil([&] { return posterImage->phase() == PlimorImage::Phase::loaded; }));
        // processEvents() does not by itself deliver deferred deletions posted at this level, so
        // they are sent explicitly. Widgets that were replaced during the phase changes are then
        // gone before the shot.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(window.get(), u"attachment-videos-"_s + gallerySuffix(dark, language, large)));
        // Sixteen by nine, its corners rounded off over the window's colour.
        QCOMPARE(videos[0]->height(), videos[0]->heightForWidth(videos[0]->width()));
        const QImage shot = window->grab().toImage();
        // The top left pixel of the video lies outside its rounded corner, so the window's own
        // colour must show there.
        QCOMPARE(shot.pixelColor(videos[0]->mapTo(window.get(), QPoint(0, 0))),
                 window->palette().color(QPalette::Window));
        // The videos are destroyed before the gate opens, so the loader that resumes and throws
        // can no longer change a player on screen.
        window.reset();
        Q_EMIT gate->finished(QVariant());
    }
};

PLIMOR_UI_TEST_MAIN(AttachmentsGalleryTest)
#include "tst_attachments_gallery.moc"
