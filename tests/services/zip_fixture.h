/*
 * Builds a whole zip in one buffer sized ahead from the entries, so nothing grows while libarchive
 * writes into it. Each entry goes out as a header followed by its data, and the buffer is then cut
 * to the length written.
 */
#pragma once

// Zip archives written in memory by libarchive's own writer, for the readers
// of attachments.

#include <QByteArray>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

struct ZipFixtureEntry {
    QString name;
    QByteArray data;
    bool folder = false;
};

// The archive of `entries` in the given order, deflated unless `stored`.
inline QByteArray zipOf(const QList<ZipFixtureEntry> &entries, bool stored = false)
{
    // An upper estimate: the name counts twice because a zip repeats it in its closing directory.
    // An entry "a.txt" of 10 bytes adds 10 + 10 + 256 = 276.
    qsizetype total = 0;
    for (const ZipFixtureEntry &entry : entries)
        total += entry.data.size() + entry.name.size() * 2 + 256;
    QByteArray buffer(total + 4096, Qt::Uninitialized);
    size_t used = 0;
    archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    if (stored)
        archive_write_zip_set_compression_store(writer);
    else
        archive_write_zip_set_compression_deflate(writer);
    archive_write_open_memory(writer, buffer.data(), size_t(buffer.size()), &used);
    for (const ZipFixtureEntry &item : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.name.toUtf8().constData());
        archive_entry_set_filetype(entry, item.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, item.folder ? 0 : item.data.size());
        archive_write_header(writer, entry);
        if (!item.folder && !item.data.isEmpty())
            archive_write_data(writer, item.data.constData(), size_t(item.data.size()));
        archive_entry_free(entry);
    }
    // Closing writes that directory, so the length in used is final only afterwards.
    archive_write_close(writer);
    archive_write_free(writer);
    buffer.truncate(qsizetype(used));
    return buffer;
}
