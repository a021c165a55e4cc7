/*
 * Fetches the voters of one poll and shows them as a column of names, each with the options that
 * person chose. The constructor gives AsyncContent two callbacks: loadVoters() makes the request,
 * and build() turns its reply into widgets. The poll's options come from the message held here,
 * while the reply supplies only people and option indices, which chosenText() joins together.
 */
#include "ui/chat/polls/poll_voters.h"

#include "core/json/readers.h"
#include "core/models/user.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The ids are taken by value because the coroutine outlives the call that started it. A missing
// app state or a failed request leaves as an exception for the awaiting side.
QCoro::Task<JsonList> loadVoters(PlimorContext *plimor, QString channelId, QString messageId)
{
    PlimorState *state = plimor->app();
    if (!state)
        throw std::runtime_error("no state");
    const QString path = apiPathOf(u"channels"_s, channelId, u"polls"_s, messageId, u"voters"_s);
    const Json reply = co_await state->services().rest().request(HttpMethod::Get, path);
    JsonList voters = objects(reply);
    co_return voters;
}

} // namespace

PollVotersList::PollVotersList(PlimorContext &context, Message message, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _message(std::move(message))
{
    setObjectName(u"PollVotersList"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    PlimorContext *plimor = &context;
    // Read from _message, as the parameter has been moved from by now. The loader captures these
    // copies and not `this`, so a request under way does not depend on the list.
    const QString channelId = _message.channelId();
    const QString messageId = _message.id();
    _content = AsyncContent::create(
        context, [plimor, channelId, messageId] { return loadVoters(plimor, channelId, messageId); },
        [this](const JsonList &voters) { return build(voters); }, true);
    column->addWidget(_content);
}

QString PollVotersList::chosenText(const MessagePoll &poll, const Json &chosen)
{
    // Walking the poll's options, not the chosen indices, gives the poll's order and drops repeats
    // and indices the poll lacks. With Tea 0, Coffee 1 and Water 2, a choice of [2, 0] reads "Tea,
    // Water".
    const QList<std::int64_t> indices = _indices(chosen);
    QStringList texts;
    for (const PollOption &option : poll.options)
        if (indices.contains(option.index))
            texts.append(option.text);
    return texts.join(u", "_s);
}

QWidget *PollVotersList::build(const JsonList &voters) const
{
    const PlimorTheme &theme = _context.theme();
    // A message without a poll falls back to a default one instead of failing.
    const MessagePoll poll = _message.poll().value_or(MessagePoll());
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *limit =
        plainLabel(_context, _context.t(u"chatVotersLimit"_s), theme.text.bodySmall, theme.colors.onSurfaceVariant);
    limit->setObjectName(u"poll-voters-limit"_s);
    limit->setWordWrap(true);
    // The note about the limit is added before the loop, so it also stands when there are no
    // voters.
    column->addWidget(limit);
    for (const Json &element : voters) {
        const JsonMap voter = object(element);
        const User user(object(voter[u"user"]));
        auto *row = new QWidget;
        row->setObjectName(u"poll-voter-"_s + user.id());
        auto *lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto *name = plainLabel(_context, user.name(), theme.text.bodyMedium, theme.colors.onSurface);
        name->setObjectName(u"poll-voter-name"_s);
        lines->addWidget(name);
        auto *chosen = plainLabel(_context, chosenText(poll, voter[u"options"]), theme.text.bodySmall,
                                  theme.colors.onSurfaceVariant);
        chosen->setObjectName(u"poll-voter-options"_s);
        chosen->setWordWrap(true);
        lines->addWidget(chosen);
        column->addWidget(row);
    }
    return list;
}

} // namespace plimor

#include "moc_poll_voters.cpp"
