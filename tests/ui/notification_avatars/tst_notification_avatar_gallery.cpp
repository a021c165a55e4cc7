// The pictures desktop notifications carry, as the notification server shows
// them: a sender's picture, initials, an empty name and a Japanese name, on
// both themes' backgrounds, in three languages and two text sizes; saved as
// PNGs when PLIMOR_SNAPSHOT_DIR is set.
#include "services/alerts/notification_avatar.h"
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"

#include <QBuffer>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A sender's photograph stand-in: a gradient with a disc, so that the crop
// and the round clip show.
QByteArray photograph()
{
    // The picture is wider than tall, and the disc's centre is at height 70, 10 above the middle,
    // so a shifted crop or a squashed picture can be told by eye.
    QImage image(200, 160, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 200, 160);
    gradient.setColorAt(0, QColor(0xF5, 0xA6, 0x23));
    gradient.setColorAt(1, QColor(0x2E, 0x86, 0xDE));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(100, 70), 30, 30);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into bytes, which is declared before it and so outlives it. It
    // has to be open for writing before the image is saved.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class NotificationAvatarGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gallery_data() { addGalleryRows(); }

    void gallery()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large);
        QVERIFY(made);
        PlimorContext &context = *made;

        QWidget page;
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, context.theme().scaffoldBackground);
        page.setPalette(palette);
        auto *grid = new QGridLayout(&page);
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setHorizontalSpacing(28);
        grid->setVerticalSpacing(10);
        const QColor ink = context.colors().onSurface;
        const PTextStyle caption = context.theme().text.bodySmall;

        // A sender with bytes has a picture; nullopt leaves only the name to draw from. The second
        // name has stray spaces: its caption, through simplified(), reads "red green blue", while
        // its accessible name, through trimmed(), keeps the three spaces between the first two
        // words.
        const struct {
            std::optional<QByteArray> bytes;
            QString name;
        } senders[] = {{photograph(), u"Ana Souza"_s},
                       {std::nullopt, u"  red   green blue "_s},
                       {std::nullopt, QString()},
                       {std::nullopt, u"山田 太郎"_s}};
        int column = 0;
        for (const auto &sender : senders) {
            // If the bytes are not a readable PNG, fromData gives a null image of size 0 by 0, so
            // the size check below catches that as well as a wrong size. The 200 by 160 photograph
            // must come out square like the others.
            const QImage picture = QImage::fromData(renderNotificationAvatar(sender.bytes, sender.name), "PNG");
            QCOMPARE(picture.size(), QSize(128, 128));
            auto *view = new QLabel;
            view->setPixmap(QPixmap::fromImage(picture));
            // An empty name would leave the picture with nothing to be announced by, so it falls
            // back to the app's name; the caption under it shows a dash instead.
            view->setAccessibleName(sender.name.isEmpty() ? u"Plimor"_s : sender.name.trimmed());
            // Pictures go in row 0 and captions in row 1 of the same column, so the column
            // advances only after both are placed.
            grid->addWidget(view, 0, column, Qt::AlignCenter);
            QLabel *label =
                plainLabel(context, sender.name.isEmpty() ? u"—"_s : sender.name.simplified(), caption, ink);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            label->setFixedWidth(150);
            grid->addWidget(label, 1, column, Qt::AlignHCenter | Qt::AlignTop);
            ++column;
        }
        page.show();
        // The shot is taken only once the page is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(saveGalleryShot(&page, u"notification-avatars-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_TEST_MAIN(NotificationAvatarGalleryTest)
#include "tst_notification_avatar_gallery.moc"
