// GET "/discovery/guilds": one page of the public server list, and the
// catalogue a person browses in the demo.

#include "support/fake_service/fake_discovery_routes.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Keys of a listed guild's record that only the double reads.
const QString discoverySectionsKey = u"discovery_sections"_s;
// Head count a listed guild starts from; discoveryListedEntry adds the stored members to it. The
// reply never carries this key itself.
const QString discoveryBaseMembersKey = u"discovery_members"_s;

// Decides whether a guild belongs to the section a request names. "all" takes each guild, "fans"
// goes by the guild's own flag and ignores its section list, and other names must match an entry
// of that list exactly, so an unlisted name simply yields no guilds.
bool inDiscoverySection(const JsonMap &guild, const QString &section)
{
    if (section == u"all")
        return true;
    if (section == u"fans")
        return guild[u"fan_community"].isTrue();
    const JsonList sections = guild[discoverySectionsKey].toList();
    return std::any_of(sections.begin(), sections.end(), [&](const Json &one) { return one.toText() == section; });
}

// Builds the card one viewer gets for a guild: a chosen set of stored fields, then counts and
// flags worked out for this request. The membership lookup uses the viewer's id, so the same guild
// can give different cards to two people.
JsonMap discoveryListedEntry(const FakeRecords &records, const JsonMap &guild, const QString &userId)
{
    const QString id = string(guild[u"id"]);
    const bool joined = records.isMember(id, userId);
    // The seeded base and the real member list are added, so a join still moves the number: a base
    // of 40 with 2 stored members shows 42.
    const qint64 members = guild[discoveryBaseMembersKey].toInteger() + records.members.value(id).size();
    JsonMap entry;
    // Fields are picked by name rather than copied wholesale, which keeps the double's own section
    // and base-count keys out of the reply. A new field on the guild record reaches clients only
    // once it is named here. Absent fields stay absent instead of being sent as empty values.
    for (const QString &key : {u"id"_s, u"name"_s, u"description"_s, u"icon_url"_s, u"banner_url"_s, u"owner_id"_s,
                               u"category"_s, u"official"_s, u"verified_official"_s, u"fan_community"_s, u"features"_s,
                               u"private"_s, u"age_rating"_s, u"public_page"_s})
        if (!guild[key].isAbsent())
            entry.insert(key, guild[key]);
    entry.insert(u"member_count"_s, members);
    // Whole-number division, so 42 members show 14 online and 2 members show 0.
    entry.insert(u"online_count"_s, members / 3);
    entry.insert(u"joined"_s, joined);
    // Privacy does not hide a listed guild; it stays in the results and is marked as not joinable.
    entry.insert(u"joinable"_s, !guild[u"private"].isTrue());
    return entry;
}

QByteArray discoveryPng(const QImage &image)
{
    QByteArray bytes;
    // The buffer writes straight into bytes, which is therefore declared first and outlives it.
    // Saving to a device needs the format named, since there is no file suffix to tell it from.
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

// Shapes only: the double has no fonts to write with.
QByteArray catalogueBanner(int index)
{
    // A new QImage holds undefined pixels, so the wash that covers the whole rectangle has to be
    // painted before the shapes.
    QImage image(480, 270, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hue steps by 37 degrees a server and wraps at 360: index 10 gives 370, hence 10, and the
    // second colour lies 60 degrees further, at 70. As 37 and 360 share no factor, the starting
    // hue does not repeat within 360 servers.
    const QColor from = QColor::fromHsv((index * 37) % 360, 150, 120);
    const QColor to = QColor::fromHsv((index * 37 + 60) % 360, 170, 200);
    QLinearGradient wash(0, 0, image.width(), image.height());
    wash.setColorAt(0, from);
    wash.setColorAt(1, to);
    painter.fillRect(image.rect(), wash);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 60));
    // Four wide, see-through ellipses stand 130 pixels apart, alternately centred at heights 250
    // and 220. With a vertical radius of 70 they run past the bottom edge at 270, so just their
    // tops show, as hills. The index shifts the row right by 0 to 36 pixels.
    for (int hill = 0; hill < 4; ++hill)
        painter.drawEllipse(QPointF(60 + hill * 130 + (index % 5) * 9, 250 - (hill % 2) * 30), 110, 70);
    painter.setBrush(QColor(255, 245, 210, 200));
    // The disc moves left 30 pixels a server through seven places, from x 380 at index 0 to x 200
    // at index 6, then starts over.
    painter.drawEllipse(QPointF(380 - (index % 7) * 30, 70), 28, 28);
    painter.end();
    return discoveryPng(image);
}

