#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;

// The desktop's sidebar while the discovery page shows: its title and the
// two places of finding things, the servers (this page) and the missions.
class DesktopDiscoverySidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr int sidebarWidth = 248;
    static constexpr int titleHeight = 48;
    static constexpr int rowHeight = 40;

    explicit DesktopDiscoverySidebar(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

} // namespace plimor
