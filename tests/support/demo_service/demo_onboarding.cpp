/*
 * Gives the account's second server three craft roles and a set of questions for new members. The
 * roles are made first because the options of the first question carry their ids; the other two
 * questions grant nothing. The result lands in two places: the roles in the server's own record,
 * the questions in the onboarding records under the server's id. The account must have at least
 * two servers.
 */
#include "support/demo_service/demo_onboarding.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Every key is written even when its value is empty, so an option without an emoji or description
// carries an empty string, and one without roles an empty list.
JsonMap workshopOption(const QString &id, const QString &emoji, const QString &label, const QString &description,
                       JsonList roles = {})
{
    return JsonMap{{u"id"_s, id},
                   {u"emoji"_s, emoji},
                   {u"label"_s, label},
                   {u"description"_s, description},
                   {u"role_ids"_s, roles}};
}

} // namespace

void seedWorkshopOnboarding(FakeRecords &records, const FakeSeededAccount &account)
{
    const QString workshopId = account.guildIds.at(1);
    JsonMap workshop = records.guild(workshopId);
    // Roles that only name a craft: they grant nothing, so onboarding may
    // hand them out.
    const QString woodId = records.nextId();
    // Each call to nextId() gives one role its own id, held here because it is used twice: in the
    // role and in the option that grants it.
    const QString metalId = records.nextId();
    const QString printId = records.nextId();
    // Starts from the roles the workshop already has, so that putting the list back does not drop
    // those added by another seed.
    JsonList roles = workshop[u"roles"].toList();
    roles.append(JsonMap{
        {u"id"_s, woodId}, {u"name"_s, u"Woodworkers"_s}, {u"color"_s, u"#C8925A"_s}, {u"permissions"_s, u"0"_s}});
    roles.append(JsonMap{
        {u"id"_s, metalId}, {u"name"_s, u"Metalworkers"_s}, {u"color"_s, u"#9FB4C7"_s}, {u"permissions"_s, u"0"_s}});
    roles.append(JsonMap{
        {u"id"_s, printId}, {u"name"_s, u"Printers"_s}, {u"color"_s, u"#8BD17C"_s}, {u"permissions"_s, u"0"_s}});
    workshop.insert(u"roles"_s, roles);

    // Question and option ids are plain words and need to be distinct just within their own list.
    // With "multiple" set, someone who picks both wood and metal can be given both roles; the
    // later questions take a single answer.
    const JsonList questions{
        JsonMap{{u"id"_s, u"craft"_s},
                {u"title"_s, u"What do you make?"_s},
                {u"required"_s, true},
                {u"multiple"_s, true},
                {u"options"_s, JsonList{workshopOption(u"wood"_s, u"🪵"_s, u"Woodwork"_s,
                                                       u"Joinery, carving and turning"_s, JsonList{woodId}),
                                        workshopOption(u"metal"_s, u"🔩"_s, u"Metalwork"_s,
                                                       u"Welding, forging and casting"_s, JsonList{metalId}),
                                        workshopOption(u"print"_s, u"🖨️"_s, u"3D printing"_s,
                                                       u"Printers, slicers and filament"_s, JsonList{printId})}}},
        JsonMap{{u"id"_s, u"level"_s},
                {u"title"_s, u"How long have you been at it?"_s},
                {u"required"_s, false},
                {u"multiple"_s, false},
                {u"options"_s, JsonList{workshopOption(u"new"_s, u"🌱"_s, u"Just starting"_s, QString()),
                                        workshopOption(u"some"_s, u"🔧"_s, u"A few years"_s, QString()),
                                        workshopOption(u"long"_s, u"🏅"_s, u"Longer than I admit"_s, QString())}}},
        JsonMap{{u"id"_s, u"evenings"_s},
                {u"title"_s, u"Hear about the workshop evenings?"_s},
                {u"required"_s, false},
                {u"multiple"_s, false},
                {u"options"_s,
                 JsonList{workshopOption(u"yes"_s, u"📅"_s, u"Yes, tell me"_s, u"A note before each evening"_s),
                          workshopOption(u"no"_s, QString(), u"Not now"_s, QString())}}}};
    // Replaces any onboarding already recorded for this server.
    records.onboarding.insert(workshopId, JsonMap{{u"enabled"_s, true}, {u"questions"_s, questions}});
}

} // namespace plimor::test
