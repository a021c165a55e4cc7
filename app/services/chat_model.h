#pragma once

// The shape of a GLB (binary glTF 2.0) model for the preview dialog: the
// first triangle primitive of the first mesh, centred and scaled to unit
// size. Read strictly: every limit is checked before the read it bounds.

#include <QByteArray>
#include <QList>

namespace plimor {

struct ChatModelVertex {
    double x = 0;
    double y = 0;
    double z = 0;
};

struct ChatModel {
    // Every coordinate within −0.5..0.5.
    QList<ChatModelVertex> vertices;
    // Three per triangle, each a valid index into `vertices`.
    QList<quint32> indices;
};

// Throws FormatError "Unsupported GLB preview" for any file it does not
// accept. Safe to run on any thread.
ChatModel readChatModel(const QByteArray &bytes);

} // namespace plimor
