#pragma once

// An account as large as a heavy user's, for measuring the client against:
// what its start-up holds grows with the servers, the conversations and the
// stored history, not with the everyday demo's handful.

#include "support/fake_service/fake_records.h"

namespace plimor::test {

struct LargeAccountSize {
    int servers = 100;
    // Text channels per server; the first `historyChannelsPerServer` of them
    // carry `messagesPerChannel` messages, the rest are quiet. Each server
    // has a voice channel besides.
    int textChannelsPerServer = 3;
    int historyChannelsPerServer = 2;
    int messagesPerChannel = 50;
    // Direct conversations, each with another person and one message; the
    // first `friends` of those people are friends.
    int conversations = 1000;
    int friends = 200;
    // Members of each server besides the user, drawn from the conversation
    // partners, who write its messages.
    int membersPerServer = 20;
};

// Seeds the account of `userId` with `size` (servers and their channels in
// creation order, "general" first), read up to a few messages before the
// end of each channel with history, and a settings record. Deterministic:
// the same size gives the same names, texts and order every time.
FakeSeededAccount seedLargeAccount(FakeRecords &records, const QString &userId,
                                   const LargeAccountSize &size = LargeAccountSize());

} // namespace plimor::test
