#pragma once

// One GET of a public document of the maker (the what's-new feed, the brands
// feed): no credentials, no redirects, the whole exchange within a time and
// the body within a size, so neither a slow host nor an endless body holds
// the reader or its memory.

#include "core/async/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace plimor {

struct RespostaPublica {
    int status = 0;
    QByteArray corpo;
};

// Fails (throws std::runtime_error) on a time-out, a body over `limiteBytes`
// or a lost connection; any status is answered, with its body.
QCoro::Task<RespostaPublica> buscarPublico(QString url, Milliseconds limite, qint64 limiteBytes, QByteArray accept,
                                           Clock *clock);

} // namespace plimor
