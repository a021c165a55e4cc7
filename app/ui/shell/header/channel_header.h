#pragma once

#include "core/models/channel.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;
class PlimorState;

// The header above the routed page: for an open channel what the channel
// is and its tools (calls, threads, group settings, pins, the profile or
// members panel, search); for any other page the page's icon and title.
// Below 900 pixels of window width it is the phone header.
class ChannelHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 48;
    static constexpr int narrowWidth = 900;
    // Without `page` the header follows the state's page key.
    explicit ChannelHeader(PlimorContext &context, std::optional<QString> page = std::nullopt,
                           QWidget *parent = nullptr);

    // The frame hands the routed key on when it changes.
    void setPage(std::optional<QString> page);
    const std::optional<QString> &page() const { return _page; }

    // The object names of the tools after the title, in their order, for a
    // channel shown by the header (none in page mode).
    static QStringList toolNames(const std::optional<Channel> &channel);
    // Whether the header shows a channel: on "chat" and "voice" with one open.
    static bool channelMode(const QString &pageKey, const std::optional<Channel> &channel);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    QString resolvedPage() const;
    bool narrowWindow() const;
    QWidget *buildBar(const QString &pageKey, const std::optional<Channel> &channel);
    QWidget *buildTool(const QString &name, const Channel &channel);

    PlimorContext &_context;
    std::optional<QString> _page;
    bool _narrow = false;
    QPointer<QWidget> _watchedWindow;
};

} // namespace plimor
