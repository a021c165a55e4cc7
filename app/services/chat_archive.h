#pragma once

// Previews of zip archives (their entry names) and spreadsheet workbooks
// (the first rows of the first sheet), read from memory only: no entry ever
// reaches the disk.

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace plimor {

struct ChatArchiveRequest {
    QByteArray bytes;
    // True to read the workbook's cells, false to list the archive.
    bool spreadsheet = false;
};

using ChatArchiveRows = QList<QStringList>;

// Throws FormatError ("Workbook preview exceeds limit", "Workbook has no
// previewable sheet", or the reader's own words) for what it cannot read.
// Safe to run on any thread.
ChatArchiveRows readChatArchive(const ChatArchiveRequest &request);

} // namespace plimor
