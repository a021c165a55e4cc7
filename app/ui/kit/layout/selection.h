#pragma once

#include <QObject>
#include <memory>
#include <type_traits>

namespace plimor {

// Re-evaluates `select` on every `signal` of `source` and calls `rebuild` only
// when the selected value differs from the last one. The selection is taken
// once at the start, so the first notification that changes nothing is quiet.
// The connection ends when `owner` is destroyed.
template <typename Source, typename Signal, typename Selector, typename Rebuild>
QMetaObject::Connection watchSelection(Source *source, Signal signal, QObject *owner, Selector select, Rebuild rebuild)
{
    using Value = std::decay_t<decltype(select())>;
    auto last = std::make_shared<Value>(select());
    return QObject::connect(source, signal, owner,
                            [last, select = std::move(select), rebuild = std::move(rebuild)]() mutable {
                                Value next = select();
                                if (next == *last)
                                    return;
                                *last = std::move(next);
                                rebuild();
                            });
}

} // namespace plimor
