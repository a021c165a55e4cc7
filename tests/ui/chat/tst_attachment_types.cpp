// An attachment is typed by what it is: the service keeps the type it was
// sent with, and the chat picks its preview from that.

#include "data/http/http_api.h"
#include "ui/chat/attachments/file_preview.h"

#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Makes real JPEG data, since the row that uploads it under a .png name only proves something if
// the content is truly a JPEG.
QByteArray jpeg()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

// Each row uploads some bytes under a name, then checks the type the service recorded and the
// preview the chat picks from that same record. The two are checked together because the second
// depends on the first.
class AttachmentTypesTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;

private Q_SLOTS:
    // Runs once, before the first init() starts a service and connects to it.
    void initTestCase() { FakeService::acceptTestCertificates(); }

    void init()
    {
        // Qt Test runs init() and cleanup() around each data row, so every upload meets a newly
        // started service and a new session.
        QVERIFY(_fixture.start());
        _fixture.useSession(_fixture.service().signIn(u"4"_s));
    }

    void cleanup() { _fixture.stop(); }

    void attachmentsAreTypedByWhatTheyAre_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("preview");

        // Lengths are given because the data contains zero bytes, at which a plain C string would
        // end.
        const QByteArray zip = QByteArray("PK\x03\x04\x14\0\0\0\0\0", 10) + QByteArray(20, '\0');
        QTest::newRow("zip") << u"photos.zip"_s << zip << u"application/zip"_s << u"zip"_s;
        // The literal is split after \x14 because the "f" that follows is a hex digit and would
        // otherwise become part of the escape. The m4a row does the same.
        QTest::newRow("mov") << u"clip.mov"_s
                             << QByteArray("\0\0\0\x14"
                                           "ftypqt  \0\0\0\0qt  ",
                                           20)
                             << u"video/quicktime"_s << QString();
        QTest::newRow("m4a") << u"song.m4a"_s
                             << QByteArray("\0\0\0\x18"
                                           "ftypM4A \0\0\0\0M4A mp42",
                                           24)
                             << u"audio/mp4"_s << QString();
        QTest::newRow("opus") << u"note.opus"_s << QByteArray("OggS\0\x02", 6) + QByteArray(22, '\0') + "OpusHead"
                              << u"audio/ogg"_s << QString();
        QTest::newRow("flac") << u"take.flac"_s << QByteArray("fLaC\0\0\0\x22", 8) << u"audio/flac"_s << QString();
        QTest::newRow("mkv") << u"film.mkv"_s << QByteArray("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9)
                             << u"video/x-matroska"_s << QString();
        QTest::newRow("pdf") << u"paper.pdf"_s << QByteArray("%PDF-1.4\n") << u"application/pdf"_s << u"pdf"_s;
        // The same bytes as the first row, so only the name can turn a zip into a spreadsheet.
        // Without an extension, as in "archive" below, they stay a plain zip.
        QTest::newRow("sheet") << u"report.xlsx"_s << zip
                               << u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s << u"xlsx"_s;
        QTest::newRow("model") << u"chair.glb"_s << QByteArray("glTF\x02\0\0\0", 8) << u"model/gltf-binary"_s
                               << u"glb"_s;
        QTest::newRow("text") << u"notes.txt"_s << QByteArray("hello\n") << u"text/plain"_s << QString();
        QTest::newRow("zip under no name") << u"archive"_s << zip << u"application/zip"_s << u"zip"_s;
        // Here the content wins over the name, so an extension alone doesn't settle the type.
        QTest::newRow("jpeg under a png name") << u"photo.png"_s << jpeg() << u"image/jpeg"_s << QString();
        // Neither the extension nor the bytes lead to a known type, so the general binary type is
        // expected and no preview.
        QTest::newRow("unknown") << u"data.qqq"_s << QByteArray("\x01\x02\x03\x04", 4) << u"application/octet-stream"_s
                                 << QString();
    }

    void attachmentsAreTypedByWhatTheyAre()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QFETCH(QString, preview);

        const JsonMap record = await(_fixture.api().upload(u"/channels/5/attachments"_s, name, bytes));
        QCOMPARE(string(record[u"content_type"]), type);
        // The whole stored record is passed on, not the local name or bytes, so the preview rests
        // on what the service answered.
        QCOMPARE(chatPreviewKind(record), preview);
    }
};

PLIMOR_TEST_MAIN(AttachmentTypesTest)
#include "tst_attachment_types.moc"
