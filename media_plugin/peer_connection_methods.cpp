/*
 * Connects the method names the engine calls to the work of a PeerConnection. Handlers are
 * registered by name in a MethodTable. A typical one finds its connection, and often a transceiver
 * record, from ids in the arguments, calls the connection and turns what comes back into a map, an
 * empty success or an error. Handlers keep nothing between calls: what lasts lives in the plugin
 * and in its connections, so ids handed out by one call are how a later one finds its object.
 * Calls that produce or apply descriptions, add candidates or gather statistics pass the result
 * object on and leave the answer to the connection.
 */
#include "media_plugin/codec_capabilities.h"
#include "media_plugin/data_channel.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/peer_connection.h"
#include "media_plugin/rtc_configuration.h"

namespace plimor {

namespace {

using Names = QStringList;

// Short because nearly every line below needs it for argument keys and messages. Bytes are read as
// Latin-1, so a literal with UTF-8 text beyond ASCII would come out garbled; keep these literals
// ASCII.
QString s(const char *text)
{
    return QString::fromLatin1(text);
}

// Runs `body` with the connection the call names, or answers the
// not-found error.
void withConnection(const MethodRequest &request, const std::function<void(PeerConnection &)> &body)
{
    PeerConnection *connection = request.plugin.peerConnection(request.arguments.textOr(s("peerConnectionId")));
    if (!connection) {
        request.peerConnectionNotFound();
        return;
    }
    // The body runs before this function returns, which is why handlers can capture the request
    // and their locals by reference. A body stored for later would hold dangling references.
    body(*connection);
}

// Builds on withConnection: a missing connection is answered there, a missing transceiver here.
// The body runs only when both exist, and from then on answering the request is its job alone.
void withTransceiver(const MethodRequest &request,
                     const std::function<void(PeerConnection &, TransceiverRecord &)> &body)
{
    withConnection(request, [&](PeerConnection &connection) {
        TransceiverRecord *record = connection.transceiverById(request.arguments.textOr(s("transceiverId")));
        if (!record) {
            request.failed(s("Error: transcevier not found!"));
            return;
        }
        body(connection, *record);
    });
}

// The argument key is a parameter because callers name the sender differently: removeTrack sends
// "senderId", the rtpSender methods send "rtpSenderId".
void withSender(const MethodRequest &request, const QString &key,
                const std::function<void(PeerConnection &, TransceiverRecord &)> &body)
{
    withConnection(request, [&](PeerConnection &connection) {
        TransceiverRecord *record = connection.senderById(request.arguments.textOr(key));
        if (!record) {
            request.failed(s("Error: sender not found!"));
            return;
        }
        body(connection, *record);
    });
}

void addSessionMethods(MethodTable &table)
{
    table.add({s("createPeerConnection")}, [](const MethodRequest &request) {
        // The configuration goes to the plugin unparsed, unlike in setConfiguration below, where
        // the handler parses it first.
        PeerConnection *connection = request.plugin.createPeerConnection(request.arguments.value(s("configuration")));
        if (!connection) {
            request.failed(s("Error: the peer connection could not be created"));
            return;
        }
        request.result.success(QVariantMap{{s("peerConnectionId"), connection->id()}});
    });
    table.add({s("createOffer"), s("createAnswer")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            const MediaConstraints constraints = parseMediaConstraints(request.arguments.value(s("constraints")));
            // No answer is given here: the result object goes along, and the connection completes
            // it. Answering here as well would reply twice to one call.
            if (request.method == QLatin1String("createOffer"))
                connection.createOffer(constraints, request.result);
            else
                connection.createAnswer(constraints, request.result);
        });
    });
    table.add({s("setLocalDescription"), s("setRemoteDescription")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            // A missing description becomes an empty map, so type and sdp reach the connection as
            // empty strings and it is setDescription that has to deal with them.
            const QVariantMap description = request.arguments.mapAt(s("description")).value_or(QVariantMap{});
            connection.setDescription(request.method == QLatin1String("setLocalDescription"),
                                      description.value(s("type")).toString(), description.value(s("sdp")).toString(),
                                      request.result);
        });
    });
    table.add({s("getLocalDescription"), s("getRemoteDescription")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            const auto description = connection.description(request.method == QLatin1String("getLocalDescription"));
            // Having no description yet is a normal state, so it is answered with success and a
            // null value instead of an error.
            request.result.success(description ? QVariant(*description) : QVariant());
        });
    });
    table.add({s("addCandidate")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            const auto candidate = request.arguments.mapAt(s("candidate"));
            if (!candidate) {
                request.result.error(s("AddIceCandidateFailed"), s("Error the candidate is missing"));
                return;
            }
            const QVariant index = candidate->value(s("sdpMLineIndex"));
            connection.addCandidate(candidate->value(s("candidate")).toString(), index.isNull() ? 0 : index.toInt(),
                                    candidate->value(s("sdpMid")).toString(), request.result);
        });
    });
    table.add({s("getStats")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            const auto trackId = request.arguments.text(s("trackId"));
            if (!trackId) {
                // Without a track id the null pad asks for the statistics of the whole connection.
                connection.getStats(nullptr, request.result);
                return;
            }
            // Senders are searched before receivers, so a track found on both sides reports what
            // is sent. The loops do not stop at a match: if several records carry the track, the
            // last one decides. A matching sender whose sinkPad is null leaves the pad null, and
            // the search goes on among the receivers.
            GstPad *pad = nullptr;
            for (const auto &record : connection.transceivers())
                if (record->senderTrack && record->senderTrack->id == *trackId)
                    pad = record->sinkPad;
            if (!pad)
                for (const auto &record : connection.transceivers())
                    if (record->receiverTrack && record->receiverTrack->id == *trackId)
                        pad = record->sourcePad;
            // This check must stay ahead of the call below: a null pad there means the whole
            // connection, so an unknown track would get everybody's statistics instead of an
            // error.
            if (!pad) {
                request.result.error(s("GetStatsFailed"), s("Error "));
                return;
            }
            connection.getStats(pad, request.result);
        });
    });
    table.add({s("setConfiguration")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            // The return value is the reason for a refusal, so an empty optional means the
            // configuration was applied.
            const auto refused = connection.setConfiguration(
                parseRtcConfiguration(request.arguments.value(s("configuration")), request.plugin.warp()));
            if (refused) {
                request.failed(s("Error: ") + *refused);
                return;
            }
            request.result.success();
        });
    });
    // Closing leaves the connection in the plugin's table, where its id can still be looked up;
    // disposing closes it too and then takes it out. An unknown id is not an error, so closing or
    // disposing a second time also succeeds.
    table.add({s("peerConnectionClose"), s("peerConnectionDispose")}, [](const MethodRequest &request) {
        const QString id = request.arguments.textOr(s("peerConnectionId"));
        if (PeerConnection *connection = request.plugin.peerConnection(id)) {
            connection->close();
            if (request.method == QLatin1String("peerConnectionDispose")) {
                // Unhooked here and not left to the destructor, because deleteLater waits for the
                // event loop: by the time the caller has its answer, the channels are already
                // detached and the id is gone from the table.
                connection->detachEventChannels();
                request.plugin.peerConnections.remove(id);
                connection->deleteLater();
            }
        }
        // Runs for every close or dispose, even when no connection had the id.
        MediaPlugin::deactiveRtcAudioSession();
        request.result.success();
    });
    table.add({s("getSignalingState"), s("getIceGatheringState"), s("getIceConnectionState"), s("getConnectionState")},
              [](const MethodRequest &request) {
                  withConnection(request, [&](PeerConnection &connection) {
                      // The last branch takes whatever name is left, today getConnectionState. A
                      // further name added to this handler needs its own branch, or it would
                      // report the connection state.
                      QVariant state;
                      if (request.method == QLatin1String("getSignalingState"))
                          state = connection.signalingState();
                      else if (request.method == QLatin1String("getIceGatheringState"))
                          state = connection.iceGatheringState();
                      else if (request.method == QLatin1String("getIceConnectionState"))
                          state = connection.iceConnectionState();
                      else
                          state = connection.connectionState();
                      request.result.success(QVariantMap{{s("state"), state}});
                  });
              });
}

