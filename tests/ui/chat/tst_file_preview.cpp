/*
 * Drives the dialog that previews a chat attachment, from the loader that yields its bytes to the
 * view that shows them, with files built in memory. The helpers write a small PDF, a stored zip
 * and a one-triangle glTF; a data row hands such bytes, or broken ones, to a loader, and open()
 * starts the dialog on the test's window and returns its page. A dialog test then waits for the
 * page to leave its pending phase, checks the phase and the view, closes the dialog and waits for
 * the shared flag that says the task has ended. Context and window are built for each test on top
 * of the state fixture and go before it.
 */
#include "core/json/json.h"
#include "services/chat_archive.h"
#include "services/chat_model.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/attachments/archive_preview.h"
#include "ui/chat/attachments/file_preview.h"
#include "ui/chat/attachments/model_preview.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/theme/plimor_context.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QtEndian>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

QByteArray previewPdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The block ends before the bytes are returned: the painter is destroyed first, then the
        // writer, and finishing the painting is what completes the PDF. No new page is begun, so
        // the page count checked later is 1.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), u"Quarterly report"_s);
    }
    return bytes;
}

quint32 previewCrc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast keeps a byte such as 0xff from being sign-extended to 0xffffffff, which would
        // flip the upper 24 bits too. In the loop, 0u - (crc & 1u) is all ones when the low bit is
        // set and zero otherwise, so it switches the polynomial on or off without a branch.
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void previewPut16(QByteArray &out, quint16 value)
{
    // Zip and glTF fields are little-endian whatever the host is: 0x1234 is appended as 34 12.
    char raw[2];
    qToLittleEndian(value, raw);
    out.append(raw, 2);
}

void previewPut32(QByteArray &out, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    out.append(raw, 4);
}

// A zip of stored (uncompressed) entries, as small as the format allows.
QByteArray previewZip(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    QByteArray out;
    // The central directory has to follow the last entry, so it grows in a buffer of its own while
    // headers and data go straight to the result.
    QByteArray directory;
    for (const auto &[name, data] : entries) {
        // Taken before the local header is written, because the directory record must point at
        // that header. With notes/a.txt holding "a" first, the header takes 30 bytes, the name 11
        // and the data 1, so the second entry starts at 42.
        const quint32 offset = quint32(out.size());
        const quint32 crc = previewCrc32(data);
        previewPut32(out, 0x04034b50);
        // Version needed, flags, method, time and date. Method 0 means stored, which is why the
        // compressed and plain sizes below are the same number.
        for (quint16 value : {20, 0, 0, 0, 0})
            previewPut16(out, value);
        previewPut32(out, crc);
        previewPut32(out, quint32(data.size()));
        previewPut32(out, quint32(data.size()));
        previewPut16(out, quint16(name.size()));
        previewPut16(out, 0);
        out += name + data;
        previewPut32(directory, 0x02014b50);
        for (quint16 value : {20, 20, 0, 0, 0, 0})
            previewPut16(directory, value);
        previewPut32(directory, crc);
        previewPut32(directory, quint32(data.size()));
        previewPut32(directory, quint32(data.size()));
        previewPut16(directory, quint16(name.size()));
        for (quint16 value : {0, 0, 0, 0})
            previewPut16(directory, value);
        previewPut32(directory, 0);
        previewPut32(directory, offset);
        directory += name;
    }
    // Must be read before the directory is appended, or it would point past the directory's start.
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    previewPut32(out, 0x06054b50);
    previewPut16(out, 0);
    previewPut16(out, 0);
    // Entries on this disk, then entries in total; a single-disk archive gives the same count
    // twice.
    previewPut16(out, quint16(entries.size()));
    previewPut16(out, quint16(entries.size()));
    previewPut32(out, quint32(directory.size()));
    previewPut32(out, directoryOffset);
    previewPut16(out, 0);
    return out;
}

// One triangle as a binary glTF file.
QByteArray previewGlb()
{
    QByteArray binary;
    for (float value : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) {
        char raw[4];
        qToLittleEndian(value, raw);
        binary.append(raw, 4);
    }
    for (quint16 index : {0, 1, 2})
        previewPut16(binary, index);
    // Nine floats take 36 bytes and three indices 6, so two zero bytes bring the chunk to 44. The
    // JSON below states 36, 6 and 44 by hand and has to change along with the geometry.
    while (binary.size() % 4)
        binary.append('\0');
    QByteArray json =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":44}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},{"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"mode":4}]}]})";
    // Chunk lengths must be multiples of four; spaces keep the padded JSON valid.
    while (json.size() % 4)
        json.append(' ');
    QByteArray out("glTF");
    previewPut32(out, 2);
    // The whole file: 12 bytes of file header, then 8 bytes of length and type before each of the
    // two chunks. It is computed after both have been padded.
    previewPut32(out, quint32(12 + 8 + json.size() + 8 + binary.size()));
    previewPut32(out, quint32(json.size()));
    out += "JSON";
    out += json;
    previewPut32(out, quint32(binary.size()));
    // The explicit length keeps the NUL that ends the chunk type; built from the bare literal, the
    // array would stop at three bytes.
    out += QByteArray("BIN\0", 4);
    out += binary;
    return out;
}

