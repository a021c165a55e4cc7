/*
 * Defines one glyph code point, visible in this translation unit only.
 */
#include "ui/servers/server_dialogs.h"

#include "ui/kit/slots/slot_dialog.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t serverDialogsInviteGlyph = 59733;

} // namespace

} // namespace plimor
