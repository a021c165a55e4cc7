#pragma once

// The service's file store as far as pictures need it: files under
// "/files/{name}", the still first frame of a picture for "thumbnail=true",
// how often each URL was asked for, and failures and stalls on cue.

#include <QByteArray>
#include <QString>

namespace plimor::test {

class FakeService;

// Stores (or replaces) a file; its URL is service.baseUrl() + "/files/" + name.
void addFakeFile(FakeService &service, const QString &name, QByteArray bytes,
                 QByteArray contentType = "application/octet-stream");
// From now on the file is answered with this status and the service's error
// envelope ("file_unavailable").
void failFakeFile(FakeService &service, const QString &name, int status = 404);
// From now on the head and half the body go out, the rest waits for
// `FakeService::releaseHeld`.
void stallFakeFile(FakeService &service, const QString &name);
// Back to serving the file as stored.
void serveFakeFile(FakeService &service, const QString &name);
// Requests that reached the file store for this target below "/api/v1", path
// and query exactly as sent ("/files/a.png?thumbnail=true").
int fakeFileRequests(FakeService &service, const QString &target);

} // namespace plimor::test
