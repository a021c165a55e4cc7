#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;

// A screen that is not built yet: the product mark and a short notice, named
// so that tests and accessibility tools can tell which screen it stands for.
class ScreenPlaceholder : public QWidget {
    Q_OBJECT

public:
    ScreenPlaceholder(PlimorContext &context, const QString &name, QWidget *parent = nullptr);
};

} // namespace plimor
