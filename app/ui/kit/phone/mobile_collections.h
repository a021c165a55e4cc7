#pragma once

#include "core/json/json.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>

namespace plimor {

class PlimorContext;

// Store items in order of first appearance of their group, each group in
// item order. The key is an item's "collection", else its "kind", else
// "collection".
struct StoreItemGroup {
    QString key;
    QList<JsonMap> items;
};
QList<StoreItemGroup> groupStoreItems(const QList<JsonMap> &items);

// Store cards. On the phone, grouped under headers in horizontally scrolling
// rows whose cards take 72 % of the window's width (220 to 290); elsewhere a
// plain column of the cards.
class MobileCollections : public QWidget {
    Q_OBJECT

public:
    using ItemBuilder = std::function<QWidget *(const JsonMap &item)>;

    MobileCollections(PlimorContext &context, QList<JsonMap> items, ItemBuilder itemBuilder, QWidget *parent = nullptr);

    // The width of one card on a screen `screenWidth` wide.
    static qreal cardWidth(qreal screenWidth);
    // The boxes holding the cards, in order (phone layout only).
    QList<QWidget *> cardBoxes() const { return _boxes; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitCards();

    QList<QWidget *> _boxes;
    QPointer<QWidget> _window;
};

} // namespace plimor
