/*
 * Watches one direct conversation and answers the user's new messages with a quoting reply after a
 * delay. Each requestAnswered signal runs look, which scans the whole conversation for ids missing
 * from _seen and schedules answer for those the user wrote. The reply is stored with its quote
 * before the event and the notifications go out.
 */
#include "support/demo_service/demo_replies.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_message_notifications.h"
#include "support/fake_service/fake_service.h"

using namespace Qt::StringLiterals;

namespace plimor::test {

DemoReplies::DemoReplies(FakeService &service, FakeSeededAccount account, Milliseconds delay)
    : _service(service),
      _account(std::move(account)),
      _delay(delay)
{
    // What the conversation already holds is not answered.
    for (const JsonMap &message : _service.records().messages.value(_account.dmId))
        _seen.insert(string(message[u"id"]));
    connect(&_service, &FakeService::requestAnswered, this, &DemoReplies::look);
}

void DemoReplies::look()
{
    for (const JsonMap &message : _service.records().messages.value(_account.dmId)) {
        const QString id = string(message[u"id"]);
        if (_seen.contains(id))
            continue;
        // Marked now, not when the reply is sent: requests answered during the delay scan the same
        // message again and would schedule a second reply.
        _seen.insert(id);
        // The timer keeps its own copy, so the quote shows the message as it was when it was
        // found.
        if (string(object(message[u"author"])[u"id"]) == _account.userId)
            _pending.push_back(_service.clock().schedule(_delay, [this, kept = message.copy()] { answer(kept); }));
    }
}

void DemoReplies::answer(const JsonMap &message)
{
    FakeRecords &records = _service.records();
    JsonMap reply = records.addMessage(_account.dmId, _account.friendId, u"Got it, talk soon!"_s);
    _seen.insert(string(reply[u"id"]));
    reply.insert(u"reply_to"_s, JsonMap{{u"id"_s, string(message[u"id"])},
                                        {u"author"_s, object(message[u"author"]).copy()},
                                        {u"content_preview"_s, string(message[u"content"]).left(100)}});
    // The stored copy carries the quote too.
    QList<JsonMap> &held = records.messages[_account.dmId];
    for (JsonMap &one : held)
        if (string(one[u"id"]) == string(reply[u"id"]))
            one = reply.copy();
    records.setReadState(_account.friendId, _account.dmId, string(reply[u"id"]));
    _service.publishToChannel(u"MESSAGE_CREATE"_s, reply.copy(), _account.dmId);
    publishMessageNotifications(_service, _account.dmId, reply, message);
}

} // namespace plimor::test
