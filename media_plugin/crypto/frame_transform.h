#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace plimor {

// The codec of an encoded frame, which decides how much of its head stays
// clear so that the far end's packetiser and depacketiser can still work.
enum class FrameCodec : std::uint8_t { Opus, Vp8, Vp9, H264 };

struct FrameFacts {
    FrameCodec codec = FrameCodec::Opus;
    bool keyFrame = false;
    // The sending branch's SSRC (a sender) or the far end's (a receiver).
    std::uint32_t ssrc = 0;
};

// What a branch's transform element asks of the cryptor bound to it, on
// GStreamer's streaming thread, once per encoded frame: between encoder and
// payloader on the send side, between depayloader and decoder on the receive
// side.
class FrameTransform {
public:
    enum class Verdict : std::uint8_t {
        // The frame goes on as it came.
        Pass,
        // The frame goes on as `out` holds it.
        Replace,
        // The frame goes nowhere.
        Drop,
    };
    virtual ~FrameTransform() = default;
    virtual Verdict encrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                            std::vector<std::uint8_t> &out) = 0;
    virtual Verdict decrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                            std::vector<std::uint8_t> &out) = 0;
};

// A sender's or a receiver's place for a cryptor. The branch's element holds
// the slot and the cryptor binds itself to it; the slot holds the cryptor
// weakly, so a disposed cryptor or a closed connection leaves nothing
// dangling on either side, and with nothing bound frames pass untouched
// (or, where a cryptor is required, are dropped).
class FrameTransformSlot {
public:
    void bind(std::weak_ptr<FrameTransform> transform)
    {
        std::lock_guard lock(_mutex);
        _transform = std::move(transform);
    }
    void unbind() { bind({}); }
    std::shared_ptr<FrameTransform> bound() const
    {
        std::lock_guard lock(_mutex);
        return _transform.lock();
    }
    // On a connection that requires frame encryption, nothing goes on while
    // no cryptor is bound: a sender's first frames never leave in the clear
    // before its cryptor can be bound, and a receiver never decodes what
    // arrives before its own.
    void requireCryptor(bool required) { _cryptorRequired.store(required); }
    bool cryptorRequired() const { return _cryptorRequired.load(); }

private:
    mutable std::mutex _mutex;
    std::weak_ptr<FrameTransform> _transform;
    std::atomic<bool> _cryptorRequired{false};
};

} // namespace plimor
