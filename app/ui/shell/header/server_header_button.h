#pragma once

#include "core/models/guild.h"
#include "ui/kit/menus/context_region.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>

#include <cstdint>

class QVariantAnimation;

namespace plimor {

class PlimorContext;

// The server's name as a bar at the top of the channel sidebar; a click
// opens the server dropdown below it.
class ServerHeaderButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int barHeight = 48;
    static constexpr int menuWidth = 220;
    static constexpr std::int64_t manageChannelsBit = 8192;
    static constexpr std::int64_t manageServerBit = 32768;

    ServerHeaderButton(PlimorContext &context, Guild guild, QWidget *parent = nullptr);

    const Guild &guild() const { return _guild; }
    bool hovered() const { return _hovered; }
    // True exactly while the dropdown shows.
    bool isOpen() const { return _open; }

    // Opens the dropdown; completes when it closes.
    QCoro::Task<> showMenu();
    // The dropdown's entries, in their order.
    QList<MenuAction> actions();
    // The order of the dropdown over the server menu's entries: overview and
    // boosts, then what the server menu offers of invite, settings and
    // onboarding, new channel and event by permission, notifications and
    // read, and leaving. Missing entries leave their row out; the dividers
    // stay.
    static QList<MenuAction> orderedActions(const QList<MenuAction> &serverMenu, bool manageChannels, bool manageServer,
                                            std::function<void(const QString &page)> open,
                                            std::function<void(const QString &dialog)> openDialog);
    // The label key of a dropdown row.
    static QString labelKey(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // The entries of the server's menu that the dropdown shows.
    QList<MenuAction> serverMenuEntries();
    QWidget *buildDropdown(const QList<MenuAction> &entries);
    void setHovered(bool hovered);
    void setOpen(bool open);
    void animateTint();

    PlimorContext &_context;
    Guild _guild;
    bool _hovered = false;
    bool _open = false;
    qreal _tint = 0;
    QVariantAnimation *_tintAnimation;
};

} // namespace plimor
