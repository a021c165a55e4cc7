#include "services/chat_model.h"

#include "core/format_error.h"

namespace plimor {

// Stand-in until the reader lands: nothing is previewable.
ChatModel readChatModel(const QByteArray &)
{
    throw FormatError(QStringLiteral("Unsupported GLB preview"));
}

} // namespace plimor
