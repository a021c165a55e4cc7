/*
 * Checks three media rules: which purpose an upload path stands for, which file names count as
 * compressible images, and how far an image is scaled down for a purpose. The rules take plain
 * strings and numbers, so no image or file is opened. Each rule has a table slot and a checking
 * slot that runs once per row. The purposes named in the first table come back as the keys that
 * pick a size limit in the last one, which also uses some keys no upload path here yields.
 */
#include "core/rules/media_rules.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class MediaRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The whole path has to match, including its case. An empty purpose column means the path is
    // not a known upload target.
    void purposeForUpload_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("purpose");

        QTest::newRow("channel attachments") << u"/channels/42/attachments"_s << u"attachment"_s;
        QTest::newRow("avatar") << u"/users/@me/avatar"_s << u"avatar"_s;
        QTest::newRow("banner") << u"/users/@me/banner"_s << u"banner"_s;
        QTest::newRow("server icon") << u"/guilds/7/icon"_s << u"guild_icon"_s;
        QTest::newRow("server banner") << u"/guilds/7/banner"_s << u"guild_banner"_s;
        QTest::newRow("emoji") << u"/guilds/7/emojis"_s << u"emoji"_s;
        QTest::newRow("promotion") << u"/promotions/image"_s << u"promotion"_s;
        QTest::newRow("query string") << u"/channels/42/attachments?x=1"_s << QString();
        QTest::newRow("sub-path of attachments") << u"/channels/42/attachments/9"_s << QString();
        QTest::newRow("icons, not icon") << u"/guilds/7/icons"_s << QString();
        // The id between the slashes must have at least one character, and the next row shows that
        // it cannot span two segments.
        QTest::newRow("empty channel id") << u"/channels//attachments"_s << QString();
        QTest::newRow("id with a slash") << u"/guilds/7/8/icon"_s << QString();
        QTest::newRow("case matters") << u"/users/@me/Avatar"_s << QString();
        // In many regular expression engines "$" also matches just before a final line break, so a
        // pattern anchored that way would wrongly accept this path.
        QTest::newRow("trailing line break") << u"/users/@me/avatar\n"_s << QString();
        QTest::newRow("other user") << u"/users/5/avatar"_s << QString();
    }

    void purposeForUpload()
    {
        QFETCH(QString, path);
        QFETCH(QString, purpose);
        QCOMPARE(mediaPurposeForUpload(path).value_or(QString()), purpose);
    }

    // The text after the last dot decides, with case ignored.
    void compressibleImage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("compressible");

        QTest::newRow("jpg") << u"photo.jpg"_s << true;
        QTest::newRow("upper-case JPEG") << u"photo.JPEG"_s << true;
        QTest::newRow("png after other dots") << u"a.b.png"_s << true;
        QTest::newRow("webp") << u"x.WebP"_s << true;
        // With no dot the whole name is taken as the extension, so "png" passes while "photo"
        // below does not.
        QTest::newRow("no dot, whole name counts") << u"png"_s << true;
        QTest::newRow("gif") << u"anim.gif"_s << false;
        QTest::newRow("heic") << u"photo.heic"_s << false;
        // Nothing follows the last dot, so the extension is empty and the earlier "jpg" does not
        // help.
        QTest::newRow("ends in a dot") << u"photo.jpg."_s << false;
        QTest::newRow("no dot") << u"photo"_s << false;
        QTest::newRow("extension only in the middle") << u"photo.jpg.txt"_s << false;
    }

    void compressibleImage()
    {
        QFETCH(QString, name);
        QFETCH(bool, compressible);
        QCOMPARE(plimor::compressibleImage(name), compressible);
    }

    // Sizes shrink by one factor for both sides. For the first row that is 2048/4000 = 0.512,
    // which turns 3000 into 1536. For most purposes the longer side is limited.
    void usefulSize_data()
    {
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<QSize>("input");
        QTest::addColumn<QSize>("target");

        QTest::newRow("attachment landscape") << u"attachment"_s << QSize(4000, 3000) << QSize(2048, 1536);
        QTest::newRow("avatar portrait") << u"avatar"_s << QSize(3000, 4000) << QSize(384, 512);
        QTest::newRow("banner bounded by width") << u"banner"_s << QSize(3000, 1000) << QSize(1500, 500);
        // For a banner only the width is limited, to 1500. This one is 1000 wide, so its height of
        // 3000 is left alone.
        QTest::newRow("tall banner keeps its size") << u"banner"_s << QSize(1000, 3000) << QSize(1000, 3000);
        QTest::newRow("profile banner") << u"profile_banner"_s << QSize(3000, 600) << QSize(1500, 300);
        QTest::newRow("server banner") << u"guild_banner"_s << QSize(3840, 2160) << QSize(1920, 1080);
        QTest::newRow("promotion") << u"promotion"_s << QSize(3840, 1000) << QSize(1920, 500);
        QTest::newRow("server icon") << u"guild_icon"_s << QSize(1024, 1024) << QSize(512, 512);
        QTest::newRow("emoji") << u"emoji"_s << QSize(1024, 512) << QSize(128, 64);
        QTest::newRow("sticker") << u"sticker"_s << QSize(640, 1280) << QSize(160, 320);
        QTest::newRow("soundboard") << u"soundboard"_s << QSize(960, 960) << QSize(320, 320);
        // A key that is not known gets the attachment limit of 2048: the factor is 0.5, and 100
        // becomes 50.
        QTest::newRow("unknown key as attachment") << u"other"_s << QSize(4096, 100) << QSize(2048, 50);
        QTest::newRow("small avatar not enlarged") << u"avatar"_s << QSize(300, 200) << QSize(300, 200);
        QTest::newRow("one pixel") << u"attachment"_s << QSize(1, 1) << QSize(1, 1);
        // The factor 0.2048 would round a height of 1 down to 0, which is not a usable image size,
        // so it is held at 1.
        QTest::newRow("no side below one") << u"attachment"_s << QSize(10000, 1) << QSize(2048, 1);
        QTest::newRow("square uses the width") << u"emoji"_s << QSize(300, 300) << QSize(128, 128);
        // 999 times 0.128 is 127.872, which is cut to 127; rounding would give 128.
        QTest::newRow("floor, not round") << u"emoji"_s << QSize(1000, 999) << QSize(128, 127);
    }

    void usefulSize()
    {
        QFETCH(QString, purpose);
        QFETCH(QSize, input);
        QFETCH(QSize, target);
        QCOMPARE(usefulImageSize(input.width(), input.height(), purpose), target);
    }
};

PLIMOR_TEST_GUILESS_MAIN(MediaRulesTest)
#include "tst_media_rules.moc"
