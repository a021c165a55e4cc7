#include "services/chat_archive.h"

#include "core/format_error.h"
#include "core/system/system_library.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QXmlStreamReader>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace plimor {

namespace {

constexpr int archiveListedEntries = 100;
constexpr qsizetype archiveWorkbookPartLimit = 1048576;
constexpr qsizetype archiveWorkbookInitialCapacity = 32768;
constexpr qsizetype archiveSheetRows = 40;
constexpr qsizetype archiveRowCells = 12;
constexpr int archiveCellCharacters = 160;

const QString archiveSharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
const QString archiveSheetPart = QStringLiteral("xl/worksheets/sheet1.xml");

// libarchive and what it pulls in (an XML parser, a crypto library,
// compressors) come with the first archive shown, not with every start.
struct Libarchive {
    decltype(&archive_read_new) readNew = nullptr;
    decltype(&archive_read_support_format_zip_seekable) supportZipSeekable = nullptr;
    decltype(&archive_read_open_memory) openMemory = nullptr;
    decltype(&archive_read_next_header) nextHeader = nullptr;
    decltype(&archive_read_data) readData = nullptr;
    decltype(&archive_read_free) readFree = nullptr;
    decltype(&archive_error_string) errorString = nullptr;
    decltype(&archive_entry_pathname_utf8) pathnameUtf8 = nullptr;
    decltype(&archive_entry_pathname) pathname = nullptr;
    decltype(&archive_entry_filetype) filetype = nullptr;

