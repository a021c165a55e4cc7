#pragma once

#include "media_test_support.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"

#include <QCoro/QCoroTask>

namespace plimor::test {

// Everything one event stream delivered, in order.
struct EventLog : QObject {
    explicit EventLog(EventStream *source) : stream(source)
    {
        stream->setParent(this);
        connect(stream, &EventStream::received, this, [this](const QVariant &event) { events.append(event.toMap()); });
    }

    bool has(const QString &name, const QString &key = {}, const QVariant &value = {}) const
    {
        return find(name, key, value).has_value();
    }
    std::optional<QVariantMap> find(const QString &name, const QString &key = {}, const QVariant &value = {}) const
    {
        for (const QVariantMap &event : events)
            if (event.value(QStringLiteral("event")) == name && (key.isEmpty() || event.value(key) == value))
                return event;
        return std::nullopt;
    }

    EventStream *stream;
    QList<QVariantMap> events;
};

constexpr int negotiationTimeoutMs = 60000;

// A binding call run to its end; a loaded machine gets a generous limit.
template <typename T>
T settle(QCoro::Task<T> task)
{
    return test::await(std::move(task), negotiationTimeoutMs);
}

} // namespace plimor::test
