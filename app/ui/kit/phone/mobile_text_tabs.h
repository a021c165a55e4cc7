#pragma once

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>

#include <functional>
#include <utility>

namespace plimor {

class PlimorContext;

// A scrolling row of text tabs; the selected one is underlined in the
// primary colour. Tabs are (key, translation key) pairs in their order.
class MobileTextTabs : public QScrollArea {
    Q_OBJECT

public:
    using Tabs = QList<std::pair<QString, QString>>;

    MobileTextTabs(PlimorContext &context, Tabs tabs, QString selected,
                   std::function<void(const QString &key)> onSelect, QWidget *parent = nullptr);

    // The tab buttons, in order; a button's "tabKey" property holds its key.
    QList<QAbstractButton *> buttons() const { return _buttons; }

private:
    QList<QAbstractButton *> _buttons;
};

} // namespace plimor
