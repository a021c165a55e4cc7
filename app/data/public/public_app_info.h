#pragma once

// The public app information file of the product's web site (site texts and
// public links per language) and the fixed public links of the product. Any
// URL taken from the file is vetted: only https pages on the product's own
// hosts are ever offered.

#include "core/async/clock.h"
#include "core/build_constants.h"
#include "core/json/json.h"

#include <QList>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

namespace plimor {

// The app information file as loaded, or the empty fallback when it could
// not be.
struct PublicAppInformation {
    // The decoded file: "site", "links" and "legal", each keyed by language.
    JsonMap data;
    // True for the empty stand-in given when loading failed.
    bool fallback = false;

    // A new empty stand-in on each call, so no caller can change another's.
    static PublicAppInformation fallbackInformation() { return {JsonMap(), true}; }

    // The texts of the information language (empty when missing).
    JsonMap site(const QString &language) const;
    // The link objects of the information language whose "url" passes
    // `publicInformationUrl`; the others are left out.
    QList<JsonMap> links(const QString &language) const;
    QList<JsonMap> legal(const QString &language) const;
};

// The file is written in "pt", "en" and "ja"; any other language reads "en".
QString informationLanguage(const QString &language);

// The trimmed text of a URL on the product's web or help host, https on port
// 443 without user info; the empty text for anything else.
QString publicInformationUrl(const Json &value);

namespace PublicAppLinks {
// https://<help host>/<language>/legal/<document>, each part one encoded
// path segment.
QString legal(const QString &language, const QString &document);
// "terms", "privacy", "guidelines", "help" and "news" to their URLs.
QMap<QString, QString> information(const QString &language);
} // namespace PublicAppLinks

class PublicAppInformationRepository {
public:
    explicit PublicAppInformationRepository(Clock &clock = Clock::instance()) : _clock(clock) {}

    // Scheme and host the public files are read from, without a trailing
    // slash.
    QString origin = QStringLiteral("https://") + build::webHost;

    // Never fails: any problem gives the fallback.
    QCoro::Task<PublicAppInformation> load();

private:
    Clock &_clock;
};

} // namespace plimor