void addMediaMethods(MethodTable &table)
{
    table.add({s("addTrack")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            // Tracks are looked up in the plugin and not in the connection, so one track can be
            // added to several connections.
            const auto track = request.plugin.trackForId(request.arguments.textOr(s("trackId")));
            if (!track) {
                request.failed(s("Error: track not found!"));
                return;
            }
            TransceiverRecord *record = connection.addTrack(track, request.arguments.texts(s("streamIds")));
            if (!record) {
                request.failed(s("Error: peerConnection.addTrack failed!"));
                return;
            }
            // The answer describes the sender half of the record; its senderId is what removeTrack
            // expects back.
            request.result.success(connection.senderMap(*record));
        });
    });
    table.add({s("removeTrack")}, [](const MethodRequest &request) {
        withSender(request, s("senderId"), [&](PeerConnection &connection, TransceiverRecord &record) {
            // A removal that did not work is reported as a false result, not as an error, so
            // callers have to read the value.
            request.result.success(QVariantMap{{s("result"), connection.removeTrack(record)}});
        });
    });
    table.add({s("addTransceiver")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            // A track id wins over a media type: when both are given, the kind comes from the
            // track and mediaType is ignored. An id that matches no track leaves the record null
            // and ends in the same error as a refusal by the connection.
            const auto trackId = request.arguments.text(s("trackId"));
            const auto mediaType = request.arguments.text(s("mediaType"));
            // Stays empty when the caller sent no init map, which lets addTransceiver tell "no
            // settings" from settings that are merely empty.
            std::optional<TransceiverInit> init;
            if (const auto map = request.arguments.mapAt(s("transceiverInit")))
                init = mapToTransceiverInit(*map);
            TransceiverRecord *record = nullptr;
            if (trackId) {
                if (const auto track = request.plugin.trackForId(*trackId))
                    record = connection.addTransceiver(track, track->kind, init);
            } else if (mediaType) {
                // A result of 2 skips the call, so the record stays null and the error below is
                // sent. Of the other values, 1 makes a video transceiver and the rest make an
                // audio one.
                const int type = stringToRtpMediaType(*mediaType);
                if (type != 2)
                    record = connection.addTransceiver(nullptr, type == 1 ? s("video") : s("audio"), init);
            } else {
                request.failed(s("Error: Incomplete parameters!"));
                return;
            }
            if (!record) {
                request.failed(s("Error: can't addTransceiver!"));
                return;
            }
            request.result.success(connection.transceiverMap(*record));
        });
    });
    table.add({s("rtpTransceiverSetDirection")}, [](const MethodRequest &request) {
        withTransceiver(request, [&](PeerConnection &connection, TransceiverRecord &record) {
            connection.setDirection(record, stringToTransceiverDirection(request.arguments.textOr(s("direction"))));
            request.result.success();
        });
    });
    // The two getters differ when there is nothing to tell. The set direction is always answered
    // with a map, holding an empty string if the value has no name. The current direction is
    // answered with null while the connection has none.
    table.add(
        {s("rtpTransceiverGetDirection"), s("rtpTransceiverGetCurrentDirection")}, [](const MethodRequest &request) {
            withTransceiver(request, [&](PeerConnection &connection, TransceiverRecord &record) {
                if (request.method == QLatin1String("rtpTransceiverGetDirection")) {
                    request.result.success(QVariantMap{
                        {s("result"), transceiverDirectionString(connection.direction(record)).value_or(QString())}});
                    return;
                }
                const auto current = connection.currentDirection(record);
                request.result.success(
                    current
                        ? QVariant(QVariantMap{{s("result"), transceiverDirectionString(*current).value_or(QString())}})
                        : QVariant());
            });
        });
    table.add({s("rtpTransceiverStop")}, [](const MethodRequest &request) {
        withTransceiver(request, [&](PeerConnection &connection, TransceiverRecord &record) {
            connection.stopTransceiver(record);
            request.result.success();
        });
    });
    table.add({s("rtpSenderSetParameters")}, [](const MethodRequest &request) {
        withSender(request, s("rtpSenderId"), [&](PeerConnection &connection, TransceiverRecord &record) {
            // Works on a copy, and the request's values are merged into it. setSenderParameters
            // keeps the new set only if the engine can do it, so after a false result the record
            // still holds the old parameters. Editing the record directly would lose them.
            RtpParameters parameters = record.senderParameters;
            updateRtpParameters(parameters, request.arguments.mapAt(s("parameters")).value_or(QVariantMap{}));
            request.result.success(QVariantMap{{s("result"), connection.setSenderParameters(record, parameters)}});
        });
    });
    table.add({s("rtpSenderReplaceTrack"), s("rtpSenderSetTrack")}, [](const MethodRequest &request) {
        withSender(request, s("rtpSenderId"), [&](PeerConnection &connection, TransceiverRecord &record) {
            const QString trackId = request.arguments.textOr(s("trackId"));
            // An empty id leaves the track null, and replaceTrack then gets no track at all. An id
            // that is given but unknown is an error instead, so a mistyped id cannot silently take
            // the current track off the sender.
            std::shared_ptr<MediaTrack> track;
            if (!trackId.isEmpty()) {
                track = request.plugin.trackForId(trackId);
                if (!track) {
                    request.failed(s("Error: track not found!"));
                    return;
                }
            }
            if (!connection.replaceTrack(record, track)) {
                request.failed(s("Error: the track cannot be sent on this sender"));
                return;
            }
            request.result.success();
        });
    });
    table.add({s("rtpSenderSetStreams")}, [](const MethodRequest &request) {
        withSender(request, s("rtpSenderId"), [&](PeerConnection &, TransceiverRecord &record) {
            // Replaces the whole list and touches only the record; nothing is passed to the engine
            // at this point.
            record.streamIds = request.arguments.texts(s("streamIds"));
            request.result.success();
        });
    });
    // All three lists come from the same records in the same order, so while the table is
    // unchanged, entry 0 of the senders and entry 0 of the receivers belong to one transceiver.
    // With two records, getSenders answers a "senders" list of two maps.
    table.add({s("getSenders"), s("getReceivers"), s("getTransceivers")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            QVariantList list;
            for (const auto &record : connection.transceivers()) {
                if (request.method == QLatin1String("getSenders"))
                    list.append(connection.senderMap(*record));
                else if (request.method == QLatin1String("getReceivers"))
                    list.append(connection.receiverMap(*record));
                else
                    list.append(connection.transceiverMap(*record));
            }
            const QString key = request.method == QLatin1String("getSenders")     ? s("senders")
                                : request.method == QLatin1String("getReceivers") ? s("receivers")
                                                                                  : s("transceivers");
            request.result.success(QVariantMap{{key, list}});
        });
    });
}

