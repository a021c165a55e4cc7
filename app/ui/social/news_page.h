#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;

// The release notes inside the main window: the what's-new screen, with the
// look the start-up what's-new dialog gives it.
class NewsPage : public QWidget {
    Q_OBJECT

public:
    explicit NewsPage(PlimorContext &context, QWidget *parent = nullptr);
};

} // namespace plimor
