#pragma once

#include <QWidget>
#include <functional>

namespace plimor {

class PlimorContext;

// The amber strip that tells the user decisions wait for them; the whole
// strip is one tap target. It reads as an alert to accessibility services and
// announces each new message, as a live region does.
class PendingDecisionBanner : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumHeight = 44;
    static constexpr int horizontalPadding = 12;
    static constexpr int verticalPadding = 8;

    PendingDecisionBanner(PlimorContext &context, QString message, std::function<void()> onTap,
                          QWidget *parent = nullptr);

    QString message() const { return _message; }
    void setMessage(const QString &message);
    void tap();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QFont messageFont() const;

    PlimorContext &_context;
    QString _message;
    std::function<void()> _onTap;
    bool _hovered = false;
    bool _pressed = false;
};

} // namespace plimor
