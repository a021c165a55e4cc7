#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace plimor {

class PlimorContext;

namespace detail {

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<QList<T>> : std::true_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};
template <>
struct IsList<JsonList> : std::true_type {};

// Only lists count as "empty"; an empty map is data like any other.
template <typename T>
bool isEmptyList(const T &value)
{
    if constexpr (IsList<T>::value)
        return value.size() == 0;
    else if constexpr (std::is_same_v<T, Json>)
        return value.asList() && value.asList()->isEmpty();
    else
        return false;
}

} // namespace detail

// Runs a loading operation once, when first shown (the sliver form: when
// first scrolled into its scroll area's view), and shows a spinner, then
// the builder's view of the data; an empty list, when asked, shows the empty
// state; a failure shows the error state with "retry", which loads again.
// Only the newest operation's outcome is shown.
class AsyncContent : public QWidget {
    Q_OBJECT

public:
    // The loaded data, type-erased: whether it is an empty list, and how to
    // draw it.
    struct Loaded {
        bool emptyList = false;
        std::function<QWidget *()> build;
    };
    using Loader = std::function<QCoro::Task<Loaded>()>;

    enum class Phase { idle, loading, failed, loaded, empty };

    AsyncContent(PlimorContext &context, Loader load, bool emptyWhenEmptyList = false, bool sliver = false,
                 QWidget *parent = nullptr);

    // Typed form: `load()` gives a QCoro::Task<T>, `build(data)` a widget.
    template <typename Load, typename Build>
    static AsyncContent *create(PlimorContext &context, Load load, Build build, bool emptyWhenEmptyList = false,
                                bool sliver = false, QWidget *parent = nullptr)
    {
        Loader loader = [load = std::move(load), build = std::move(build)]() { return wrap(load(), build); };
        return new AsyncContent(context, std::move(loader), emptyWhenEmptyList, sliver, parent);
    }

    Phase phase() const { return _phase; }
    QWidget *current() const { return _current; }
    // Starts the operation again (what "retry" does).
    void retry();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    template <typename Task, typename Build>
    static QCoro::Task<Loaded> wrap(Task task, Build build)
    {
        auto data = co_await std::move(task);
        Loaded loaded;
        loaded.emptyList = detail::isEmptyList(data);
        loaded.build = [build, data] { return build(data); };
        co_return loaded;
    }

    void start();
    void followScrollArea();
    bool inView() const;
    void startWhenInView();
    void showView(QWidget *view, Phase phase);
    static QCoro::Task<> run(QPointer<AsyncContent> self, quint64 generation, Loader load);

    PlimorContext &_context;
    Loader _load;
    bool _emptyWhenEmptyList;
    bool _sliver;
    bool _started = false;
    quint64 _generation = 0;
    Phase _phase = Phase::idle;
    QPointer<QWidget> _current;
    // The sliver form's enclosing viewport, watched until the load starts.
    QPointer<QWidget> _viewport;
    QMetaObject::Connection _scrollWatch;
};

} // namespace plimor
