// Forum posts: messages of a "forum" channel that carry a "forum" object
// (title, status, tags) and are the roots of their threads. The list is
// newest first and paged by "before"; a new post goes out as
// "MESSAGE_CREATE" and a changed one as "MESSAGE_UPDATE" to the channel's
// viewers.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

#include <variant>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The refusal texts below spell out the title, tag and page limits as numbers, so they change
// together with these. Lengths are counted in UTF-16 units, as QString::size() does.
constexpr int forumTitleLimit = 100;
constexpr int forumContentLimit = 2000;
constexpr int forumPaidContentLimit = 4000;
constexpr int forumTagLimit = 24;
constexpr int forumTagCount = 5;
constexpr int forumPageDefault = 30;
constexpr int forumPageMost = 100;

// The check each route here runs first; nullopt means the request may go on. Access comes before
// the type, so a user who cannot see a channel is not told whether it is a forum.
std::optional<FakeReply> refuseForum(const FakeRecords &records, const QString &channelId, const QString &userId)
{
    const JsonMap channel = records.channel(channelId);
    if (channel.isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
    if (!records.canSee(userId, channelId))
        return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
    if (string(channel[u"type"]) != u"forum")
        return FakeReply::error(400, u"not_forum"_s, u"This channel holds no posts"_s);
    return std::nullopt;
}

bool isForumPost(const JsonMap &message)
{
    return message[u"forum"].isMap() && string(message[u"thread_root_id"]).isEmpty();
}

// A post without a status counts as open, so the "open" filter finds it too.
QString statusOf(const JsonMap &post)
{
    const QString status = string(object(post[u"forum"])[u"status"]);
    return status.isEmpty() ? u"open"_s : status;
}

bool validStatus(const QString &status)
{
    return status == u"open" || status == u"resolved" || status == u"closed";
}

// The tags as the service keeps them, or the reason it refuses them.
std::variant<JsonList, FakeReply> tagsOf(const Json &value)
{
    // Null means no tags, as absence does, so a PATCH with "tags" null clears them.
    if (value.isAbsent() || value.isNull())
        return JsonList();
    if (!value.isList())
        return FakeReply::error(400, u"invalid_forum_tags"_s, u"Tags are a list"_s);
    JsonList tags;
    for (const Json &tag : *value.asList()) {
        // " qt " is kept as "qt", and a tag of spaces is refused as empty. The length is that of
        // the trimmed text.
        const QString text = tag.toText().trimmed();
        if (text.isEmpty() || text.size() > forumTagLimit)
            return FakeReply::error(400, u"invalid_forum_tags"_s, u"A tag holds 1 to 24 characters"_s);
        tags.append(text);
    }
    // Counted after the loop, so a list of six with one bad tag is refused for the tag. Repeated
    // tags are kept and counted one by one.
    if (tags.size() > forumTagCount)
        return FakeReply::error(400, u"invalid_forum_tags"_s, u"At most 5 tags"_s);
    return tags;
}

// Filters given together must all hold, and an empty one lets the post through. With "q" as
// "crash" and "forum_tag" as "Linux", a post titled "Crash on start" and tagged "linux" matches,
// one tagged "linux-arm" does not: the search looks for a part of the title or text, the tag is
// compared whole, both without regard to case.
bool matches(const JsonMap &post, const FakeRequest &request)
{
    const JsonMap forum = object(post[u"forum"]);
    const QString search = request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded).trimmed();
    if (!search.isEmpty() && !string(forum[u"title"]).contains(search, Qt::CaseInsensitive) &&
        !string(post[u"content"]).contains(search, Qt::CaseInsensitive))
        return false;
    const QString tag = request.query.queryItemValue(u"forum_tag"_s, QUrl::FullyDecoded).trimmed();
    if (!tag.isEmpty()) {
        bool tagged = false;
        for (const Json &held : forum[u"tags"].toList())
            tagged = tagged || held.toText().compare(tag, Qt::CaseInsensitive) == 0;
        if (!tagged)
            return false;
    }
    const QString status = request.query.queryItemValue(u"forum_status"_s, QUrl::FullyDecoded);
    return status.isEmpty() || statusOf(post) == status;
}

} // namespace

void installForumRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/channels/{id}/forum-posts"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseForum(records, channelId, userId))
                          return *refused;
                      // Refused here because matches() only compares: an unknown status would
                      // otherwise give an empty page instead of an error.
                      const QString status = request.query.queryItemValue(u"forum_status"_s);
                      if (!status.isEmpty() && !validStatus(status))
                          return FakeReply::error(400, u"invalid_forum_status"_s, u"Unknown status"_s);
                      int limit = forumPageDefault;
                      // Without "limit" the page holds up to 30; "limit=" with no number is
                      // refused like 0 or 101.
                      if (request.query.hasQueryItem(u"limit"_s)) {
                          bool number = false;
                          limit = request.query.queryItemValue(u"limit"_s).toInt(&number);
                          if (!number || limit < 1 || limit > forumPageMost)
                              return FakeReply::error(400, u"invalid_limit"_s, u"A page holds 1 to 100 posts"_s);
                      }
                      // 0 stands for no bound, and text that is not a number reads as 0 as well.
                      // Ids are compared as numbers because as text "9" would come after "10".
                      const QString beforeText = request.query.queryItemValue(u"before"_s);
                      const qint64 before = beforeText.isEmpty() ? 0 : beforeText.toLongLong();
                      JsonList page;
                      const QList<JsonMap> all = records.messages.value(channelId);
                      // The channel's messages lie oldest first, so the walk goes backwards, and
                      // the limit counts only posts that pass. With posts 1 to 5 and a limit of 2,
                      // the first page is 5 and 4, and "before" 4 then gives 3 and 2.
                      for (auto post = all.crbegin(); post != all.crend() && page.size() < limit; ++post) {
                          if (!isForumPost(*post) || !matches(*post, request))
                              continue;
                          if (before > 0 && string((*post)[u"id"]).toLongLong() >= before)
                              continue;
                          page.append(post->copy());
                      }
                      return FakeReply::json(page);
                  }));

    // A retry that carries the nonce of a post the service already took
    // gives that post back instead of a second one.
    service.route(
        "POST", u"/channels/{id}/forum-posts"_s,
        service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
            const QString channelId = request.param(u"id"_s);
            if (std::optional<FakeReply> refused = refuseForum(records, channelId, userId))
                return *refused;
            const JsonMap body = request.json().toMap();
            const QString title = string(body[u"title"]).trimmed();
            const QString content = string(body[u"content"]).trimmed();
            if (title.isEmpty() || content.isEmpty())
                return FakeReply::error(400, u"invalid_forum_post"_s, u"A post needs a title and text"_s);
            // The flag on the user's record picks the limit for the text: 3000 characters pass
            // with it and are refused without. The title limit is the same for both.
            const bool paid = object(records.user(userId)[u"flags"])[u"orvane"].isTrue();
            if (title.size() > forumTitleLimit || content.size() > (paid ? forumPaidContentLimit : forumContentLimit))
                return FakeReply::error(400, u"forum_post_too_long"_s, u"The post is too long"_s);
            const std::variant<JsonList, FakeReply> tags = tagsOf(body[u"tags"]);
            if (const FakeReply *refused = std::get_if<FakeReply>(&tags))
                return *refused;
            // A retry must match channel, nonce and author, so two users who happen on the same
            // nonce get a post each. The held post is answered as it stands and not published
            // again. The checks above run first, so a retry has to pass them too.
            const QString nonce = string(body[u"nonce"]);
            for (const JsonMap &held : records.messages.value(channelId)) {
                if (!nonce.isEmpty() && string(held[u"nonce"]) == nonce &&
                    string(object(held[u"author"])[u"id"]) == userId)
                    return FakeReply::json(held.copy());
            }
            // Nothing is added until the checks have passed. Title, tags and nonce go in before
            // the publish, so the event and the reply show the same complete post.
            JsonMap post = records.addMessage(channelId, userId, content);
            post.insert(u"forum"_s,
                        JsonMap{{u"title"_s, title}, {u"status"_s, u"open"_s}, {u"tags"_s, std::get<JsonList>(tags)}});
            if (!nonce.isEmpty())
                post.insert(u"nonce"_s, nonce);
            // Moves the author's read position to the new post, so that their own post does not
            // wait for them as unread.
            records.setReadState(userId, channelId, string(post[u"id"]));
            service.publishToChannel(u"MESSAGE_CREATE"_s, post.copy(), channelId);
            return FakeReply::json(post.copy());
        }));

    // The author changes the title, tags and status; the owner of the
    // forum's guild, who moderates it, may too. The opening text stays.
    service.route(
        "PATCH", u"/channels/{id}/forum-posts/{post}"_s,
        service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
            const QString channelId = request.param(u"id"_s);
            if (std::optional<FakeReply> refused = refuseForum(records, channelId, userId))
                return *refused;
            JsonMap post = records.message(channelId, request.param(u"post"_s));
            // An ordinary message or a reply in a thread gets the same 404 as an id that does not
            // exist.
            if (post.isEmpty() || !isForumPost(post))
                return FakeReply::error(404, u"not_found"_s, u"Unknown post"_s);
            const QString owner = string(records.guild(string(records.channel(channelId)[u"guild_id"]))[u"owner_id"]);
            if (string(object(post[u"author"])[u"id"]) != userId && owner != userId)
                return FakeReply::error(403, u"forbidden"_s, u"Only the author or a moderator may edit"_s);
            const JsonMap body = request.json().toMap();
            // The edits go into a copy, so a good title followed by a bad status leaves the held
            // post as it was.
            JsonMap forum = object(post[u"forum"]).copy();
            if (body.contains(u"title")) {
                const QString title = string(body[u"title"]).trimmed();
                if (title.isEmpty() || title.size() > forumTitleLimit)
                    return FakeReply::error(400, u"invalid_forum_post"_s, u"A title holds 1 to 100 characters"_s);
                forum.insert(u"title"_s, title);
            }
            // A given list replaces the old tags whole; a field left out of the body keeps its
            // value.
            if (body.contains(u"tags")) {
                const std::variant<JsonList, FakeReply> tags = tagsOf(body[u"tags"]);
                if (const FakeReply *refused = std::get_if<FakeReply>(&tags))
                    return *refused;
                forum.insert(u"tags"_s, std::get<JsonList>(tags));
            }
            if (body.contains(u"status")) {
                const QString status = string(body[u"status"]);
                if (!validStatus(status))
                    return FakeReply::error(400, u"invalid_forum_status"_s, u"Unknown status"_s);
                forum.insert(u"status"_s, status);
            }
            post.insert(u"forum"_s, forum);
            post.insert(u"edited_at"_s, FakeRecords::timestamp(records.now()));
            service.publishToChannel(u"MESSAGE_UPDATE"_s, post.copy(), channelId);
            return FakeReply::json(post.copy());
        }));
}

} // namespace plimor::test
