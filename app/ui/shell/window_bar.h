#pragma once

#include <QWidget>

namespace plimor {

class PIcon;
class PlimorContext;

// The product's own title band under the system title bar: the symbol and
// the open server's name (or the product line), and for a signed-in user
// the inbox and help buttons.
class WindowBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 34;

    explicit WindowBar(PlimorContext &context, QWidget *parent = nullptr);

    QString title() const;
    // The number on the inbox button's badge; 0 when none shows.
    int badgeCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    // Tells the window where its safe area begins: floating messages stand
    // below the bar, never over its buttons.
    void publishSafeArea();

    PlimorContext &_context;
    // The theme and text size the bar was built in.
    QString _look;
};

// Invitations waiting for the user: the pending social invitations once
// they are loaded, else the incoming friend requests.
int invitationCount(PlimorContext &context);

} // namespace plimor
