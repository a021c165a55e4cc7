#pragma once

// Threads of the service double: a root's summary ("thread": count, last
// reply time, last authors) follows its replies.

#include <QString>

namespace plimor::test {

class FakeService;

// Recounts a root's replies, stores the summary on the root and announces it
// as "THREAD_UPDATE" to the channel's viewers.
void publishThreadSummary(FakeService &service, const QString &channelId, const QString &rootId);

} // namespace plimor::test
