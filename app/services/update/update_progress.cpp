/*
 * Turns a download's byte counts and rate into a fraction, a percentage, a remaining time and
 * short display texts. A figure that cannot be worked out is nullopt, and textos leaves that entry
 * out, so the length of its list varies between calls. Nothing here changes the stored
 * measurements.
 */
#include "services/update/update_progress.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

std::optional<double> AtualizacaoProgresso::fracao() const
{
    // A total below 1 means the size is unknown, and it would also be the divisor.
    if (_total < 1)
        return std::nullopt;
    return std::clamp(double(_recebidos) / double(_total), 0.0, 1.0);
}

std::optional<int> AtualizacaoProgresso::percentual() const
{
    if (_total < 1)
        return std::nullopt;
    // In 128 bits' stead: a received count this large is no real download,
    // and the clamp below keeps it in range.
    const qint64 received = std::clamp<qint64>(_recebidos, 0, _total);
    // Multiplying first keeps the integer division from dropping everything to 0. It rounds down,
    // so 999 of 1000 gives 99 and 100 appears only once all bytes are in.
    return int(std::clamp<qint64>(received * 100 / _total, 0, 100));
}

std::optional<std::chrono::seconds> AtualizacaoProgresso::restante() const
{
    if (!std::isfinite(_bytesPorSegundo) || _bytesPorSegundo <= 0 || _recebidos >= _total)
        return std::nullopt;
    // Rounds up, so 1500 bytes left at 1000 per second give 2 s. The clamp to between one second
    // and one day comes before the cast, because a tiny rate could give a value no qint64 holds.
    const double left = std::ceil(double(_total - _recebidos) / _bytesPorSegundo);
    return std::chrono::seconds(qint64(std::clamp(left, 1.0, 86400.0)));
}

QString AtualizacaoProgresso::formatarBytes(double number)
{
    // NaN, infinity and negative input are shown as "0 B".
    if (!std::isfinite(number) || number < 0)
        number = 0;
    // QString::number always writes a point, never the locale's separator.
    if (number < 1024)
        return QString::number(qint64(std::llround(number))) + u" B"_s;
    if (number < 1048576)
        return QString::number(number / 1024, 'f', 1) + u" KB"_s;
    if (number < 1073741824)
        return QString::number(number / 1048576, 'f', 1) + u" MB"_s;
    return QString::number(number / 1073741824, 'f', 1) + u" GB"_s;
}

QString AtualizacaoProgresso::formatarTempo(std::chrono::seconds duration)
{
    const qint64 seconds = duration.count();
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    // Only the two largest units are shown: 125 seconds give "2 min 5 s", and 3725 give "1 h 2
    // min" with the last 5 seconds dropped.
    if (minutes < 1)
        return u"%1 s"_s.arg(seconds);
    if (hours < 1)
        return u"%1 min %2 s"_s.arg(minutes).arg(seconds % 60);
    return u"%1 h %2 min"_s.arg(hours).arg(minutes % 60);
}

QStringList MedicaoAtualizacao::textos() const
{
    QStringList texts;
    if (const std::optional<int> percent = _progresso.percentual())
        texts.append(QString::number(*percent) + u'%');
    QString sizes = AtualizacaoProgresso::formatarBytes(double(_progresso.recebidos()));
    if (_progresso.total() > 0)
        sizes += u" / "_s + AtualizacaoProgresso::formatarBytes(double(_progresso.total()));
    // The size entry is the only one that is always present.
    texts.append(sizes);
    if (_progresso.bytesPorSegundo() > 0)
        texts.append(AtualizacaoProgresso::formatarBytes(_progresso.bytesPorSegundo()) + u"/s"_s);
    if (const std::optional<std::chrono::seconds> left = _progresso.restante())
        texts.append(_rotulo + u' ' + AtualizacaoProgresso::formatarTempo(*left));
    return texts;
}

QString MedicaoAtualizacao::rotuloDe(const QString &translated)
{
    const qsizetype at = translated.indexOf(u"{time}"_s);
    if (at < 0)
        return translated.trimmed();
    // Skips the six characters of "{time}". The text after it wins: "{time} left" gives "left",
    // while "about {time}" has nothing after it and gives "about".
    const QString after = translated.mid(at + 6).trimmed();
    return after.isEmpty() ? translated.left(at).trimmed() : after;
}

} // namespace plimor
