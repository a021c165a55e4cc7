#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// Builds a community panel's content.
using CommunityPanelBuilder = std::function<QWidget *(PlimorContext &context)>;

// The titled panel of the community features (thread lists, poll and
// announcement editors, live points): a card above its control on the
// desktop, a bottom sheet in the narrow layout. Completes with the value the
// content closes it with (closeCommunityPanel), an invalid value when it is
// dismissed.
QCoro::Task<QVariant> showCommunityPanel(QPointer<QWidget> context, PlimorContext *plimor,
                                         CommunityPanelBuilder builder, QString title,
                                         std::optional<QRectF> anchor = std::nullopt);

template <typename T>
QCoro::Task<std::optional<T>> showCommunityPanelFor(QPointer<QWidget> context, PlimorContext *plimor,
                                                    CommunityPanelBuilder builder, QString title,
                                                    std::optional<QRectF> anchor = std::nullopt)
{
    const QVariant value = co_await showCommunityPanel(context, plimor, std::move(builder), std::move(title), anchor);
    if (!value.isValid() || !value.canConvert<T>())
        co_return std::nullopt;
    std::optional<T> result = value.value<T>();
    co_return result;
}

// Closes the community panel holding `content` with `result`, in either form.
void closeCommunityPanel(QWidget *content, QVariant result);

// The desktop card: the title over the scrolling content, at most 380 wide
// and 78 % of `windowHeight` high.
class CommunityPanelCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 380;
    static constexpr qreal maxHeightShare = 0.78;
    static constexpr qreal radius = 16;

    CommunityPanelCard(PlimorContext &context, const QString &title, QWidget *content, int windowHeight,
                       QWidget *parent = nullptr);

    QSize sizeHint() const override;
    // The title and the whole content at `width`, within the height cap, so
    // that wrapping content is not cut short where it would fit.
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QWidget *_scroll;
    int _windowHeight;
};

} // namespace plimor