// Draws a pale regular polygon on a plain ground. Colour and corner count both follow from the
// index alone, so a server gets the same icon on each run.
QByteArray catalogueIcon(int index)
{
    QImage image(128, 128, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 53) % 360, 140, 170));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 210));
    // Three to six corners in turn: index 0 is a triangle, index 3 a hexagon, and index 4 a
    // triangle again.
    const int sides = 3 + index % 4;
    QPolygonF shape;
    for (int corner = 0; corner < sides; ++corner) {
        // Corners are spread evenly round the circle. Taking off a quarter turn puts the first one
        // at the top, at (64, 24), because y grows downwards in an image.
        const qreal angle = corner * 2 * M_PI / sides - M_PI / 2;
        shape << QPointF(64 + 40 * std::cos(angle), 64 + 40 * std::sin(angle));
    }
    painter.drawPolygon(shape);
    painter.end();
    return discoveryPng(image);
}

// One row of the catalogue. The rows are filled by position, so the order of these fields is part
// of the table's meaning: swapping two of the flags would still compile and would quietly change
// the servers.
struct DiscoveryCatalogueServer {
    const char *name;
    const char *description;
    const char *category;
    // Names as the section filter expects them. Fan communities are not named here, since "fans"
    // is answered from the flag.
    QStringList sections;
    bool official = false;
    bool fan = false;
    bool isPrivate = false;
    bool adult = false;
    // False takes the banner away whatever the server's place; true still leaves it to
    // seedDiscoveryCatalogue, which skips some by index.
    bool banner = true;
};

QList<DiscoveryCatalogueServer> discoveryCatalogue()
{
    const QString featured = u"featured"_s;
    const QString fresh = u"new"_s;
    const QString trending = u"trending"_s;
    // A row's place matters as well as its content, because the seeder derives pictures, missing
    // icons and banners, public pages and member counts from the index. Adding a row at the end
    // leaves the others as they were, while inserting one shifts all that follow. Flags left off a
    // row take the defaults of the struct.
    QList<DiscoveryCatalogueServer> servers{
        {"Plimor Official", "News, updates and the team behind Plimor.", "community", {featured, trending}, true},
        {"Pixel Forge", "Indie game makers sharing builds every Friday.", "gaming", {featured}},
        {"Lo-fi Lounge", "Beats to study and relax to, around the clock.", "music", {featured, trending}},
        {"Starfall Tactics", "The official home of the Starfall Tactics players.", "gaming", {featured}, true},
        {"Anime Night", "Weekly watch parties and seasonal picks.", "anime", {trending}, false, true},
        {"Code Review Club", "Bring a pull request, leave with friends.", "technology", {fresh}},
        {"Study Together", "Silent study rooms and focus timers.", "study", {featured, fresh}},
        {"Cinema Corner", "Films, series and long arguments about endings.", "entertainment", {trending}},
        {"Sora Fan Hub", "Fan art, theories and cosplay for Sora fans.", "anime", {featured}, false, true},
        {"Retro Arcade", "Speedruns and high scores from the 80s and 90s.", "gaming", {}},
        {"Jazz Cellar", "Late-night jams and record recommendations.", "music", {fresh}},
        {"Maker Space", "3D printing, soldering and weekend projects.", "technology", {trending}},
        {"Language Exchange", "Practise Portuguese, Japanese and English with natives.", "study", {}},
        {"Board Game Tavern", "Find a table for tonight's game.", "community", {fresh}},
        {"Velvet Strings Fans", "The fan community of the Velvet Strings band.", "music", {trending}, false, true},
        {"Quiet Garden", "A private circle for plant lovers.", "community", {}, false, false, true},
        {"Midnight Stories", "Horror fiction and writing prompts.", "entertainment", {}, false, false, false, true},
        {"Orbit Racing", "Official league of Orbit Racing.", "gaming", {featured, trending}, true},
        {"Data Science Hub", "Notebooks, datasets and paper clubs.", "technology", {}},
        {"Math Olympiad", "Problem of the day and past papers.", "study", {fresh}},
        {"Comedy Club", "Open mic nights every weekend.", "entertainment", {fresh}},
        {"Mecha Builders", "Model kits and painting tips.", "anime", {}},
        {"Neighbourhood Watch", "Local news and events for the block.", "community", {}},
        {"Chiptune Collective", "Music made with old consoles.", "music", {}},
        {"Dungeon Masters", "Campaign ideas and maps for tabletop games.", "gaming", {trending}},
        {"Linux Corner", "Distros, desktops and dotfiles.", "technology", {featured}},
        {"History Buffs", "From the pyramids to the space race.", "study", {}},
        {"Series Addicts", "Spoiler-tagged talk about every show.", "entertainment", {trending}},
        {"Hikari Fan Club", "Fans of the Hikari idol group.", "anime", {fresh}, false, true},
        {"Volunteers United", "Find a cause and a crew.", "community", {fresh}},
        {"Drum Circle", "Rhythm practice and gear talk.", "music", {}},
        {"Battle Royale Squad", "Find a squad for ranked matches.", "gaming", {fresh}},
        {"Web Makers", "Front-end, back-end and everything between.", "technology", {fresh}},
        {"Exam Season", "Revision plans and moral support.", "study", {trending}},
        {"Podcast Lab", "Record, edit and share your show.", "entertainment", {}},
        {"Manga Readers", "Chapter talk and recommendations.", "anime", {trending}},
        {"Pet Parents", "Cats, dogs and the occasional iguana.", "community", {trending}},
        {"Classical Hour", "Symphonies, sonatas and concert tips.", "music", {}, false, false, false, false, false},
        {"Puzzle Hunters", "Escape rooms and riddles.", "gaming", {}},
        {"Robotics Guild", "Arduino, ROS and competition robots.", "technology", {}},
        {"Book Club", "One book a month, one call a week.", "study", {featured}},
        {"Stand-up Writers", "Jokes workshopped in public.", "entertainment", {}, false, false, true},
        {"Studio Kumo Fans", "For fans of Studio Kumo's films.", "anime", {}, false, true},
        {"Gardeners' Guild", "Seeds, soil and harvest photos.", "community", {}},
        {"Synth Wave", "Analog synths and neon sunsets.", "music", {fresh}},
        {"Racing Sim League", "Wheels, pedals and weekly races.", "gaming", {}},
        {"Security Night", "Capture the flag and safe computing.", "technology", {trending}},
        {"Science Cafe", "Ask a scientist anything.", "study", {}},
        {"Late Show", "After-hours talk for grown-ups.", "entertainment", {}, false, false, false, true},
        {"Cosplay Workshop", "Patterns, props and photo shoots.", "anime", {featured}, false, true},
        {"Run Club", "Training plans and race reports.", "community", {}},
        {"Open Orchestra", "Remote ensembles for every level.", "music", {}, true},
        {"Chess Tower", "Daily puzzles and club matches.", "gaming", {fresh}},
        {"Cloud Native", "Containers and the people who run them.", "technology", {}},
        {"Art School", "Figure drawing and critique nights.", "study", {}},
        {"Trivia Tuesday", "Quiz nights with prizes.", "entertainment", {fresh}},
        {"Isekai Lounge", "Talk about your favourite other worlds.", "anime", {}},
        {"Makers Market", "Crafts, stalls and small shops.", "community", {}, false, false, false, false, false},
        {"Karaoke Kingdom", "Sing along every night.", "music", {trending}, false, true, false, false, false},
        {"Esports Arena", "Tournaments and team tryouts.", "gaming", {featured}, true},
    };
    return servers;
}

} // namespace

