#pragma once

#include <glib.h>

#include <functional>
#include <vector>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstElement GstElement;

namespace plimor {

// Keeps each far source of a webrtcbin mapped to its section until its
// first packets are out: a goodbye that comes sooner is held back and
// delivered with the first report after them, and a pause in its packets
// never unmaps it.
void keepFarSourcesMapped(GstElement *webrtc);

// Takes the goodbyes (RTCP BYE) that name a source `early` holds for out of
// a compound RTCP packet, making the buffer writable first when it removes
// one, and adds every source they named to `held`; false when no packet is
// left.
bool withoutEarlyGoodbyes(GstBuffer **buffer, const std::function<bool(guint32 ssrc)> &early,
                          std::vector<guint32> *held);

// A new compound packet: `reports` (none for an empty one) followed by one
// goodbye of the sources.
GstBuffer *withGoodbyes(GstBuffer *reports, const std::vector<guint32> &sources);

} // namespace plimor
