// The service double as a program: REST and gateway on 127.0.0.1, a demo
// account, and a signing key for translation packs; with a folder to keep
// them in, the password, the key, the port, the accounts, the sessions and
// what the accounts made outlive a restart. With a probe program, the demo's
// people have voice and video on the SFU double.

#include "support/demo_service/demo_keep.h"
#include "support/demo_service/demo_people.h"
#include "support/demo_service/demo_replies.h"
#include "support/demo_service/demo_seed.h"
#include "support/demo_service/demo_update.h"
#include "support/fake_service/fake_update_routes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <cstdio>

using namespace plimor::test;
using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"plimor-demo-service"_s);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"A local stand-in for the Plimor service, with a demo account."_s);
    parser.addHelpOption();
    const QCommandLineOption originFile(
        u"origin-file"_s, u"Writes the origin, the pack key and the update key there, one a line, once listening."_s,
        u"path"_s);
    const QCommandLineOption password(
        u"password"_s, u"The demo account's password (the kept one, else drawn, when absent)."_s, u"password"_s);
    const QCommandLineOption keepIn(
        u"keep-in"_s,
        u"Keeps the password, keys, port, accounts, sessions and what the accounts made in this owner-only folder "
        "across starts."_s,
        u"folder"_s);
    const QCommandLineOption large(
        u"large-account"_s,
        u"Seeds a large account instead (100 servers, 1 000 conversations, 50 messages in each of 200 channels)."_s);
    const QCommandLineOption sfuProbe(
        u"sfu-probe"_s,
        u"Starts the SFU double and, with this program (plimor_sfu_probe), the people with media: Bruno with a "
        "camera and a screen share and Carla without video in Lounge; Bruno answers a call after two seconds, on "
        "the relay."_s,
        u"program"_s);
    const QCommandLineOption ringAfter(u"ring-after"_s,
                                       u"Bruno rings the user once, this many seconds after the user first signs in."_s,
                                       u"seconds"_s);
    const QCommandLineOption offerUpdate(
        u"offer-update"_s,
        u"The service names a newer latest release than the client's, so the update notice shows, and its download "
        "area offers that release signed with a key made for the run (the origin file's third line), as a small "
        "package that takes about 20 seconds to come."_s);
    const QCommandLineOption unsupported(
        u"unsupported"_s,
        u"The service names a minimum release above the client's, so the client is blocked until it updates, and its "
        "download area offers that release as --offer-update does."_s);
    parser.addOption(originFile);
    parser.addOption(offerUpdate);
    parser.addOption(unsupported);
    parser.addOption(password);
    parser.addOption(keepIn);
    parser.addOption(large);
    parser.addOption(sfuProbe);
    parser.addOption(ringAfter);
    parser.process(application);
    bool ringTimeRead = true;
    const double ringSeconds = parser.isSet(ringAfter) ? parser.value(ringAfter).toDouble(&ringTimeRead) : 0;
    if (!ringTimeRead || ringSeconds < 0 || ringSeconds > 86400) {
        std::fprintf(stderr, "--ring-after takes a number of seconds from 0 to 86400\n");
        return 1;
    }

    FakeService service;
    // A request the double does not know is answered 501 and named here, so
    // that a person sees what the demo lacks.
    service.setUnroutedReporter([](const QString &message) { std::fprintf(stderr, "%s\n", qPrintable(message)); });
    DemoKeep keep;
    const bool keeping = parser.isSet(keepIn);
    QString error;
    if (keeping && !keep.open(parser.value(keepIn), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The last start's port when it is free, so that a client that outlived
    // the restart finds the service where it was.
    if (!service.start(keep.port())) {
        std::fprintf(stderr, "The demo service could not listen on 127.0.0.1\n");
        return 1;
    }
    keep.setPort(quint16(QUrl(service.origin()).port()));
    const DemoSeed seed = seedDemo(service, parser.isSet(password) ? parser.value(password) : keep.password(),
                                   parser.isSet(large) ? DemoSize::large : DemoSize::everyday, keep.signingKey());
    if (keeping) {
        keep.setPassword(seed.password);
        keep.setSigningKey(seed.languagePackSigningKey);
        keep.restore(service.records());
        const auto save = [&keep, &service] {
            if (!keep.save(service.records(), service.clock().nowMs() / 1000))
                std::fprintf(stderr, "The demo service cannot keep its sessions\n");
        };
        save();
        // After every answer, not at exit: the service is stopped with a
        // signal, and a sign-in it gave must survive that.
        QObject::connect(&service, &FakeService::requestAnswered, &service, save);
    }
    if (parser.isSet(offerUpdate) || parser.isSet(unsupported))
        offerNewerRelease(service, parser.isSet(unsupported));
    // Made for every run, never kept: the client takes it on its command line.
    const FakeUpdateSigner updateSigner;
    // A client held below the minimum finds the release that lifts it.
    if (parser.isSet(offerUpdate) || parser.isSet(unsupported))
        publishDemoUpdate(service, updateSigner);
    else
        publishDemoCurrentRelease(service, updateSigner);
    DemoPeople people(service, seed.account);
    DemoReplies replies(service, seed.account);
    if (!parser.isSet(large)) {
        if (parser.isSet(sfuProbe) && !people.startMedia(parser.value(sfuProbe), &error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
        if (parser.isSet(ringAfter))
            people.ringAfterSignIn(plimor::Milliseconds(qint64(ringSeconds * 1000)));
    }
    std::printf("Plimor demo service on %s\n", qPrintable(service.origin()));
    std::printf("Sign in with e-mail %s and password %s\n", qPrintable(seed.email), qPrintable(seed.password));
    if (!seed.twoFactorSecret.isEmpty())
        std::printf("Two-factor is on: an authenticator app given the secret %s makes its codes\n",
                    qPrintable(seed.twoFactorSecret));
    if (parser.isSet(ringAfter) && !parser.isSet(large))
        std::printf("Bruno rings you once, %g seconds after you sign in\n", ringSeconds);
    std::fflush(stdout);

    if (parser.isSet(originFile)) {
        QSaveFile file(parser.value(originFile));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(
                (service.origin() + u'\n' + seed.languagePackKey + u'\n' + updateSigner.publicKeyBase64() + u'\n')
                    .toUtf8()) < 0 ||
            !file.commit()) {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(parser.value(originFile)));
            return 1;
        }
    }
    return QCoreApplication::exec();
}
