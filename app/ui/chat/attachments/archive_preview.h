#pragma once

#include "services/chat_archive.h"

#include <QWidget>

namespace plimor {

class PlimorContext;

// The preview dialog's table of an archive's entry names or a workbook's
// cells: plain text only, "chatPreviewEmpty" without rows.
class ArchivePreview : public QWidget {
    Q_OBJECT

public:
    ArchivePreview(PlimorContext &context, ChatArchiveRows rows, bool spreadsheet, QWidget *parent = nullptr);
    ~ArchivePreview() override;

private:
    void rebuild();

    PlimorContext &_context;
    ChatArchiveRows _rows;
    bool _spreadsheet;
    QWidget *_content = nullptr;
};

} // namespace plimor