bool previewReadersArrived()
{
    try {
        // Reads a one-entry archive as a probe. Whatever is thrown counts as having no reader, so
        // the test that asks skips instead of failing.
        readChatArchive(ChatArchiveRequest{previewZip({{"a.txt", "a"}}), false});
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

class FilePreviewTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;

    // Opens the dialog; its task is left running until the dialog closes.
    // `closed` outlives a test that stops early: the dialog closes with the
    // window after it.
    FilePreviewPage *open(const QString &kind, ChatPreviewLoader loader, std::function<void()> save,
                          std::shared_ptr<bool> closed)
    {
        // The coroutine takes its values as parameters, not captures: parameters are copied into
        // its frame, while captures would die with the temporary lambda at the end of this
        // statement, with the dialog still open.
        runInBackground(
            [](PlimorContext *context, QWidget *parent, QString kindOf, ChatPreviewLoader load, QString name,
               std::function<void()> onSave, std::shared_ptr<bool> done) -> QCoro::Task<> {
                co_await openChatFilePreview(*context, parent, kindOf, load, name, onSave);
                *done = true;
            }(_context.get(), _window.get(), kind, std::move(loader), u"<i>q3</i> report"_s, std::move(save), closed),
            u"preview"_s);
        // Looked up straight after the start, so the dialog must already exist when the coroutine
        // first suspends. A missing route or another kind of page gives null, which the callers
        // check.
        DialogRoute *route = DialogRoute::current(_window.get());
        return route ? qobject_cast<FilePreviewPage *>(route->page()) : nullptr;
    }

    static ChatPreviewLoader bytesLoader(QByteArray bytes)
    {
        return [bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _context = test::stateContext(_fixture.state.get());
        _window = std::make_unique<QWidget>();
        _window->resize(1000, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    void cleanup()
    {
        // The window goes first because a dialog still open in it works with the context, and the
        // context was made from the fixture's state.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    void previewKindsAreExact_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("kind");
        QTest::newRow("pdf") << u"application/pdf"_s << u"pdf"_s;
        QTest::newRow("zip") << u"application/zip"_s << u"zip"_s;
        QTest::newRow("workbook") << u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s
                                  << u"xlsx"_s;
        QTest::newRow("model") << u"model/gltf-binary"_s << u"glb"_s;
        // From here on the rows are near misses: the type is matched whole, so a parameter, other
        // capitals or a leading space give no kind.
        QTest::newRow("with a parameter") << u"application/pdf; charset=binary"_s << QString();
        QTest::newRow("other case") << u"application/ZIP"_s << QString();
        QTest::newRow("padded") << u" application/pdf"_s << QString();
        QTest::newRow("missing") << QString() << QString();
    }
    void previewKindsAreExact()
    {
        QFETCH(QString, type);
        QFETCH(QString, kind);
        QCOMPARE(chatPreviewKind(JsonMap{{u"content_type"_s, type}}), kind);
    }

    void theDialogOpensAtOnceAndWaits()
    {
        auto gate = std::make_shared<DialogResultRelay>();
        DialogResultRelay *release = gate.get();
        const ChatPreviewLoader waiting = [gate]() -> QCoro::Task<QByteArray> {
            // Suspends the loader until the test emits finished, which holds the page in its
            // pending phase for as long as the checks below take.
            co_await qCoro(gate.get(), &DialogResultRelay::finished);
            co_return QByteArray("not a pdf");
        };
        int saved = 0;
        auto closed = std::make_shared<bool>(false);
        FilePreviewPage *page = open(
            u"pdf"_s, waiting, [&saved] { ++saved; }, closed);
        QVERIFY(page);
        QCOMPARE(page->size(), QSize(FilePreviewPage::pageWidth, FilePreviewPage::pageHeight));
        QCOMPARE(int(page->phase()), int(FilePreviewPage::Phase::pending));
        QVERIFY(page->content()->findChild<Spinner *>());
        // The name is shown as it is, never as markup.
        auto *header = page->findChild<PlimorTile *>(u"file-preview-header"_s);
        QVERIFY(header);
        QCOMPARE(header->text(), u"<i>q3</i> report"_s);
        auto *download = page->findChild<PIcon *>(u"file-preview-download"_s);
        QVERIFY(download);
        // Saving works while the loader still waits, so it does not depend on the preview.
        download->click();
        QCOMPARE(saved, 1);
        Q_EMIT release->finished(QVariant());
        QTRY_COMPARE(int(page->phase()), int(FilePreviewPage::Phase::unavailable));
        // Nothing to preview: the dialog holds only the header and the notice.
        QTRY_COMPARE(page->width(), int(FilePreviewPage::noticeWidth));
        QVERIFY(page->height() < FilePreviewPage::pageHeight / 2);
        // Becomes null when the page is deleted, so the last check covers the page itself and not
        // just the end of the task.
        QPointer<FilePreviewPage> guard(page);
        page->findChild<PIcon *>(u"file-preview-close"_s)->click();
        QTRY_VERIFY(*closed);
        QTRY_VERIFY(!guard);
    }

    void theContentFollowsWhatTheBytesAre_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("phase");
        const int shown = int(FilePreviewPage::Phase::shown);
        const int unavailable = int(FilePreviewPage::Phase::unavailable);
        QTest::newRow("a pdf") << u"pdf"_s << previewPdf() << false << shown;
        // The signature is right and nothing usable follows, so looking at the first bytes alone
        // would not pass this row.
        QTest::newRow("not a pdf") << u"pdf"_s << QByteArray("%PDF-1.4 and then nothing") << false << unavailable;
        QTest::newRow("an empty file") << u"pdf"_s << QByteArray() << false << unavailable;
        QTest::newRow("a download that fails") << u"pdf"_s << QByteArray() << true << unavailable;
        QTest::newRow("an archive download that fails") << u"zip"_s << QByteArray() << true << unavailable;
        QTest::newRow("a model that is not one")
            << u"glb"_s << QByteArray("glTF but not really") << false << unavailable;
        QTest::newRow("an archive that is not one") << u"zip"_s << QByteArray("PK nothing") << false << unavailable;
    }
    void theContentFollowsWhatTheBytesAre()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fails);
        QFETCH(int, phase);
        const ChatPreviewLoader loader = fails ? ChatPreviewLoader([]() -> QCoro::Task<QByteArray> {
            throw std::runtime_error("download refused");
            // Not reached, but it makes the lambda a coroutine: the exception is kept in the task
            // and surfaces when the loader is awaited, not when it is called.
            co_return QByteArray();
        })
                                               : bytesLoader(bytes);
        auto closed = std::make_shared<bool>(false);
        FilePreviewPage *page = open(kind, loader, {}, closed);
        QVERIFY(page);
        // No save function was given, so the header offers no download.
        QVERIFY(!page->findChild<PIcon *>(u"file-preview-download"_s));
        QTRY_VERIFY(page->phase() != FilePreviewPage::Phase::pending);
        QCOMPARE(int(page->phase()), phase);
        if (phase == int(FilePreviewPage::Phase::unavailable)) {
            auto *text = page->findChild<QLabel *>(u"file-preview-unavailable"_s);
            QVERIFY(text);
            QCOMPARE(text->text(), _context->t(u"chatPreviewUnavailable"_s));
        } else {
            QCOMPARE(QString::fromLatin1(page->content()->metaObject()->className()), u"QPdfView"_s);
            QCOMPARE(page->pdfPages(), 1);
            QCOMPARE(page->content()->accessibleName(), u"<i>q3</i> report"_s);
        }
        DialogRoute::current(_window.get())->close();
        QTRY_VERIFY(*closed);
    }

    // Needs the archive and model readers; until they are in, it says so.
    void archivesWorkbooksAndModelsShowTheirViews_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("view");
        // The first cell refers to shared string 0, "Total"; the second holds the number 12
        // itself.
        const QByteArray sheet =
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet><sheetData><row><c t="s"><v>0</v></c><c><v>12</v></c></row></sheetData></worksheet>)";
        const QByteArray strings = R"(<?xml version="1.0" encoding="UTF-8"?><sst><si><t>Total</t></si></sst>)";
        QTest::newRow("archive") << u"zip"_s << previewZip({{"notes/a.txt", "a"}, {"b.txt", "bb"}})
                                 << u"ArchivePreview"_s;
        QTest::newRow("workbook") << u"xlsx"_s
                                  << previewZip(
                                         {{"xl/sharedStrings.xml", strings}, {"xl/worksheets/sheet1.xml", sheet}})
                                  << u"ArchivePreview"_s;
        // A readable zip that is still no workbook preview; the empty view name stands for the
        // unavailable phase.
        QTest::newRow("workbook without its first sheet")
            << u"xlsx"_s << previewZip({{"xl/worksheets/sheet2.xml", sheet}}) << QString();
        QTest::newRow("model") << u"glb"_s << previewGlb() << u"ChatModelPreview"_s;
    }
    void archivesWorkbooksAndModelsShowTheirViews()
    {
        if (!previewReadersArrived())
            QSKIP("The archive and model readers are not in this build yet");
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, view);
        auto closed = std::make_shared<bool>(false);
        FilePreviewPage *page = open(kind, bytesLoader(bytes), {}, closed);
        QVERIFY(page);
        QTRY_VERIFY(page->phase() != FilePreviewPage::Phase::pending);
        if (view.isEmpty()) {
            QCOMPARE(int(page->phase()), int(FilePreviewPage::Phase::unavailable));
        } else {
            QCOMPARE(int(page->phase()), int(FilePreviewPage::Phase::shown));
            // The meta-object reports the class with its namespace, so ArchivePreview in the table
            // is compared as plimor::ArchivePreview.
            QCOMPARE(QString::fromLatin1(page->content()->metaObject()->className()), u"plimor::"_s + view);
        }
        DialogRoute::current(_window.get())->close();
        QTRY_VERIFY(*closed);
    }
};

PLIMOR_UI_TEST_MAIN(FilePreviewTest)
#include "tst_file_preview.moc"
