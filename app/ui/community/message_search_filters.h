#pragma once

#include "core/models/message_search.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// The two filters of the message search, person first: each an outlined
// control showing its label and the chosen option, with a clear button
// while one is chosen. It keeps nothing: the search page holds the options
// and builds the filters again (or calls setOptions) when they change.
// Choosing or clearing never starts a search.
class MessageSearchFilters : public QWidget {
    Q_OBJECT

public:
    // Receives the chosen option, or none for "clear".
    using Callback = std::function<void(std::optional<SearchFilterOption> option)>;

    static constexpr int gap = 8;
    static constexpr QSize popoverSize{360, 440};

    MessageSearchFilters(PlimorContext &context, std::optional<SearchFilterOption> person,
                         std::optional<SearchFilterOption> channel, Callback onPerson, Callback onChannel,
                         QWidget *parent = nullptr);

    void setOptions(std::optional<SearchFilterOption> person, std::optional<SearchFilterOption> channel);

private:
    void rebuild();
    QWidget *control(const Callback &callback, const std::optional<SearchFilterOption> &option, bool person);

    PlimorContext &_context;
    std::optional<SearchFilterOption> _person;
    std::optional<SearchFilterOption> _channel;
    Callback _onPerson;
    Callback _onChannel;
};

// Opens the picker of one filter below `control` (desktop) or in a phone
// sheet, and hands the choice to `callback` when the control is still shown,
// the scope (user, session, open server) has not changed and, for a channel,
// the channel is still one the user may search in. Nothing opens without a
// full session.
QCoro::Task<> openSearchFilterPicker(QPointer<QWidget> control, PlimorContext *context, bool person,
                                     MessageSearchFilters::Callback callback);

} // namespace plimor
