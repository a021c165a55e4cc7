#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace plimor {

class AsyncContent;
class PlimorContext;

// The "usage" section: the minutes of use today and over the last seven
// days, and the daily break reminder, which a teen may only lower.
class UsageSettings : public QWidget {
    Q_OBJECT

public:
    explicit UsageSettings(PlimorContext &context, QWidget *parent = nullptr);

    int reloads() const { return _reloads; }

private:
    void load();
    QWidget *figures(const JsonMap &usage);
    QCoro::Task<> editReminder(std::optional<int> current);
    static QCoro::Task<> saveReminder(QPointer<UsageSettings> self, PlimorContext *plimor, std::optional<int> current);

    PlimorContext &_context;
    QWidget *_holder = nullptr;
    QPointer<AsyncContent> _loader;
    int _reloads = 0;
};

// The nine BRL prices, the one now set (in reais) ticked; the chosen one in
// centavos, none when dismissed. An anchored menu below `asking` in a wide
// window, a dialog otherwise.
QCoro::Task<std::optional<int>> chooseBrlPrice(QPointer<QWidget> asking, PlimorContext *context, double price);

// The list, in centavos, and one formatted as the language writes money.
const QList<int> &brlPrices();
QString brlPriceText(int centavos, const QString &language);
// The list price equal to `price` reais to the nearest centavo, if any.
std::optional<int> currentBrlPrice(double price);

} // namespace plimor
