#pragma once

#include <functional>

class QWidget;

namespace plimor {

// For a view that must make its widgets again (a new look, a new form):
// `remake` replaces what `view` holds, and the person finds their place as
// it was. The control that had the focus has it again, each scroll area
// stands where it stood (once the new rows give it the range), and a field
// keeps what was typed in it. Controls are found again by their object
// name, scroll areas by their order in the view. A view that can show a
// change in its widgets where they are does that instead.
void remakeKeepingPlace(QWidget *view, const std::function<void()> &remake);

} // namespace plimor