// These handlers treat a missing channel differently: sending and closing answer success, while
// asking for the buffered amount is an error, since there is no number to give.
void addDataChannelMethods(MethodTable &table)
{
    table.add({s("createDataChannel")}, [](const MethodRequest &request) {
        withConnection(request, [&](PeerConnection &connection) {
            const QString label = request.arguments.textOr(s("label"));
            DataChannel *channel = connection.createDataChannel(
                label, parseDataChannelInit(request.arguments.value(s("dataChannelDict"))));
            if (!channel) {
                request.failed(s("Error: the data channel could not be created"));
                return;
            }
            // The pluginId is the key of the connection's channel table and is what later calls
            // must send as dataChannelId; the "id" entry is the stream id and will not find the
            // channel.
            request.result.success(
                QVariantMap{{s("label"), label}, {s("id"), channel->streamId()}, {s("pluginId"), channel->pluginId()}});
        });
    });
    table.add({s("dataChannelSend")}, [](const MethodRequest &request) {
        PeerConnection *connection = request.plugin.peerConnection(request.arguments.textOr(s("peerConnectionId")));
        DataChannel *channel =
            connection ? connection->dataChannel(request.arguments.textOr(s("dataChannelId"))) : nullptr;
        // A message for a connection or channel that is not in the tables is dropped and still
        // answered with success, so a send that arrives after a close raises no error at the
        // caller.
        if (!channel) {
            request.result.success();
            return;
        }
        // Only the exact type "binary" selects bytes; any other or missing type is sent as text.
        // For binary the text stays empty, so the zero check below cannot trip: the bytes 01 00 02
        // pass, while a text with a zero in its middle is refused.
        const bool binary = request.arguments.textOr(s("type")) == QLatin1String("binary");
        const QString text = binary ? QString() : request.arguments.textOr(s("data"));
        // webrtcbin takes text as a C string: a zero would end the message
        // there, and the far end would get less than was sent.
        if (text.contains(QChar(u'\0'))) {
            request.failed(s("Error: a text message cannot hold U+0000"));
            return;
        }
        // Text leaves as UTF-8, so its length in bytes can exceed its length in characters: "é" is
        // one character and two bytes. A returned value is the reason the channel refused the
        // message.
        const auto refused =
            channel->send(binary, binary ? request.arguments.value(s("data")).toByteArray() : text.toUtf8());
        if (refused) {
            request.failed(s("Error: ") + *refused);
            return;
        }
        request.result.success();
    });
    table.add({s("dataChannelGetBufferedAmount")}, [](const MethodRequest &request) {
        PeerConnection *connection = request.plugin.peerConnection(request.arguments.textOr(s("peerConnectionId")));
        DataChannel *channel =
            connection ? connection->dataChannel(request.arguments.textOr(s("dataChannelId"))) : nullptr;
        // State 1 is the open state, the only one in which an amount is reported. The null test
        // has to come first, as the state is read through the pointer.
        if (!channel || channel->state() != 1) {
            request.failed(s("Error: dataChannel not found or not opened!"));
            return;
        }
        // The cast fixes the type stored in the variant, so the engine gets a signed 64-bit number
        // whatever integer type the channel counts in.
        request.result.success(QVariantMap{{s("bufferedAmount"), qint64(channel->bufferedAmount())}});
    });
    table.add({s("dataChannelClose")}, [](const MethodRequest &request) {
        if (PeerConnection *connection = request.plugin.peerConnection(request.arguments.textOr(s("peerConnectionId"))))
            connection->closeDataChannel(request.arguments.textOr(s("dataChannelId")));
        // Success is the answer whether or not there was anything to close, which makes repeated
        // closes harmless to the caller.
        request.result.success();
    });
}

