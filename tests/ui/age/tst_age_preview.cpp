// The age check's photograph preview: decoded at its small width, only the
// newest buffer shown, and nothing shown for bytes that do not decode.
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/age/age_memory_preview.h"
#include "ui/age/age_page_support.h"

#include <QSignalSpy>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class AgePreviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesAtThePreviewWidth()
    {
        AgeMemoryPreview preview(agePhoto(QSize(1600, 1200)));
        QSignalSpy shown(&preview, &AgeMemoryPreview::pictureShown);
        QVERIFY(shown.wait(5000));
        QCOMPARE(preview.picture().size(), QSize(AgeMemoryPreview::decodeWidth, 480));
    }

    void aNewerBufferWins()
    {
        AgeMemoryPreview preview(agePhoto(QSize(1200, 900)));
        // Given before the first decode could finish: only this one shows.
        preview.setBytes(agePhoto(QSize(300, 600), "PNG"));
        QVERIFY(spinUntil([&] { return !preview.picture().isNull(); }));
        QTest::qWait(50);
        QCOMPARE(preview.picture().size(), QSize(300, 600));
    }

    void undecodableBytesKeepThePicture()
    {
        AgeMemoryPreview preview(agePhoto(QSize(200, 100)));
        QVERIFY(spinUntil([&] { return !preview.picture().isNull(); }));
        preview.setBytes(QByteArray("not a picture"));
        QTest::qWait(100);
        QCOMPARE(preview.picture().size(), QSize(200, 100));
    }
};

PLIMOR_UI_TEST_MAIN(AgePreviewTest)
#include "tst_age_preview.moc"
