// The attachment archive reader over any bytes, as a listing or a workbook
// (the first byte chooses): it fails only with a format error, and what it
// gives stays within its limits.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "services/chat_archive.h"

#include <QTextBoundaryFinder>

using namespace plimor;
using namespace plimor::fuzz;

namespace {

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const bool spreadsheet = input.flag();
    ChatArchiveRows rows;
    try {
        rows = readChatArchive({input.rest().toByteArray(), spreadsheet});
    } catch (const FormatError &) {
        return 0;
    }
    if (!spreadsheet) {
        check(rows.size() <= 100, "a listing holds at most 100 entries");
        for (const QStringList &row : rows)
            check(row.size() == 1, "a listing row holds one name");
        return 0;
    }
    check(rows.size() <= 40, "a workbook gives at most 40 rows");
    for (const QStringList &row : rows) {
        check(row.size() <= 12, "a workbook row holds at most 12 cells");
        for (const QString &cell : row)
            check(graphemeCount(cell) <= 160, "a cell holds at most 160 characters", cell);
    }
    return 0;
}
