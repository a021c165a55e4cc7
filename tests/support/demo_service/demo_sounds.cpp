/*
 * Fills the soundboards of the account's first two servers and the popular list, and serves a
 * generated tone for each sound. seedDemoSounds draws an id per sound and passes it to addSound,
 * which renders the tone, registers it as a file and returns the record that points at it. The id
 * ties these together, since it also names the file. The service must already have its base URL
 * and the account at least two servers.
 */
#include "support/demo_service/demo_sounds.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"

#include <QtEndian>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

constexpr int sampleRate = 22050;

// A mono 16-bit WAVE file of a sine at `pitch` Hz, fading out.
QByteArray toneFile(double pitch, double seconds)
{
    // At 0.6 seconds this is 13230 samples, or 26460 bytes at two bytes each. The loop writes
    // every one of them, so the buffer can start uninitialized.
    const int samples = int(sampleRate * seconds);
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int index = 0; index < samples; ++index) {
        const double fade = 1.0 - double(index) / samples;
        // The factor 0.4 keeps the peak near 13106, well inside the range of qint16, so the cast
        // below cannot overflow.
        const double value = std::sin(2 * std::numbers::pi * pitch * index / sampleRate) * fade * 0.4;
        qToLittleEndian<qint16>(qint16(value * 32767), pcm.data() + index * 2);
    }
    QByteArray file;
    const auto add32 = [&file](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        file.append(bytes, 4);
    };
    const auto add16 = [&file](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        file.append(bytes, 2);
    };
    file.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus the samples.
    add32(quint32(36 + pcm.size()));
    file.append("WAVEfmt ");
    add32(16);
    add16(1); // PCM
    add16(1); // mono
    add32(sampleRate);
    // Bytes per second, 44100 here; the next two values are the bytes per sample frame and the
    // bits per sample, and must change with it.
    add32(sampleRate * 2);
    add16(2);
    add16(16);
    file.append("data");
    add32(quint32(pcm.size()));
    file.append(pcm);
    return file;
}

struct DemoSound {
    QString name;
    QString emoji;
    double pitch;
    bool locked = false;
    bool adult = false;
};

JsonMap addSound(FakeService &service, const QString &id, const DemoSound &sound, const QString &status,
                 const QString &userId)
{
    const QString file = u"sound-"_s + id + u".wav"_s;
    addFakeFile(service, file, toneFile(sound.pitch, 0.6), "audio/wav");
    return JsonMap{{u"id"_s, id},
                   {u"sound_id"_s, id},
                   {u"name"_s, sound.name},
                   {u"emoji"_s, sound.emoji},
                   {u"locked"_s, sound.locked},
                   {u"adult"_s, sound.adult},
                   {u"url"_s, service.baseUrl() + u"/files/"_s + file},
                   {u"status"_s, status},
                   {u"user_id"_s, userId}};
}

} // namespace

void seedDemoSounds(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    const QString home = account.guildIds.first();
    const QString workshop = account.guildIds.at(1);
    const QList<DemoSound> homeSounds{
        {u"Applause"_s, u"\U0001F44F"_s, 523.25},
        {u"Drum roll"_s, u"\U0001F941"_s, 196.0},
        {u"Ding"_s, u"\U0001F514"_s, 880.0},
        {u"Party horn"_s, u"\U0001F389"_s, 659.25},
        {u"Sad trombone"_s, u"\U0001F3BA"_s, 233.08},
        {u"Crickets"_s, u"\U0001F997"_s, 1318.5},
        {u"Fanfare"_s, u"\U0001F3C6"_s, 392.0, true},
        {u"Thunder"_s, u"\u26A1"_s, 98.0, true},
        {u"Spicy joke"_s, u"\U0001F336\uFE0F"_s, 740.0, false, true},
    };
    QList<JsonMap> &ownSounds = records.sounds[home];
    JsonList popular;
    for (const DemoSound &sound : homeSounds) {
        const JsonMap stored = addSound(service, records.nextId(), sound, u"approved"_s, account.userId);
        ownSounds.append(stored);
        // The first five sounds that are neither locked nor for adults, here "Applause" to "Sad
        // trombone"; "Crickets" would qualify but comes sixth.
        if (popular.size() < 5 && !sound.locked && !sound.adult)
            popular.append(stored.copy());
    }
    records.popularSounds = popular;
    // Carla's submission waits for the owner.
    ownSounds.append(
        addSound(service, records.nextId(), {u"Cat purr"_s, u"\U0001F408"_s, 110.0}, u"pending"_s, account.memberId));

    // The lock is set on the server itself as well as on each of its sounds below.
    records.guild(workshop).insert(u"soundboard_locked"_s, true);
    for (const DemoSound &sound :
         {DemoSound{u"Saw"_s, u"\U0001FA9A"_s, 311.13, true}, DemoSound{u"Hammer"_s, u"\U0001F528"_s, 146.83, true}})
        records.sounds[workshop].append(
            addSound(service, records.nextId(), sound, u"approved"_s, string(records.guild(workshop)[u"owner_id"])));
}

} // namespace plimor::test
