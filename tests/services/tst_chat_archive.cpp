/*
 * Builds zip archives in memory and checks what readChatArchive makes of them in its two modes: a
 * list of entry names, or the cells of a workbook's first sheet. For workbooks the data runs from
 * a snippet of rows through sheetXml and workbook into a zip, and the rows read back are compared
 * as lists of text. The cases pin the preview limits (100 entries, 40 rows, 12 cells, 160
 * characters a cell, 1048576 bytes a part) on or around their edges. Input that cannot be read
 * must end in a FormatError in either mode.
 */
#include "core/format_error.h"
#include "services/chat_archive.h"
#include "support/test_main/test_main.h"
#include "zip_fixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The rows go into the sheet as written, without escaping, so that a test can pass prefixed names,
// character data or broken markup.
QByteArray sheetXml(const QString &rows)
{
    return (uR"(<?xml version="1.0" encoding="UTF-8"?>)"
            uR"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"_s +
            rows + u"</sheetData></worksheet>"_s)
        .toUtf8();
}

// The second string is split into two runs whose texts have to be joined to give "one". With two
// entries, 0 and 1 are the only valid indexes.
const QByteArray sharedZeroOne = R"(<sst><si><t>zero</t></si><si><r><t>o</t></r><r><t>ne</t></r></si></sst>)";

QByteArray workbook(const QByteArray &sheet, const QByteArray &shared = {})
{
    QList<ZipFixtureEntry> entries{{u"[Content_Types].xml"_s, "<Types/>"}};
    // A null array leaves the shared strings part out altogether, whereas an empty array that is
    // not null would add an empty part. The default argument is null.
    if (!shared.isNull())
        entries.append({u"xl/sharedStrings.xml"_s, shared});
    entries.append({u"xl/worksheets/sheet1.xml"_s, sheet});
    return zipOf(entries);
}

ChatArchiveRows readWorkbook(const QByteArray &bytes)
{
    return readChatArchive({bytes, true});
}

ChatArchiveRows listing(const QByteArray &bytes)
{
    return readChatArchive({bytes, false});
}

} // namespace

class ChatArchiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsTheFirstHundredEntriesInDirectoryOrder()
    {
        // 37 and 250 share no factor, so the 250 names are all different. They jump about: the
        // entry for i = 6 is entry-222.txt and the one for i = 7 is entry-009.txt, because 259 %
        // 250 is 9.
        QList<ZipFixtureEntry> entries;
        // Names out of alphabetical order, so that a sorted listing shows.
        for (int i = 0; i < 250; ++i)
            entries.append({u"entry-%1.txt"_s.arg((i * 37) % 250, 3, 10, QChar(u'0')), QByteArray::number(i)});
        const ChatArchiveRows rows = listing(zipOf(entries));
        QCOMPARE(rows.size(), 100);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(rows.at(i), QStringList{entries.at(i).name});
    }

    // A zip without entries is valid and gives an empty list. Zero bytes are no zip at all and are
    // refused, as refusesWhatIsNoZip checks.
    void anEmptyArchiveHasNoRows() { QCOMPARE(listing(zipOf({})), ChatArchiveRows{}); }

    void namesAreOnlyTextAndNothingIsWritten()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir(root.path()).mkpath(u"a/b"_s);
        const QString before = QDir::currentPath();
        // The working directory is two levels below the temporary root, so "../../escaped.txt", if
        // it were ever written, would land in the root, where the test looks for it.
        QDir::setCurrent(root.filePath(u"a/b"_s));
        // A failing QCOMPARE returns from the test early, so the directory is restored by a guard.
        // It is declared after root and therefore runs first, before the temporary directory is
        // removed.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });

        const QString escaping = u"../../escaped.txt"_s;
        const QString absolute = root.filePath(u"absolute.txt"_s);
        const ChatArchiveRows rows =
            listing(zipOf({{escaping, "x"}, {absolute, "y"}, {u"folder/"_s, {}, true}, {u"名前.txt"_s, "z"}}));
        QCOMPARE(rows, (ChatArchiveRows{{escaping}, {absolute}, {u"folder/"_s}, {u"名前.txt"_s}}));
        // The root may hold nothing but "a"; escaped.txt or absolute.txt would show up here. The
        // next check covers the two relative names, which would appear in a/b.
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"a"_s});
        QCOMPARE(QDir(root.filePath(u"a/b"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }

    void readsCells_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QByteArray>("shared");
        QTest::addColumn<ChatArchiveRows>("expected");

        // A value wins over an inline string even when it comes second, and a cell with neither
        // still counts as an empty text, so the cells after it keep their places.
        QTest::newRow("value, inline string, value before inline, no value")
            << uR"(<row><c><v>12</v></c><c t="inlineStr"><is><t>hi</t></is></c>)"
               uR"(<c><is><t>i</t></is><v>v</v></c><c/></row>)"_s
            << QByteArray() << ChatArchiveRows{{u"12"_s, u"hi"_s, u"v"_s, u""_s}};
        // The references B1 and D3 are not used to place cells: each one becomes the first cell of
        // its row. A row without cells stays as an empty list instead of being dropped.
        QTest::newRow("sparse and empty rows stay as written")
            << uR"(<row r="1"><c r="B1"><v>b</v></c></row><row r="2"/><row><c r="D3"><v>d</v></c></row>)"_s
            << QByteArray() << ChatArchiveRows{{u"b"_s}, {}, {u"d"_s}};
        QTest::newRow("inner text at any depth, character data included")
            << uR"(<row><c><is><r><t>a</t></r><r><t>b</t><![CDATA[<c>]]></r></is></c></row>)"_s << QByteArray()
            << ChatArchiveRows{{u"ab<c>"_s}};
        // The shared strings are there to make a mistake visible: if x:t were taken for the type
        // attribute, the value 0 would come back as "zero" instead of "0".
        QTest::newRow("prefixed names do not match")
            << uR"(<x:row xmlns:x="urn:x"><c><v>no</v></c></x:row>)"
               uR"(<row xmlns:x="urn:x"><x:c><v>no</v></x:c><c x:t="s"><x:v>no</x:v><v>0</v></c></row>)"_s
            << sharedZeroOne << ChatArchiveRows{{u"0"_s}};
        QTest::newRow("only direct cells, rows anywhere")
            << uR"(<row><g><c><v>deep</v></c></g><c><v>a</v></c></row><g><row><c><v>b</v></c></row></g>)"_s
            << QByteArray() << ChatArchiveRows{{u"a"_s}, {u"b"_s}};
        // A nested string gets an index of its own and its text also stays in the outer one. The
        // outer starts first and is 0, "b" is 1 and "d" is 2.
        QTest::newRow("nested shared strings each count, in order of their start")
            << uR"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c></row>)"_s
            << QByteArray("<sst><si>a<si>b</si>c</si><si>d</si></sst>") << ChatArchiveRows{{u"abc"_s, u"b"_s, u"d"_s}};
    }

    void readsCells()
    {
        QFETCH(QString, rows);
        QFETCH(QByteArray, shared);
        QFETCH(ChatArchiveRows, expected);
        QCOMPARE(readWorkbook(workbook(sheetXml(rows), shared)), expected);
    }

    void sharedStringIndexes_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first") << u"0"_s << u"zero"_s;
        QTest::newRow("last") << u"1"_s << u"one"_s;
        QTest::newRow("not a number") << u"one"_s << u""_s;
        QTest::newRow("fraction") << u"1.0"_s << u""_s;
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("negative") << u"-1"_s << u""_s;
        QTest::newRow("equal to the count") << u"2"_s << u""_s;
        // This is 2^64 + 1. An index cut down to 64 bits would wrap round to 1 and wrongly give
        // "one"; it has to count as out of range.
        QTest::newRow("past 64 bits") << u"18446744073709551617"_s << u""_s;
    }

    void sharedStringIndexes()
    {
        QFETCH(QString, index);
        QFETCH(QString, expected);
        const QByteArray sheet = sheetXml(uR"(<row><c t="s"><v>%1</v></c></row>)"_s.arg(index));
        QCOMPARE(readWorkbook(workbook(sheet, sharedZeroOne)), (ChatArchiveRows{{expected}}));
        // Without the shared strings part every index is out of range.
        QCOMPARE(readWorkbook(workbook(sheet)), (ChatArchiveRows{{u""_s}}));
    }

    void keepsTheFirstFortyRowsOfTwelveCells()
    {
        // Each cell holds its own row and column, counted from 0, so the last text proves which
        // cells were kept: row 39 and column 11 give "39.11".
        QString rows;
        for (int r = 0; r < 45; ++r) {
            rows += u"<row>"_s;
            for (int c = 0; c < 15; ++c)
                rows += u"<c><v>%1.%2</v></c>"_s.arg(r).arg(c);
            rows += u"</row>"_s;
        }
        const ChatArchiveRows read = readWorkbook(workbook(sheetXml(rows)));
        QCOMPARE(read.size(), 40);
        QCOMPARE(read.last().size(), 12);
        QCOMPARE(read.last().last(), u"39.11"_s);
    }

    void cutsCellsToWholeCharacters()
    {
        // Each unit is one user-perceived character of several code units.
        const QStringList units{u"e\u0301"_s, u"\U0001F44D\U0001F3FD"_s, u"\U0001F1EF\U0001F1F5"_s, u"a"_s};
        QString cell, kept;
        // The four units take 2, 4, 4 and 1 UTF-16 code units, so the 160 kept characters are 440
        // code units long. Counting code units or code points would cut the cell much earlier.
        for (int i = 0; i < 200; ++i) {
            cell += units.at(i % units.size());
            if (i < 160)
                kept += units.at(i % units.size());
        }
        const ChatArchiveRows rows = readWorkbook(workbook(sheetXml(u"<row><c><v>%1</v></c></row>"_s.arg(cell))));
        QCOMPARE(rows, (ChatArchiveRows{{kept}}));
    }

    void readsTheFirstEntryOfAName()
    {
        // Calls zipOf directly because workbook writes only one sheet. A reader that let later
        // entries of the same name replace earlier ones would return "second".
        const QByteArray bytes =
            zipOf({{u"xl/worksheets/sheet1.xml"_s, sheetXml(u"<row><c><v>first</v></c></row>"_s)},
                   {u"xl/worksheets/sheet1.xml"_s, sheetXml(u"<row><c><v>second</v></c></row>"_s)}});
        QCOMPARE(readWorkbook(bytes), (ChatArchiveRows{{u"first"_s}}));
    }

    void aPartOfExactlyTheLimitIsRead()
    {
        QByteArray sheet = sheetXml(u"<row><c><v>edge</v></c></row>"_s);
        // White space after the root element is allowed in XML, so the padding changes the size of
        // the part and not its content. One byte more is refused in refusesWorkbooks.
        sheet.append(QByteArray(1048576 - sheet.size(), ' '));
        QCOMPARE(readWorkbook(workbook(sheet)), (ChatArchiveRows{{u"edge"_s}}));
    }

    void refusesWorkbooks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Empty: any failure will do (the words are the parser's own).
        QTest::addColumn<QString>("message");

        const QByteArray row = sheetXml(u"<row><c><v>a</v></c></row>"_s);
        const QByteArray spaces(2 * 1048576, ' ');
        // Neither name is the expected one: the first has another number and the second differs
        // only in the case of a letter, so names have to match exactly.
        QTest::newRow("sheet under another name")
            << zipOf({{u"xl/worksheets/sheet2.xml"_s, row}, {u"xl/worksheets/Sheet1.xml"_s, row}})
            << u"Workbook has no previewable sheet"_s;
        QTest::newRow("sheet expands past the limit") << workbook(row + spaces) << u"Workbook preview exceeds limit"_s;
        QTest::newRow("shared strings expand past the limit")
            << workbook(row, sharedZeroOne + spaces) << u"Workbook preview exceeds limit"_s;
        QTest::newRow("one byte past the limit")
            << workbook(row + QByteArray(1048576 - row.size() + 1, ' ')) << u"Workbook preview exceeds limit"_s;
        QTest::newRow("malformed UTF-8") << workbook(sheetXml(u"<row><c><v>x</v></c></row>"_s).replace("x", "\xC3\x28"))
                                         << QString();
        QTest::newRow("not XML") << workbook("<worksheet><row></worksheet>") << QString();
        // The sheet itself is valid and its one cell does not refer to a shared string. The broken
        // part still makes the whole workbook fail.
        QTest::newRow("malformed shared strings") << workbook(row, "<sst><si>") << QString();
        // Each of b, c, d and e repeats the one before it ten times and the cell repeats e ten
        // times, so a few hundred bytes would grow to 100000 copies of a. The part is far below
        // the size limit, so a limit on expansion has to stop it.
        QTest::newRow("entities beyond the expansion limit")
            << workbook(R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">)"
                        R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">)"
                        R"(<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">)"
                        R"(]><w><row><c><v>&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;</v></c></row></w>)")
            << QString();
        QTest::newRow("not a zip") << QByteArray("PK\x03\x04 this is no archive") << QString();
    }

    void refusesWorkbooks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // Only a FormatError counts as a refusal. Any other exception leaves the test and fails
        // it, and a workbook that is read without one ends in QFAIL.
        try {
            readWorkbook(bytes);
            QFAIL("the workbook was read");
        } catch (const FormatError &error) {
            if (!message.isEmpty())
                QCOMPARE(error.message(), message);
        }
    }

    void refusesWhatIsNoZip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("just some text, nothing more");
        // A zip ends with its directory and end record, so keeping just the first 40 bytes removes
        // what a reader needs to find the entries.
        QTest::newRow("cut short") << zipOf({{u"a.txt"_s, "abc"}}).first(40);
    }

    void refusesWhatIsNoZip()
    {
        QFETCH(QByteArray, bytes);
        // The same bytes go through both modes, since listing names and reading cells must each
        // refuse what is no archive.
        QVERIFY_THROWS_EXCEPTION(FormatError, listing(bytes));
        QVERIFY_THROWS_EXCEPTION(FormatError, readWorkbook(bytes));
    }
};

PLIMOR_TEST_GUILESS_MAIN(ChatArchiveTest)
#include "tst_chat_archive.moc"