    bool complete() const
    {
        return readNew && supportZipSeekable && openMemory && nextHeader && readData && readFree && errorString &&
               pathnameUtf8 && pathname && filetype;
    }
};

const Libarchive &libarchive()
{
    static const Libarchive api = [] {
        static SystemLibrary library(QStringLiteral(PLIMOR_LIBARCHIVE_FILE));
        const auto bind = [](auto &function, const char *name) {
            function = library.find<std::remove_pointer_t<std::remove_reference_t<decltype(function)>>>(name);
        };
        Libarchive found;
        bind(found.readNew, "archive_read_new");
        bind(found.supportZipSeekable, "archive_read_support_format_zip_seekable");
        bind(found.openMemory, "archive_read_open_memory");
        bind(found.nextHeader, "archive_read_next_header");
        bind(found.readData, "archive_read_data");
        bind(found.readFree, "archive_read_free");
        bind(found.errorString, "archive_error_string");
        bind(found.pathnameUtf8, "archive_entry_pathname_utf8");
        bind(found.pathname, "archive_entry_pathname");
        bind(found.filetype, "archive_entry_filetype");
        return found;
    }();
    return api;
}

struct ArchiveReaderDeleter {
    void operator()(archive *reader) const { libarchive().readFree(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderDeleter>;

[[noreturn]] void failWithReader(archive *reader)
{
    const char *message = libarchive().errorString(reader);
    throw FormatError(message ? QString::fromUtf8(message) : QStringLiteral("Archive cannot be read"));
}

// Central-directory order: the seekable zip reader walks the directory at the
// end of the file rather than the local headers, which may disagree with it.
ArchiveReader openArchive(const QByteArray &bytes)
{
    const Libarchive &api = libarchive();
    if (!api.complete())
        throw FormatError(QStringLiteral("Archive reader is not installed"));
    ArchiveReader reader(api.readNew());
    if (!reader)
        throw FormatError(QStringLiteral("Archive cannot be read"));
    api.supportZipSeekable(reader.get());
    if (api.openMemory(reader.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK)
        failWithReader(reader.get());
    return reader;
}

// A zip of no entries is its end record alone. The reader's format check
// looks for that record only after the first byte, so it takes such a file
// for something else; it is read here instead.
bool emptyZip(const QByteArray &bytes)
{
    if (bytes.size() < 22 || !bytes.startsWith("PK\x05\x06"))
        return false;
    const auto field = [&bytes](qsizetype offset, qsizetype width) {
        return width == 2 ? qFromLittleEndian<quint16>(bytes.constData() + offset)
                          : qFromLittleEndian<quint32>(bytes.constData() + offset);
    };
    // Disk numbers, entry counts, directory size and offset all zero, and
    // the comment running to the end of the file.
    for (const auto &[offset, width] : {std::pair{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}})
        if (field(offset, width) != 0)
            return false;
    return field(20, 2) == bytes.size() - 22;
}

// False at the end of the directory; a broken directory fails.
bool nextEntry(archive *reader, archive_entry **entry)
{
    const int status = libarchive().nextHeader(reader, entry);
    if (status == ARCHIVE_EOF)
        return false;
    if (status < ARCHIVE_WARN)
        failWithReader(reader);
    return true;
}

QString entryName(archive_entry *entry)
{
    if (const char *utf8 = libarchive().pathnameUtf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *local = libarchive().pathname(entry))
        return QString::fromLocal8Bit(local);
    return {};
}

// One expanded workbook part. The declared size is never trusted: the limit
// holds for what the data actually expands to.
class WorkbookOutput {
public:
    WorkbookOutput() { _bytes.reserve(archiveWorkbookInitialCapacity); }

    void write(const char *data, qsizetype size)
    {
        if (size > archiveWorkbookPartLimit - _bytes.size())
            throw FormatError(QStringLiteral("Workbook preview exceeds limit"));
        _bytes.append(data, size);
    }
    const QByteArray &bytes() const { return _bytes; }

private:
    QByteArray _bytes;
};

// A part as the directory walk left it: absent, expanded, or its failure,
// kept until the part is used so that failures surface in reading order.
struct WorkbookPart {
    // The first entry of the name has been met (present or not).
    bool found = false;
    bool present = false;
    QByteArray bytes;
    std::optional<FormatError> failure;
};

WorkbookPart expandPart(archive *reader)
{
    WorkbookPart part;
    part.found = true;
    part.present = true;
    WorkbookOutput output;
    std::array<char, 16384> chunk;
    try {
        for (;;) {
            const la_ssize_t read = libarchive().readData(reader, chunk.data(), chunk.size());
            if (read == 0)
                break;
            if (read < 0)
                failWithReader(reader);
            output.write(chunk.data(), qsizetype(read));
        }
        part.bytes = output.bytes();
    } catch (const FormatError &error) {
        part.failure = error;
    }
    return part;
}

QString decodePart(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("Workbook part is not UTF-8"));
    return text;
}

// Element names are compared as written, prefix included, so the reader's
// namespace handling is off: an undeclared prefix is no reason to fail.
void prepareReader(QXmlStreamReader &xml, const QString &text)
{
    xml.setNamespaceProcessing(false);
    xml.addData(text);
}

void finishReader(const QXmlStreamReader &xml)
{
    if (xml.hasError())
        throw FormatError(xml.errorString());
}

// A run of a part's text: the concatenation of every text and character-data
// node, and the spans of it that elements hold. Spans rather than copies, so
// that nested elements cannot multiply the part's text.
struct TextSpan {
    qsizetype start = 0;
    qsizetype end = 0;
};

// Inner texts of every "si", in document order (by start tag).
struct SharedStrings {
    QString text;
    QList<TextSpan> spans;

    QStringView at(qsizetype index) const
    {
        const TextSpan span = spans.at(index);
        return QStringView(text).mid(span.start, span.end - span.start);
    }
};

SharedStrings readSharedStrings(const QString &document)
{
    SharedStrings strings;
    QXmlStreamReader xml;
    prepareReader(xml, document);
    QList<qsizetype> open;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (xml.qualifiedName() == u"si") {
                open.append(strings.spans.size());
                strings.spans.append({strings.text.size(), strings.text.size()});
            } else {
                open.append(-1);
            }
            break;
        case QXmlStreamReader::EndElement:
            if (!open.isEmpty()) {
                const qsizetype index = open.takeLast();
                if (index >= 0)
                    strings.spans[index].end = strings.text.size();
            }
            break;
        case QXmlStreamReader::Characters:
            strings.text.append(xml.text());
            break;
        default:
            break;
        }
    }
    finishReader(xml);
    return strings;
}

QString firstGraphemes(QStringView text, int clusters)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < clusters; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text.toString();
        end = next;
    }
    return text.first(end).toString();
}

// Whole numbers only: optional sign, digits; anything else is no index.
std::optional<qint64> sharedIndex(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Past any list's length: the exact figure no longer matters.
        if (value < (qint64(1) << 40))
            value = value * 10 + (c.unicode() - u'0');
    }
    return negative ? -value : value;
}

// The cells being filled while the sheet is walked. A cell's value and
// inline string are spans of the sheet's text, like the shared strings.
struct SheetCell {
    bool shared = false;
    std::optional<TextSpan> value;
    std::optional<TextSpan> inlineString;
};

enum class SheetFrame { Other, Row, Cell, Value, InlineString };

