#pragma once

// The figures of an update download and the texts that show them. The
// update panel shows them under its progress bar, and the self-updater's
// transfer reports in them.

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace plimor {

// One reading of a download: bytes received, bytes expected (0 when no size
// is known) and the rate in bytes per second.
class AtualizacaoProgresso {
public:
    AtualizacaoProgresso(qint64 recebidos, qint64 total, double bytesPorSegundo)
        : _recebidos(recebidos),
          _total(total),
          _bytesPorSegundo(bytesPorSegundo)
    {}

    qint64 recebidos() const { return _recebidos; }
    qint64 total() const { return _total; }
    double bytesPorSegundo() const { return _bytesPorSegundo; }

    // 0.0..1.0; none without a total.
    std::optional<double> fracao() const;
    // 0..100, rounded down; none without a total.
    std::optional<int> percentual() const;
    // Whole seconds left at the current rate, 1..86400; none without a
    // positive rate or once nothing remains.
    std::optional<std::chrono::seconds> restante() const;

    // "512 B", "1.5 KB", "3.2 MB", "1.0 GB": always a point, whatever the
    // language, so that the figures line up with the percentage.
    static QString formatarBytes(double number);
    // "42 s", "3 min 5 s", "2 h 10 min".
    static QString formatarTempo(std::chrono::seconds duration);

private:
    qint64 _recebidos;
    qint64 _total;
    double _bytesPorSegundo;
};

// The texts of one reading, in the order a person reads them: the
// percentage, the sizes, the speed and the time left behind `rotulo`. The
// panel lays them out; this says only what they read.
class MedicaoAtualizacao {
public:
    MedicaoAtualizacao(AtualizacaoProgresso progresso, QString rotulo)
        : _progresso(progresso),
          _rotulo(std::move(rotulo))
    {}

    const AtualizacaoProgresso &progresso() const { return _progresso; }
    QStringList textos() const;
    // The label the panel passes: the translated text cut at "{time}", what
    // follows it trimmed, or what precedes it when nothing follows.
    static QString rotuloDe(const QString &translated);

private:
    AtualizacaoProgresso _progresso;
    QString _rotulo;
};

} // namespace plimor
