#pragma once

#include "ui/kit/controls/p_control.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace plimor {

class MobilePanelHost;
class PlimorContext;

// The rail's round search button above the servers; it opens the server
// search beside it (desktop) or in a phone sheet.
class RailServerSearch : public PControl {
    Q_OBJECT

public:
    static constexpr char32_t desktopGlyph = 59719;
    static constexpr qreal desktopGlyphSize = 16;

    explicit RailServerSearch(PlimorContext &context, QWidget *parent = nullptr);

    int diameter() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void appearanceChanged() override;
};

// Opens the server search from `button` and completes once it is closed.
QCoro::Task<> openServerSearch(QPointer<QWidget> button, PlimorContext *context);

// The joined servers in rail order, filtered by name, with the rail's sort
// and the pins. It keeps no copy of the order or the pins: every state
// change rebuilds the rows from the state, so a sort or pin the service
// refused shows as it was once the state has put it back.
class ServerSearchPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 300;
    static constexpr int pinLimit = 5;

    // `close` closes the menu or sheet holding the panel; `controller` is the
    // phone sheet's scroll area, `panels` the phone panel navigator (both
    // optional).
    ServerSearchPanel(PlimorContext &context, std::function<void()> close, QScrollArea *controller = nullptr,
                      MobilePanelHost *panels = nullptr, QWidget *parent = nullptr);

    QLineEdit *field() const { return _field; }
    // The server ids of the rows, top to bottom.
    QStringList shownIds() const { return _shownIds; }
    void setText(const QString &text);

private:
    void rebuild();
    void open(const QString &guildId);
    void togglePin(const QString &guildId);
    void sortBy(const QString &sort);

    PlimorContext &_context;
    std::function<void()> _close;
    QScrollArea *_controller;
    QPointer<MobilePanelHost> _panels;
    QString _text;
    QLineEdit *_field = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_bodyColumn = nullptr;
    QStringList _shownIds;
};

} // namespace plimor