// Writes the sections and category on the guild's record and then adds its id to the discoverable
// set, which is what the route tests first. Calling it again replaces the section list instead of
// adding to it.
void listInDiscovery(FakeService &service, const QString &guildId, const QStringList &sections, const QString &category)
{
    FakeRecords &records = service.records();
    JsonMap guild = records.guild(guildId);
    // An empty record ends the call before anything is marked, so the discoverable set gains no id
    // without a guild.
    if (guild.isEmpty())
        return;
    JsonList listed;
    for (const QString &section : sections)
        listed.append(section);
    // Nothing puts the map back into the records, so the change depends on JsonMap sharing its
    // contents with the stored guild. The same holds for the inserts in seedDiscoveryCatalogue.
    guild.insert(discoverySectionsKey, listed);
    // An empty category leaves the one already on the record in place.
    if (!category.isEmpty())
        guild.insert(u"category"_s, category);
    records.discoverable.insert(guildId);
}

// Adds one host account, then for each row a guild, a channel, its pictures and its flags, and
// lists it through listInDiscovery. Each call makes a new host and a new set of guilds, so a
// second call on the same service doubles the list.
int seedDiscoveryCatalogue(FakeService &service)
{
    FakeRecords &records = service.records();
    const QString hostId = records.nextId();
    records.addUser(hostId, u"catalogue-host"_s);
    const QList<DiscoveryCatalogueServer> servers = discoveryCatalogue();
    for (int index = 0; index < servers.size(); ++index) {
        const DiscoveryCatalogueServer &server = servers[index];
        JsonMap guild = records.addGuild(QString::fromUtf8(server.name), hostId);
        const QString id = string(guild[u"id"]);
        records.addChannel(id, u"general"_s, u"text"_s);
        guild.insert(u"description"_s, QString::fromUtf8(server.description));
        const QString icon = u"discovery-icon-"_s + QString::number(index) + u".png"_s;
        // The icon is stored even for servers whose icon_url is then set to null.
        addFakeFile(service, icon, catalogueIcon(index), "image/png");
        // Every seventh server has no icon, every fifth no banner: the cards
        // then show their fallbacks.
        guild.insert(u"icon_url"_s, index % 7 == 6 ? Json(nullptr) : Json(service.baseUrl() + u"/files/"_s + icon));
        // Two conditions have to hold: the row allows a banner, and the index is not 4, 9, 14 and
        // so on. Otherwise the field is an empty string, unlike a missing icon, which is null.
        if (server.banner && index % 5 != 4) {
            const QString banner = u"discovery-banner-"_s + QString::number(index) + u".png"_s;
            addFakeFile(service, banner, catalogueBanner(index), "image/png");
            guild.insert(u"banner_url"_s, service.baseUrl() + u"/files/"_s + banner);
        } else {
            guild.insert(u"banner_url"_s, u""_s);
        }
        guild.insert(u"official"_s, server.official);
        guild.insert(u"verified_official"_s, server.official);
        guild.insert(u"fan_community"_s, server.fan);
        if (server.fan)
            guild.insert(u"features"_s, JsonList{u"fan-community"_s});
        guild.insert(u"private"_s, server.isPrivate);
        if (server.adult)
            guild.insert(u"age_rating"_s, u"adult"_s);
        // Indexes 0, 3, 6 and so on get a public page.
        guild.insert(u"public_page"_s, index % 3 == 0);
        // Scatters the counts between 40 and 9039 while keeping them the same on each run: index 0
        // gives 40, index 1 gives 7959, and index 2 gives 15838 % 9000 + 40 = 6878.
        guild.insert(discoveryBaseMembersKey, qint64(40 + (index * 7919) % 9000));
        listInDiscovery(service, id, server.sections, QString::fromUtf8(server.category));
    }
    return int(servers.size());
}

