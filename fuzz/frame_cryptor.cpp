// A received frame as a depayloader hands it to its cryptor. The first byte
// picks the codec, the rest is the frame. The reader checks every length
// before it reads the trailer or IV (the sanitizers see any read past the
// frame); it passes nothing but an empty frame; a marked frame goes on
// without its mark; a frame that opens is exactly what a sender seals again
// and the receiver opens back; and whatever the frame, the sender's sealed
// form of it opens to it.

#include "fuzz_support.h"

#include "media_plugin/crypto/frame_cryptor.h"

#include <algorithm>

using namespace plimor;
using namespace plimor::fuzz;

namespace {

using Verdict = FrameTransform::Verdict;

struct Link {
    std::shared_ptr<KeyProvider> keys;
    std::shared_ptr<FrameCryptor> sender;
    std::shared_ptr<FrameCryptor> receiver;
};

const std::vector<std::uint8_t> magic{'P', 'L', 'M', 'R'};
const std::vector<std::uint8_t> sifTrailer{0xAB, 0xCD};

Link &link()
{
    static Link made = [] {
        KeyProviderOptions options;
        options.ratchetSalt = {'s', 'a', 'l', 't'};
        options.ratchetWindowSize = 1;
        options.uncryptedMagicBytes = magic;
        options.keyDerivation = KeyDerivation::Hkdf;
        Link built;
        built.keys = std::make_shared<KeyProvider>(options);
        const std::uint8_t key[] = {'f', 'u', 'z', 'z', ' ', 'k', 'e', 'y'};
        built.keys->setKey(QStringLiteral("far"), 0, crypto::SecretBytes(crypto::ByteView(key)));
        built.keys->setSifTrailer(sifTrailer);
        built.sender =
            std::make_shared<FrameCryptor>(FrameCryptor::Direction::Sender, QStringLiteral("far"), built.keys, nullptr);
        built.receiver = std::make_shared<FrameCryptor>(FrameCryptor::Direction::Receiver, QStringLiteral("far"),
                                                        built.keys, nullptr);
        built.sender->setEnabled(true);
        built.receiver->setEnabled(true);
        return built;
    }();
    return made;
}

bool endsWith(std::span<const std::uint8_t> frame, const std::vector<std::uint8_t> &mark)
{
    return frame.size() >= mark.size() &&
           std::equal(mark.begin(), mark.end(), frame.end() - std::ptrdiff_t(mark.size()));
}

QString hexOf(std::span<const std::uint8_t> bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex());
}

void roundTrips(FrameCodec codec, std::span<const std::uint8_t> frame, const char *property)
{
    Link &pair = link();
    const FrameFacts facts{codec, false, 0x01020304};
    std::vector<std::uint8_t> sealed;
    std::vector<std::uint8_t> opened;
    check(pair.sender->encrypt(facts, frame, sealed) == Verdict::Replace, property, hexOf(frame));
    check(sealed.size() == frame.size() + frame_layout::overhead, "a sealed frame grows by its overhead");
    // A sealed frame that happens to end in a mark is passed as marked.
    if (endsWith(sealed, magic) || endsWith(sealed, sifTrailer))
        return;
    check(pair.receiver->decrypt(facts, sealed, opened) == Verdict::Replace, property, hexOf(frame));
    check(std::equal(opened.begin(), opened.end(), frame.begin(), frame.end()), property, hexOf(frame));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const FrameCodec codec = FrameCodec(data[0] % 4);
    const std::span<const std::uint8_t> frame(data + 1, size - 1);
    Link &pair = link();
    const FrameFacts facts{codec, false, 0x01020304};
    std::vector<std::uint8_t> out;
    const Verdict verdict = pair.receiver->decrypt(facts, frame, out);
    if (verdict == Verdict::Pass)
        check(frame.empty(), "only an empty frame passes a receiver that holds a key", hexOf(frame));
    const bool marked = endsWith(frame, magic) || endsWith(frame, sifTrailer);
    if (verdict == Verdict::Replace && marked) {
        const std::size_t mark = endsWith(frame, magic) ? magic.size() : sifTrailer.size();
        check(out.size() == frame.size() - mark && std::equal(out.begin(), out.end(), frame.begin()),
              "a marked frame goes on without its mark", hexOf(frame));
    } else if (verdict == Verdict::Replace) {
        check(frame.size() >= frame_layout::overhead && out.size() == frame.size() - frame_layout::overhead,
              "an opened frame loses exactly its overhead", hexOf(frame));
        roundTrips(codec, out, "what opened seals and opens again");
    }
    if (codec == FrameCodec::Opus || codec == FrameCodec::Vp8)
        roundTrips(codec, frame, "a sealed frame opens to itself");
    return 0;
}
