#!/usr/bin/env node
// A room participant on the real SFU client (@livekit/rtc-node): it joins
// with a token, sends a sine tone as its microphone, tells the pitch it hears
// from each remote participant, sends a data message on a topic and reports
// every one it receives. One JSON object a line on stdout, each with "event":
//   {"event":"joined","identity","sid","room","others":[identity...]}
//   {"event":"participant","identity","sid"}        a remote one joined
//   {"event":"participant_left","identity","sid"}
//   {"event":"subscribed","identity","track_sid","kind"}
//   {"event":"heard","identity","track_sid","hz"}    a steady pitch, again
//                                                    whenever it changes
//   {"event":"sent","topic","payload"}
//   {"event":"data","topic","identity","payload","payload_hex"}
//   {"event":"reconnecting"} / {"event":"reconnected"}   the SDK's own recovery
//   {"event":"left","reason"}
//   {"event":"error","stage","message"}              then exit status 1
// Lines without "event" are the SDK's own log (it writes JSON to stdout too).
// It leaves when its stdin closes, on a {"cmd":"leave"} line, or after
// --duration seconds. A {"cmd":"send","topic","payload"} line on stdin sends
// one more data message. The SDK's own logging goes to stderr.
//
// Usage: client.mjs --url ws://host:port --token JWT [--pitch 440]
//        [--topic chat] [--message text] [--send-on heard|joined|never]
//        [--auto-subscribe 1|0] [--duration 60] [--module-dir DIR]
//        client.mjs --probe [--module-dir DIR]
// --probe only checks that the SDK and its native client load and run here:
// {"event":"probe","ok":true}, or an error with exit status 1.

import { createRequire } from 'node:module';
import { parseArgs } from 'node:util';
import path from 'node:path';
import readline from 'node:readline';

const SAMPLE_RATE = 48000;
const FRAME_SAMPLES = SAMPLE_RATE / 100; // 10 ms frames
// A pitch window: long enough for a few hundred cycles of a voice-band tone.
const WINDOW_SAMPLES = SAMPLE_RATE / 2;
// Below this RMS (of full scale) a window is silence, not a tone.
const SILENCE_RMS = 0.01;
// A pitch is reported once three windows in a row agree within this share: a
// steady tone through Opus measures within a hundredth of a percent, while the
// first windows of a stream, whose jitter buffer is still settling, are off by
// a percent or two.
const STEADY_SHARE = 0.005;

const { values: options } = parseArgs({
  options: {
    url: { type: 'string' },
    token: { type: 'string' },
    pitch: { type: 'string', default: '440' },
    topic: { type: 'string', default: 'interop' },
    message: { type: 'string' },
    'send-on': { type: 'string', default: 'heard' },
    'auto-subscribe': { type: 'string', default: '1' },
    duration: { type: 'string', default: '60' },
    'module-dir': { type: 'string' },
    probe: { type: 'boolean', default: false },
  },
});

