#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The small window that stays above the others while the user pops a room
// or a call out: a title row that moves the window, the preview and the
// call buttons.
class CompactCallPage : public QWidget {
    Q_OBJECT

public:
    explicit CompactCallPage(PlimorContext &context, QWidget *parent = nullptr);

    QWidget *header() const { return _header; }
    // The room's preview outside a call, the call's inside one.
    QWidget *preview() const { return _preview; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_header = nullptr;
    QWidget *_preview = nullptr;
    std::optional<QPointF> _pressedAt;
};

} // namespace plimor
