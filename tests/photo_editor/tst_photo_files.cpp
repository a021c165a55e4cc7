// Which picked files the photo editor takes.

#include "photo_editor/photo_editor_types.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class PhotoFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An extension, once there is one, settles the answer without regard to case. The MIME type
    // counts only for a name with no dot at all.
    void theEditorTakesStillPictureNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("editable");
        QTest::newRow("jpg") << u"beach.jpg"_s << QString() << true;
        QTest::newRow("capital JPG") << u"BEACH.JPG"_s << QString() << true;
        QTest::newRow("jpeg") << u"a.b.jpeg"_s << QString() << true;
        QTest::newRow("png") << u"shot.png"_s << QString() << true;
        QTest::newRow("webp") << u"sticker.WebP"_s << QString() << true;
        QTest::newRow("bmp") << u"scan.bmp"_s << QString() << true;
        QTest::newRow("gif") << u"loop.gif"_s << u"image/gif"_s << false;
        // The type alone would suggest a picture, but the name has an extension and heic is not
        // among those taken.
        QTest::newRow("other extension, picture type") << u"photo.heic"_s << u"image/jpeg"_s << false;
        // What follows the last dot is the extension, so this is a pdf and the inner jpg does not
        // help.
        QTest::newRow("extension hidden after the picture one") << u"photo.jpg.pdf"_s << QString() << false;
        QTest::newRow("no dot, png type") << u"pasted"_s << u"image/png"_s << true;
        QTest::newRow("no dot, bmp type") << u"scan"_s << u"image/bmp"_s << true;
        QTest::newRow("no dot, gif type") << u"loop"_s << u"image/gif"_s << false;
        QTest::newRow("no dot, no type") << u"pasted"_s << QString() << false;
        // The dot still counts, with nothing after it: image/png, which lets "pasted" through,
        // does not rescue this name.
        QTest::newRow("trailing dot") << u"photo."_s << u"image/png"_s << false;
    }

    void theEditorTakesStillPictureNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, mimeType);
        QFETCH(bool, editable);
        QCOMPARE(podeEditarFoto(name, mimeType), editable);
        // Both overloads must agree. No file is created under /tmp, so the expected answers have
        // to come from the fields alone.
        QCOMPARE(podeEditarFoto(FotoParaEditar{u"/tmp/"_s + name, name, 10, mimeType}), editable);
    }
};

PLIMOR_TEST_GUILESS_MAIN(PhotoFilesTest)
#include "tst_photo_files.moc"
