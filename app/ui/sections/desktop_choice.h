#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>

namespace plimor {

class PlimorContext;

// Opens a 220 wide menu under `context` with one row per label key and
// completes with the index of the row chosen, or with nothing when the menu
// is dismissed (or `context` is gone).
QCoro::Task<std::optional<qsizetype>> desktopChoiceIndex(QPointer<QWidget> context, PlimorContext *plimor,
                                                         QStringList labelKeys);

// The same over (value, label key) pairs: completes with the chosen value.
template <typename T>
QCoro::Task<std::optional<T>> desktopChoice(QPointer<QWidget> context, PlimorContext *plimor,
                                            QList<std::pair<T, QString>> choices)
{
    QStringList keys;
    for (const auto &choice : choices)
        keys.append(choice.second);
    const std::optional<qsizetype> index = co_await desktopChoiceIndex(context, plimor, keys);
    if (!index || *index < 0 || *index >= choices.size())
        co_return std::nullopt;
    co_return choices.at(*index).first;
}

} // namespace plimor
