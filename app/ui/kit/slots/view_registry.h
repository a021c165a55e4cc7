#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// Views a lower feature shows inside its own screen but a higher one
// builds: the frame registers the maker under the view's name, the lower
// feature asks for it by name and gets nothing while none is registered.
using RegisteredViewMaker = std::function<QWidget *(PlimorContext &context)>;

void registerView(const QString &name, RegisteredViewMaker maker);
// A new view of that name, or null.
QWidget *makeRegisteredView(PlimorContext &context, const QString &name);

} // namespace plimor
