// The messages around a jumped-to message, over any decoded replies: the
// first element of a list is the opening reply, the others further pages
// (older, or newer when they say "newer": true) or, with "update", a newer
// copy of one message.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/models/ids.h"
#include "core/models/message_context_window.h"

#include <QHash>
#include <QSet>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Every window is opened for this one channel, so each message it holds must name it.
const QString channelId = QStringLiteral("1");

QString idOf(const JsonMap &message)
{
    return string(message[u"id"]);
}

// Extends the window by one page and compares it with a copy of its messages and flags taken
// beforehand, whether the page is accepted or refused.
void checkExtend(MessageContextWindow &window, const JsonMap &reply)
{
    const bool newer = reply[u"newer"].isTrue();
    const QList<JsonMap> held = window.messages();
    const bool hadBefore = window.hasBefore(), hadAfter = window.hasAfter();
    try {
        window.extend(reply, newer);
    } catch (const FormatError &) {
        check(window.messages() == held && window.hasBefore() == hadBefore && window.hasAfter() == hadAfter,
              "a refused page leaves the window as it was");
        return;
    }
    // A newer page may move only hasAfter() and an older one only hasBefore(), so the opposite
    // flag is compared.
    check(newer ? window.hasBefore() == hadBefore : window.hasAfter() == hadAfter,
          "a page changes only its own side's flag");

    QSet<QString> ids;
    // One id that does not read as an integer switches off the order check for the whole window.
    bool allNumeric = true;
    for (const JsonMap &message : window.messages()) {
        check(string(message[u"channel_id"]) == channelId, "the window holds only its channel's messages");
        check(!ids.contains(idOf(message)), "a message is held once");
        ids.insert(idOf(message));
        allNumeric = allNumeric && readUnboundedInteger(idOf(message)).has_value();
    }
    // The held copy wins over the page's; of copies held twice, the later.
    QHash<QString, JsonMap> heldById;
    // Inserting an id again replaces the earlier entry, which leaves the later of two held copies
    // to compare with.
    for (const JsonMap &message : held)
        heldById.insert(idOf(message), message);
    for (const JsonMap &message : window.messages())
        if (const auto it = heldById.constFind(idOf(message)); it != heldById.cend())
            check(message.isSameAs(*it), "a held message keeps its held copy");
    // Counted by distinct id, as copies held twice may be merged: three held messages of which two
    // share an id need only two afterwards.
    check(window.messages().size() >= heldById.size(), "no held message is lost");
    for (const Json &message : objects(reply[u"messages"]))
        check(ids.contains(idOf(message.toMap())), "every message of a page is held");
    if (allNumeric)
        for (qsizetype i = 1; i < window.messages().size(); ++i)
            check(compareMessageIds(window.messages()[i - 1], window.messages()[i]) <= 0, "messages go oldest first");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Json value = decodedOrAbsent(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    const JsonList *steps = value.asList();
    if (!steps || steps->isEmpty())
        return 0;
    // Optional because the constructor can refuse the opening reply by throwing; the window must
    // outlive the try block that builds it.
    std::optional<MessageContextWindow> window;
    try {
        window.emplace(channelId, steps->at(0).toMap());
    } catch (const FormatError &) {
        return 0;
    }
    for (qsizetype i = 1; i < steps->size(); ++i) {
        const JsonMap step = steps->at(i).toMap();
        // Only a map under "update" makes the step an update. With any other value there, or none,
        // the step is taken as a page.
        if (const JsonMap *message = step[u"update"].asMap()) {
            const qsizetype count = window->messages().size();
            window->update(*message);
            // Equal counts also rule out that an update removes a message.
            check(window->messages().size() == count, "an update never adds a message");
        } else {
            checkExtend(*window, step);
        }
    }
    return 0;
}
