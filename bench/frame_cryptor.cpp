// Frame encryption on the streaming thread: a 20 ms Opus frame and a 100 kB
// VP8 key frame, sealed by a sender and opened by a receiver, and one key
// derivation of each kind, which setting a key costs on the key worker.
// Aims: at most 20 us per Opus frame and 0.5 ms per 100 kB, so that 1080p30
// with its audio costs under 2 % of a core; no derivation per frame beyond
// a receiver's bounded ratchet attempts.
#include "media_plugin/crypto/frame_cryptor.h"

#include <benchmark/benchmark.h>

using namespace plimor;

namespace {

using Verdict = FrameTransform::Verdict;

std::shared_ptr<KeyProvider> keyedProvider(KeyDerivation derivation)
{
    KeyProviderOptions options;
    options.ratchetSalt = {'s', 'a', 'l', 't'};
    options.keyDerivation = derivation;
    auto provider = std::make_shared<KeyProvider>(options);
    const std::uint8_t key[] = {'b', 'e', 'n', 'c', 'h'};
    provider->setKey(QStringLiteral("far"), 0, crypto::SecretBytes(crypto::ByteView(key)));
    return provider;
}

std::vector<std::uint8_t> frameOf(std::size_t size, std::uint8_t first)
{
    std::vector<std::uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i)
        frame[i] = std::uint8_t(i * 31 + 7);
    frame[0] = first;
    return frame;
}

struct Pair {
    explicit Pair(FrameCodec codec) : codec(codec)
    {
        sender->setEnabled(true);
        receiver->setEnabled(true);
    }
    FrameCodec codec;
    std::shared_ptr<KeyProvider> keys = keyedProvider(KeyDerivation::Hkdf);
    std::shared_ptr<FrameCryptor> sender =
        std::make_shared<FrameCryptor>(FrameCryptor::Direction::Sender, QStringLiteral("far"), keys, nullptr);
    std::shared_ptr<FrameCryptor> receiver =
        std::make_shared<FrameCryptor>(FrameCryptor::Direction::Receiver, QStringLiteral("far"), keys, nullptr);
};

// 20 ms of Opus at 48 kb/s, and a VP8 key frame of 100 kB.
constexpr std::size_t opusFrame = 120;
constexpr std::size_t vp8KeyFrame = 100 * 1000;

void encryptFrame(benchmark::State &state, FrameCodec codec, std::size_t size)
{
    Pair pair(codec);
    const std::vector<std::uint8_t> frame = frameOf(size, 0x10);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        if (pair.sender->encrypt(FrameFacts{codec, true, 1}, frame, out) != Verdict::Replace)
            state.SkipWithError("the frame was not sealed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void decryptFrame(benchmark::State &state, FrameCodec codec, std::size_t size)
{
    Pair pair(codec);
    std::vector<std::uint8_t> sealed;
    pair.sender->encrypt(FrameFacts{codec, true, 1}, frameOf(size, 0x10), sealed);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        if (pair.receiver->decrypt(FrameFacts{codec, true, 1}, sealed, out) != Verdict::Replace)
            state.SkipWithError("the frame did not open");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void encryptOpus(benchmark::State &state)
{
    encryptFrame(state, FrameCodec::Opus, opusFrame);
}
void decryptOpus(benchmark::State &state)
{
    decryptFrame(state, FrameCodec::Opus, opusFrame);
}
void encryptVp8KeyFrame(benchmark::State &state)
{
    encryptFrame(state, FrameCodec::Vp8, vp8KeyFrame);
}
void decryptVp8KeyFrame(benchmark::State &state)
{
    decryptFrame(state, FrameCodec::Vp8, vp8KeyFrame);
}

void deriveKey(benchmark::State &state)
{
    KeyProviderOptions options;
    options.ratchetSalt = {'s', 'a', 'l', 't'};
    options.keyDerivation = KeyDerivation(state.range(0));
    const std::uint8_t key[] = {'b', 'e', 'n', 'c', 'h'};
    for (auto _ : state)
        benchmark::DoNotOptimize(KeySet::derive(crypto::SecretBytes(crypto::ByteView(key)), options));
}

} // namespace

BENCHMARK(encryptOpus);
BENCHMARK(decryptOpus);
BENCHMARK(encryptVp8KeyFrame);
BENCHMARK(decryptVp8KeyFrame);
// 0: PBKDF2 with 100 000 rounds; 1: HKDF.
BENCHMARK(deriveKey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
