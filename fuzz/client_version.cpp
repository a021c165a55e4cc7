// The client version rules over any text or decoded reply: release numbers
// read back from their own labels and order consistently, the status agrees
// with the releases read, and an installer URL allowed once stays allowed
// (and a refused one refused) after it is written out and read again.

#include "fuzz_support.h"

#include "core/version/client_version.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Compares the four numbers directly, so that compareTo() is checked against something that does
// not depend on it.
bool sameFields(const ClientRelease &a, const ClientRelease &b)
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.build == b.build;
}

void checkRelease(const QString &text)
{
    const std::optional<ClientRelease> release = ClientRelease::parse(text);
    if (!release)
        return;
    check(release->major >= 0 && release->minor >= 0 && release->patch >= 0 && release->build >= 0,
          "release numbers are never negative", text);
    // The label has to carry all four numbers, the build included, or the release read back would
    // differ.
    const std::optional<ClientRelease> again = ClientRelease::parse(release->label());
    check(again && sameFields(*again, *release), "a release reads back from its label", text);
    const std::optional<ClientRelease> bare = ClientRelease::parse(release->version());
    // The version drops the build, so it may not order above its release: 1.2.3 with build 7
    // becomes 1.2.3 with build 0, which comes before it.
    check(bare && bare->build == 0 && bare->compareTo(*release) <= 0, "a version without build reads as build 0");
    check(ClientRelease::fromJson(Json(text)) == release, "a release text reads the same from JSON", text);
}

void checkOrder(const ClientRelease &a, const ClientRelease &b)
{
    // Asks for the exact negation, so both directions must give the same magnitude and not merely
    // opposite signs.
    check(a.compareTo(b) == -b.compareTo(a), "release order is antisymmetric");
    check((a.compareTo(b) == 0) == sameFields(a, b), "releases are level only when equal");
    // The first release plays the minimum and the second the latest, against a fixed current one.
    // They come in any order, even with the minimum above the latest.
    const ClientVersionStatus status = evaluateClientVersion(ClientRelease(0, 3, 88, 101), a, b);
    const ClientRelease current(0, 3, 88, 101);
    // The minimum is tested first because it outranks the latest: with 0.3.88 build 102 as minimum
    // and 0.4.0 as latest, build 101 is below both and must be unsupported, not outdated.
    if (current < a)
        check(status == ClientVersionStatus::unsupported, "below the minimum is unsupported");
    else if (current < b)
        check(status == ClientVersionStatus::outdated, "below the latest is outdated");
    else
        check(status == ClientVersionStatus::current, "at the latest is current");
}

void checkInstaller(const QString &text)
{
    const QUrl url(text);
    const bool allowed = installerUrlAllowed(url);
    // Writing the URL out may change how it is escaped, and the verdict must not depend on that
    // spelling.
    const QUrl rewritten(url.toString(QUrl::FullyEncoded));
    check(installerUrlAllowed(rewritten) == allowed, "an installer URL keeps its verdict when written out", text);
    if (!allowed)
        return;
    check(url.scheme() == u"https" && url.userInfo().isEmpty() && url.port(443) == 443, "an installer is plain https",
          text);
    // The path as a server resolves it (dot segments removed, after
    // decoding) is the path as written, inside the download folder.
    const QString decoded = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
    // Decoding comes before the split, so an escaped dot or slash counts like a plain one. Empty
    // segments are kept, which preserves the leading slash in the join. For example,
    // "/download/x/../f" resolves to "/download/f", which differs from the path as written and
    // fails the check.
    QStringList resolved;
    for (const QString &segment : decoded.split(u'/')) {
        if (segment == u"..") {
            if (!resolved.isEmpty())
                resolved.removeLast();
        } else if (segment != u".") {
            resolved.append(segment);
        }
    }
    check(resolved.join(u'/') == decoded && decoded.startsWith(u"/download/"_s + updatePlatform() + u'/'),
          "an installer path cannot climb out of its folder", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    checkRelease(text);
    checkInstaller(text);
    // The same input also serves as a pair, cut at the first bar, since the order checks need two
    // releases. Both halves must parse before they are compared.
    const qsizetype split = text.indexOf(u'|');
    if (split >= 0) {
        checkRelease(text.left(split));
        checkRelease(text.mid(split + 1));
        const std::optional<ClientRelease> a = ClientRelease::parse(text.left(split));
        const std::optional<ClientRelease> b = ClientRelease::parse(text.mid(split + 1));
        if (a && b)
            checkOrder(*a, *b);
    }

    // The same bytes are read once more, now as a server reply.
    const Json reply = decodedOrAbsent(bytes);
    const ClientVersionInfo info = ClientVersionInfo::fromJson(reply);
    check(info.status == evaluateClientVersion(builtInRelease(), info.minimum, info.latest),
          "the reply's status is the verdict on the releases it names", text);
    check(info.reason == info.reason.trimmed(), "the reason is trimmed");
    if (!reply.isMap())
        check(info.status == ClientVersionStatus::unknown && !info.minimum && !info.latest,
              "an unreadable reply gives the unknown info");
    if (const JsonMap *map = reply.asMap()) {
        const Json &minimum = (*map)[u"minimum"];
        // Applies only when the minimum came as a record and was accepted; without the second
        // condition an empty optional would be read.
        if (const JsonMap *record = minimum.asMap(); record && info.minimum)
            check(info.minimum->build == (*record)[u"build"].toInteger(), "a release record keeps its build");
    }
    return 0;
}
