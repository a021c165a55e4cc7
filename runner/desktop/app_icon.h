#pragma once

#include <QIcon>
#include <QImage>

namespace plimor {

// The product's mark, drawn from the picture compiled into the program, at
// the sizes desktops ask for (window list, task bar, tray).
QIcon appIcon();
// The mark alone at `size` pixels, transparent around it.
QImage appIconImage(int size);

} // namespace plimor