// Registers the listing behind the login check. The handler keeps a reference to the service's
// records and reads them on each request, so guilds listed after this call are found too.
void installDiscoveryRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    service.route("GET", u"/discovery/guilds"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString section = request.query.queryItemValue(u"section"_s, QUrl::FullyDecoded);
                      // Trimmed and lowered once here and compared with lowered text below, so
                      // case does not matter. A search of nothing but spaces becomes empty and
                      // filters nothing.
                      const QString search =
                          request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded).trimmed().toLower();
                      const QString category = request.query.queryItemValue(u"category"_s, QUrl::FullyDecoded);
                      // A missing or unreadable number parses as 0, and a negative one is raised
                      // to 0, so the index into the list below is never negative.
                      const qint64 offset = std::max<qint64>(0, request.query.queryItemValue(u"offset"_s).toLongLong());
                      qint64 limit = request.query.queryItemValue(u"limit"_s).toLongLong();
                      // An oversized limit falls back to 24 and is not cut to 100: 100 is
                      // honoured, 101 gives 24, and so does a missing limit.
                      if (limit <= 0 || limit > 100)
                          limit = 24;
                      // All filters run before paging, so offsets count matching guilds, not
                      // stored ones. The page is cut from this list in the order of
                      // records.guilds.
                      QList<JsonMap> listed;
                      for (const JsonMap &guild : records.guilds) {
                          if (!records.discoverable.contains(string(guild[u"id"])))
                              continue;
                          if (!inDiscoverySection(guild, section.isEmpty() ? u"all"_s : section))
                              continue;
                          if (!category.isEmpty() && string(guild[u"category"]) != category)
                              continue;
                          // A match in either the name or the description is enough.
                          if (!search.isEmpty() && !string(guild[u"name"]).toLower().contains(search) &&
                              !string(guild[u"description"]).toLower().contains(search))
                              continue;
                          listed.append(guild);
                      }
                      JsonList page;
                      // An offset past the end gives an empty page rather than an error.
                      for (qint64 at = offset; at < listed.size() && at < offset + limit; ++at)
                          page.append(discoveryListedEntry(records, listed[at], userId));
                      // Null tells the client to stop. With 60 matches and a limit of 24 the pages
                      // start at 0, 24 and 48, and the last has no next because 72 is not below
                      // 60.
                      const Json next = offset + limit < listed.size() ? Json(offset + limit) : Json(nullptr);
                      return FakeReply::json(JsonMap{{u"guilds"_s, page}, {u"next_offset"_s, next}});
                  }));
}

} // namespace plimor::test
