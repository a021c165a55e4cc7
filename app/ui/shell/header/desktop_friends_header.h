#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;

// The friends page's bar on a wide window: the tab chips, the pending
// count, the add-friend button and the new-group button.
class DesktopFriendsHeader : public QWidget {
    Q_OBJECT

public:
    explicit DesktopFriendsHeader(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
};

} // namespace plimor
