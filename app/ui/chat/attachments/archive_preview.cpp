#include "ui/chat/attachments/archive_preview.h"

namespace plimor {

ArchivePreview::ArchivePreview(PlimorContext &context, ChatArchiveRows rows, bool spreadsheet, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _rows(std::move(rows)),
      _spreadsheet(spreadsheet)
{}

ArchivePreview::~ArchivePreview() = default;

} // namespace plimor