void addCodecMethods(MethodTable &table)
{
    // Needs no peer connection: the answer depends only on the kind and the direction, so it can
    // be asked before any connection exists.
    table.add({s("getRtpSenderCapabilities"), s("getRtpReceiverCapabilities")}, [](const MethodRequest &request) {
        const CodecDirection direction = request.method == QLatin1String("getRtpSenderCapabilities")
                                             ? CodecDirection::Send
                                             : CodecDirection::Receive;
        request.result.success(capabilitiesMap(request.arguments.textOr(s("kind")), direction));
    });
    table.add({s("setCodecPreferences")}, [](const MethodRequest &request) {
        // This method reports lookup failures under an error code of its own, so it repeats the
        // lookups by hand instead of going through withTransceiver, which would answer in the
        // common form.
        const auto failed = [&](const char *message) {
            request.result.error(s("transceiverSetCodecPreferencesFailed"), s(message));
        };
        PeerConnection *connection = request.plugin.peerConnection(request.arguments.textOr(s("peerConnectionId")));
        if (!connection) {
            failed("Error: peerConnection not found!");
            return;
        }
        TransceiverRecord *record = connection->transceiverById(request.arguments.textOr(s("transceiverId")));
        if (!record) {
            failed("Error: transcevier not found!");
            return;
        }
        // Filled in the caller's order, which becomes the order of preference. Entries that match
        // no known codec are left out without an error. If none is left, the empty list puts the
        // transceiver back on what the plugin offers by itself, just as an empty request does.
        QList<CodecCapability> codecs;
        for (const QVariant &item : request.arguments.value(s("codecs")).toList()) {
            const QVariantMap entry = item.toMap();
            // A type without "/" names no codec and matches nothing.
            const QStringList type = entry.value(s("mimeType")).toString().split(QLatin1Char('/'));
            // "Video/VP8" gives the kind "video" and the name "VP8": only the kind is lowercased.
            // Reading with value() matters, because a type without a slash has no second part and
            // value(1) then yields an empty string where plain indexing would go out of range.
            const QString kind = type.value(0).toLower();
            const QString name = type.value(1);
            qCDebug(mediaLog).noquote() << QStringLiteral("codec %1/%2").arg(kind, name);
            // A format line that is missing, empty or not a string counts as no parameters, and
            // the codec is then looked up with an empty set. A non-empty line is parsed, and its
            // parameters take part in the match.
            const QVariant line = entry.value(s("sdpFmtpLine"));
            const CodecParameters parameters = line.typeId() == QMetaType::QString && !line.toString().isEmpty()
                                                   ? stringToParameters(line.toString())
                                                   : CodecParameters{};
            if (const auto capability = findCodecCapability(kind, name, parameters))
                codecs.append(*capability);
        }
        // A refusal changes nothing on the transceiver. It has a different error code from the
        // failed lookups above, so callers can tell a bad id from codecs the engine cannot offer.
        if (const auto refused = connection->setCodecPreferences(*record, codecs)) {
            request.result.error(s("SetCodecPreferencesError"), *refused);
            return;
        }
        request.result.success();
    });
}

} // namespace

// The only function here visible to other sources. No method name occurs in more than one group,
// so the groups can be added in any order; a new method belongs in the group whose lookups and
// error form it shares.
void addPeerConnectionMethods(MethodTable &table)
{
    addSessionMethods(table);
    addMediaMethods(table);
    addDataChannelMethods(table);
    addCodecMethods(table);
    // "restartIce" and "sendDtmf" need engine support webrtcbin lacks; they
    // stay out of the table and answer not-implemented.
}

} // namespace plimor