function emit(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

function fail(stage, error) {
  emit({ event: 'error', stage, message: String(error?.message ?? error) });
  process.exit(1);
}

if (!options.probe && (!options.url || !options.token)) {
  fail('arguments', '--url and --token are required');
}
const pitch = Number(options.pitch);
const duration = Number(options.duration);
if (!(pitch > 0 && pitch < SAMPLE_RATE / 4) || !(duration > 0)) {
  fail('arguments', '--pitch must be 0 < hz < 12000 and --duration positive');
}
if (!['heard', 'joined', 'never'].includes(options['send-on'])) {
  fail('arguments', '--send-on must be heard, joined or never');
}

// The SDK lives in the project's third_party/npm (scripts/setup), not beside
// this file: resolve it from there unless told otherwise.
const here = path.dirname(new URL(import.meta.url).pathname);
const moduleDir =
  options['module-dir'] ?? path.resolve(here, '../../../third_party/npm/node_modules');
let rtc;
try {
  const require = createRequire(path.join(moduleDir, 'noop.js'));
  rtc = require('@livekit/rtc-node');
} catch (error) {
  fail('load', error);
}
const {
  AudioFrame,
  AudioSource,
  AudioStream,
  LocalAudioTrack,
  Room,
  RoomEvent,
  TrackKind,
  TrackPublishOptions,
  TrackSource,
  IceTransportType,
  ContinualGatheringPolicy,
  dispose,
} = rtc;

if (options.probe) {
  try {
    // A source lives in the native client: making one calls into it.
    const probe = new AudioSource(SAMPLE_RATE, 1);
    await probe.close();
    emit({ event: 'probe', ok: true });
  } catch (error) {
    fail('probe', error);
  }
  process.exit(0);
}

const room = new Room();
let leaving = false;
let dataSent = false;
const streams = new Set();

async function leave(reason) {
  if (leaving) {
    return;
  }
  leaving = true;
  for (const stream of streams) {
    stream.cancel().catch(() => {});
  }
  try {
    await room.disconnect();
  } catch {
    // Leaving anyway.
  }
  emit({ event: 'left', reason });
  try {
    await dispose();
  } catch {
    // The process ends next.
  }
  process.exit(0);
}

async function sendData(topic, payload) {
  await room.localParticipant.publishData(new TextEncoder().encode(payload), {
    reliable: true,
    topic,
  });
  emit({ event: 'sent', topic, payload });
}

function sendConfiguredOnce() {
  if (dataSent || options['send-on'] === 'never') {
    return;
  }
  dataSent = true;
  const identity = room.localParticipant.identity;
  sendData(options.topic, options.message ?? `hello from ${identity}`).catch((error) =>
    fail('data', error),
  );
}

// The pitch of a window from its rising zero crossings, each placed between
// its two samples: exact enough to tell tones a few hertz apart.
function pitchOf(samples) {
  let sumSquares = 0;
  for (const sample of samples) {
    sumSquares += sample * sample;
  }
  const rms = Math.sqrt(sumSquares / samples.length) / 32768;
  if (rms < SILENCE_RMS) {
    return null;
  }
  let first = -1;
  let last = -1;
  let crossings = 0;
  for (let i = 1; i < samples.length; ++i) {
    const before = samples[i - 1];
    const after = samples[i];
    if (before < 0 && after >= 0) {
      const at = i - 1 + -before / (after - before);
      if (first < 0) {
        first = at;
      }
      last = at;
      ++crossings;
    }
  }
  if (crossings < 3) {
    return null;
  }
  return ((crossings - 1) * SAMPLE_RATE) / (last - first);
}

async function listen(track, participant) {
  const stream = new AudioStream(track, SAMPLE_RATE, 1);
  streams.add(stream);
  const window = new Int16Array(WINDOW_SAMPLES);
  let filled = 0;
  const recent = [];
  let reported = null;
  try {
    for await (const frame of stream) {
      const data = frame.data;
      let offset = 0;
      while (offset < data.length) {
        const take = Math.min(data.length - offset, WINDOW_SAMPLES - filled);
        window.set(data.subarray(offset, offset + take), filled);
        filled += take;
        offset += take;
        if (filled < WINDOW_SAMPLES) {
          continue;
        }
        filled = 0;
        const hz = pitchOf(window);
        recent.push(hz);
        if (recent.length > 3) {
          recent.shift();
        }
        if (recent.length < 3 || recent.some((each) => each === null)) {
          continue;
        }
        const mean = recent.reduce((a, b) => a + b, 0) / recent.length;
        if (recent.some((each) => Math.abs(each - mean) > mean * STEADY_SHARE)) {
          continue;
        }
        if (reported !== null && Math.abs(mean - reported) <= reported * STEADY_SHARE) {
          continue;
        }
        reported = mean;
        emit({
          event: 'heard',
          identity: participant.identity,
          track_sid: track.sid,
          hz: Math.round(mean * 10) / 10,
        });
        if (options['send-on'] === 'heard') {
          sendConfiguredOnce();
        }
      }
    }
  } catch (error) {
    if (!leaving) {
      emit({ event: 'error', stage: 'listen', message: String(error?.message ?? error) });
    }
  } finally {
    streams.delete(stream);
  }
}

// A tone at real-time pace: the source queues at most a few frames ahead.
async function sing(source) {
  const amplitude = 0.3 * 32767;
  let phase = 0;
  const step = (2 * Math.PI * pitch) / SAMPLE_RATE;
  const started = performance.now();
  let sent = 0;
  while (!leaving) {
    const frame = AudioFrame.create(SAMPLE_RATE, 1, FRAME_SAMPLES);
    for (let i = 0; i < FRAME_SAMPLES; ++i) {
      frame.data[i] = Math.round(amplitude * Math.sin(phase));
      phase += step;
    }
    phase %= 2 * Math.PI;
    await source.captureFrame(frame);
    sent += FRAME_SAMPLES;
    const ahead = (sent / SAMPLE_RATE) * 1000 - (performance.now() - started);
    if (ahead > 50) {
      await new Promise((resolve) => setTimeout(resolve, ahead - 50));
    }
  }
}

room
  .on(RoomEvent.ParticipantConnected, (participant) => {
    emit({ event: 'participant', identity: participant.identity, sid: participant.sid });
  })
  .on(RoomEvent.ParticipantDisconnected, (participant) => {
    emit({ event: 'participant_left', identity: participant.identity, sid: participant.sid });
  })
  .on(RoomEvent.TrackSubscribed, (track, publication, participant) => {
    const audio = track.kind === TrackKind.KIND_AUDIO;
    emit({
      event: 'subscribed',
      identity: participant.identity,
      track_sid: publication.sid,
      kind: audio ? 'audio' : 'video',
    });
    if (audio) {
      listen(track, participant);
    }
  })
  .on(RoomEvent.TrackPublished, (publication, participant) => {
    if (options['auto-subscribe'] === '0' && publication.kind === TrackKind.KIND_AUDIO) {
      publication.setSubscribed(true);
    }
    emit({
      event: 'published',
      identity: participant.identity,
      track_sid: publication.sid,
    });
  })
  .on(RoomEvent.DataReceived, (payload, participant, kind, topic) => {
    emit({
      event: 'data',
      topic: topic ?? null,
      identity: participant?.identity ?? null,
      payload: new TextDecoder().decode(payload),
      payload_hex: Buffer.from(payload).toString('hex'),
    });
  })
  .on(RoomEvent.Reconnecting, () => {
    emit({ event: 'reconnecting' });
  })
  .on(RoomEvent.Reconnected, () => {
    emit({ event: 'reconnected' });
  })
  .on(RoomEvent.Disconnected, (reason) => {
    leave(`disconnected ${reason}`);
  });

try {
  await room.connect(options.url, options.token, {
    autoSubscribe: options['auto-subscribe'] !== '0',
    dynacast: false,
    rtcConfig: {
      iceTransportType: IceTransportType.TRANSPORT_ALL,
      continualGatheringPolicy: ContinualGatheringPolicy.GATHER_CONTINUALLY,
      iceServers: [],
    },
  });
} catch (error) {
  fail('connect', error);
}

emit({
  event: 'joined',
  identity: room.localParticipant.identity,
  sid: room.localParticipant.sid,
  room: room.name,
  others: [...room.remoteParticipants.values()].map((each) => each.identity),
});

// Tracks that were there before this client joined.
if (options['auto-subscribe'] === '0') {
  for (const participant of room.remoteParticipants.values()) {
    for (const publication of participant.trackPublications.values()) {
      if (publication.kind === TrackKind.KIND_AUDIO) {
        publication.setSubscribed(true);
      }
    }
  }
}

const source = new AudioSource(SAMPLE_RATE, 1);
const track = LocalAudioTrack.createAudioTrack('microphone', source);
try {
  const publication = await room.localParticipant.publishTrack(
    track,
    new TrackPublishOptions({ source: TrackSource.SOURCE_MICROPHONE }),
  );
  emit({ event: 'publishing', track_sid: publication.sid, hz: pitch });
} catch (error) {
  fail('publish', error);
}
sing(source).catch((error) => {
  if (!leaving) {
    fail('capture', error);
  }
});
if (options['send-on'] === 'joined') {
  sendConfiguredOnce();
}

setTimeout(() => leave('duration'), duration * 1000);
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let command;
  try {
    command = JSON.parse(line);
  } catch {
    emit({ event: 'error', stage: 'command', message: 'not JSON' });
    return;
  }
  if (command.cmd === 'leave') {
    leave('asked');
  } else if (command.cmd === 'send') {
    sendData(String(command.topic ?? options.topic), String(command.payload ?? '')).catch(
      (error) => emit({ event: 'error', stage: 'data', message: String(error?.message ?? error) }),
    );
  } else {
    emit({ event: 'error', stage: 'command', message: `unknown command ${command.cmd}` });
  }
});
lines.on('close', () => leave('stdin closed'));
