#include "services/chat_archive.h"

#include "core/format_error.h"

namespace plimor {

// Stand-in until the reader lands: nothing is previewable.
ChatArchiveRows readChatArchive(const ChatArchiveRequest &)
{
    throw FormatError(QStringLiteral("Archive previews are not available"));
}

} // namespace plimor