ChatArchiveRows readSheet(const QString &document, const SharedStrings &shared)
{
    QString text;
    QList<QList<SheetCell>> rows;
    // Per open element: its role and, for a row, cell or part of a cell, the
    // row and cell it belongs to.
    struct Frame {
        SheetFrame kind = SheetFrame::Other;
        qsizetype row = -1;
        qsizetype cell = -1;
    };
    QList<Frame> open;
    QXmlStreamReader xml;
    prepareReader(xml, document);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            const Frame parent = open.isEmpty() ? Frame{} : open.last();
            Frame frame;
            if (name == u"row" && rows.size() < archiveSheetRows) {
                frame = {SheetFrame::Row, rows.size(), -1};
                rows.append(QList<SheetCell>());
            } else if (name == u"c" && parent.kind == SheetFrame::Row && rows[parent.row].size() < archiveRowCells) {
                SheetCell cell;
                for (const QXmlStreamAttribute &attribute : xml.attributes())
                    if (attribute.qualifiedName() == u"t") {
                        cell.shared = attribute.value() == u"s";
                        break;
                    }
                frame = {SheetFrame::Cell, parent.row, rows[parent.row].size()};
                rows[parent.row].append(cell);
            } else if (parent.kind == SheetFrame::Cell && (name == u"v" || name == u"is")) {
                SheetCell &cell = rows[parent.row][parent.cell];
                std::optional<TextSpan> &slot = name == u"v" ? cell.value : cell.inlineString;
                if (!slot) {
                    slot = TextSpan{text.size(), text.size()};
                    frame = {name == u"v" ? SheetFrame::Value : SheetFrame::InlineString, parent.row, parent.cell};
                }
            }
            open.append(frame);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.isEmpty()) {
                const Frame frame = open.takeLast();
                if (frame.kind == SheetFrame::Value)
                    rows[frame.row][frame.cell].value->end = text.size();
                else if (frame.kind == SheetFrame::InlineString)
                    rows[frame.row][frame.cell].inlineString->end = text.size();
            }
            break;
        case QXmlStreamReader::Characters:
            text.append(xml.text());
            break;
        default:
            break;
        }
    }
    finishReader(xml);

    ChatArchiveRows result;
    result.reserve(rows.size());
    for (const QList<SheetCell> &cells : std::as_const(rows)) {
        QStringList row;
        row.reserve(cells.size());
        for (const SheetCell &cell : cells) {
            const std::optional<TextSpan> span = cell.value ? cell.value : cell.inlineString;
            QStringView value = span ? QStringView(text).mid(span->start, span->end - span->start) : QStringView();
            if (cell.shared) {
                const std::optional<qint64> index = sharedIndex(value);
                value = index && *index >= 0 && *index < shared.spans.size() ? shared.at(*index) : QStringView();
            }
            row.append(firstGraphemes(value, archiveCellCharacters));
        }
        result.append(row);
    }
    return result;
}

ChatArchiveRows listArchive(const QByteArray &bytes)
{
    if (emptyZip(bytes))
        return {};
    const ArchiveReader reader = openArchive(bytes);
    ChatArchiveRows rows;
    archive_entry *entry = nullptr;
    while (rows.size() < archiveListedEntries && nextEntry(reader.get(), &entry))
        rows.append(QStringList{entryName(entry)});
    return rows;
}

ChatArchiveRows readWorkbook(const QByteArray &bytes)
{
    // One walk of the directory expands the first entry of each wanted name,
    // wherever it stands; later entries of the same name are never read.
    WorkbookPart sharedPart, sheetPart;
    if (!emptyZip(bytes)) {
        const ArchiveReader reader = openArchive(bytes);
        archive_entry *entry = nullptr;
        while (!(sharedPart.found && sheetPart.found) && nextEntry(reader.get(), &entry)) {
            const QString name = entryName(entry);
            WorkbookPart *part = name == archiveSharedStringsPart ? &sharedPart
                                 : name == archiveSheetPart       ? &sheetPart
                                                                  : nullptr;
            if (!part || part->found)
                continue;
            part->found = true;
            // A folder entry has no content: the part stays absent.
            if (libarchive().filetype(entry) != AE_IFDIR)
                *part = expandPart(reader.get());
        }
    }

    SharedStrings shared;
    if (sharedPart.present) {
        if (sharedPart.failure)
            throw *sharedPart.failure;
        shared = readSharedStrings(decodePart(sharedPart.bytes));
    }
    if (!sheetPart.present)
        throw FormatError(QStringLiteral("Workbook has no previewable sheet"));
    if (sheetPart.failure)
        throw *sheetPart.failure;
    return readSheet(decodePart(sheetPart.bytes), shared);
}

} // namespace

ChatArchiveRows readChatArchive(const ChatArchiveRequest &request)
{
    return request.spreadsheet ? readWorkbook(request.bytes) : listArchive(request.bytes);
}

} // namespace plimor
