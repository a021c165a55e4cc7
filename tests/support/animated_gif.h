#pragma once

// An animated GIF of two-colour frames, each shown `delayCs` hundredths of a
// second, for tests and benchmarks of animated pictures. Qt reads GIF but
// cannot write it: the pixels go out as LZW codes of three bits, with a
// clear code after every second pixel so the code width never grows. Rows
// alternate between the two colours, one row further down in each frame.

#include <QByteArray>

namespace plimor::test {

inline QByteArray animatedGif(int width, int height, int frames, int delayCs)
{
    QByteArray out("GIF89a");
    const auto le16 = [&out](int value) {
        out.append(char(value & 0xff));
        out.append(char((value >> 8) & 0xff));
    };
    le16(width);
    le16(height);
    out.append(char(0xf0)); // global colour table of two entries
    out.append(char(0));
    out.append(char(0));
    out.append("\x10\x20\x30\xe0\xd0\xc0", 6);
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int frame = 0; frame < frames; ++frame) {
        out.append("\x21\xf9\x04\x00", 4);
        le16(delayCs);
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2c));
        le16(0);
        le16(0);
        le16(width);
        le16(height);
        out.append(char(0));
        out.append(char(2)); // minimum code size
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        const auto code = [&](quint32 value) {
            bits |= value << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        const qint64 pixels = qint64(width) * height;
        for (qint64 pixel = 0; pixel < pixels; ++pixel) {
            if (pixel % 2 == 0)
                code(4);
            code(quint32((pixel / width + frame) % 2));
        }
        code(5);
        if (count > 0)
            data.append(char(bits & 0xff));
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
    }
    out.append(char(0x3b));
    return out;
}

} // namespace plimor::test
