#pragma once

// A stand-in cryptor for the branches' tests: it keeps the codec's clear
// header (VP8: 10 bytes of a key frame, 3 of a delta; Opus: 1), turns every
// later byte and marks the frame with a two-byte trailer, so the frame
// grows as a real cipher's does and no decoder makes sense of it. Its
// decrypt turns the bytes back, and drops a frame that carries no mark, as
// a cryptor drops what fails to decrypt.

#include "media_plugin/crypto/frame_transform.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace plimor::test {

class TurningTransform : public FrameTransform {
public:
    static constexpr std::uint8_t turn = 0xa5;
    static constexpr std::uint8_t mark[2] = {0xc0, 0xde};

    static std::size_t clearHeader(const FrameFacts &facts)
    {
        switch (facts.codec) {
        case FrameCodec::Vp8:
            return facts.keyFrame ? 10 : 3;
        case FrameCodec::Opus:
            return 1;
        case FrameCodec::Vp9:
        case FrameCodec::H264:
            break;
        }
        return 0;
    }

    static std::vector<std::uint8_t> turned(const FrameFacts &facts, std::span<const std::uint8_t> frame)
    {
        std::vector<std::uint8_t> out(frame.begin(), frame.end());
        for (std::size_t i = std::min(clearHeader(facts), out.size()); i < out.size(); ++i)
            out[i] ^= turn;
        return out;
    }

    Verdict encrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                    std::vector<std::uint8_t> &out) override
    {
        out = turned(facts, frame);
        out.insert(out.end(), std::begin(mark), std::end(mark));
        lastSsrc = facts.ssrc;
        ++encrypted;
        return Verdict::Replace;
    }

    Verdict decrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                    std::vector<std::uint8_t> &out) override
    {
        lastSsrc = facts.ssrc;
        if (frame.size() < 2 || frame[frame.size() - 2] != mark[0] || frame[frame.size() - 1] != mark[1]) {
            ++dropped;
            return Verdict::Drop;
        }
        out = turned(facts, frame.first(frame.size() - 2));
        ++decrypted;
        return Verdict::Replace;
    }

    std::atomic<int> encrypted{0};
    std::atomic<int> decrypted{0};
    std::atomic<int> dropped{0};
    std::atomic<std::uint32_t> lastSsrc{0};
};

} // namespace plimor::test
