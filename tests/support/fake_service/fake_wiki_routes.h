#pragma once

// The maker's wiki as the learning centre reads it: JSON documents under
// "/plimor/{slug}.json?lang=…" on the double's own origin, outside "/api/v1"
// and without a session, and the ways the wiki fails on cue.

#include "core/json/json.h"

#include <QString>

namespace plimor::test {

class FakeService;

enum class FakeWikiCue {
    serve,
    moved,          // 301 to another place
    notModified,    // 304
    unavailable,    // 503
    pauseInBody,    // the head and half the body, the rest held
    oneByteTooMany, // 2 097 153 bytes
    exactlyAtLimit, // 2 097 152 bytes, still a valid document
    otherLocale,    // the document says another language
    wrongChecksum,  // an article whose checksum does not match
};

// A valid article of the product: its checksum computed over the canonical
// form, as the wiki publishes it.
JsonMap fakeWikiArticle(const QString &slug, const QString &language, const QString &title, const QString &markdown);
// A valid index listing `guides` (maps with at least "slug" and "titulo")
// and `videos`.
JsonMap fakeWikiIndex(const QString &language, JsonList guides, JsonList videos = JsonList());
// Recomputes an article's checksum after a test changed it.
void sealFakeWikiArticle(JsonMap article);

// Stores a document under its language and slug ("indice" for the index).
void addFakeWikiDocument(FakeService &service, const QString &language, const QString &slug, JsonMap document);
void setFakeWikiCue(FakeService &service, const QString &slug, FakeWikiCue cue);
// Every document answered as `cue` (the wiki gone, say).
void setFakeWikiCueForAll(FakeService &service, FakeWikiCue cue);
// Requests for a slug so far, any language.
int fakeWikiRequests(FakeService &service, const QString &slug);

} // namespace plimor::test
