#include "services/desktop_opener.h"

#include "core/async/async.h"

#include <QProcess>

namespace plimor {

using namespace Qt::StringLiterals;

QCoro::Task<bool> openOnDesktop(QString target, Milliseconds patience, Clock &clock)
{
    // Owned by its own end, not by the caller: a process object destroyed
    // with a caller that stopped waiting would kill an opener still at work.
    auto *process = new QProcess;
    process->setProgram(u"xdg-open"_s);
    process->setArguments(QStringList{target});
    // As a detached start leaves them: the opener's words go where the
    // client's go, and nothing waits for it to read.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    Completion<bool> answer;
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int code, QProcess::ExitStatus status) mutable {
                         process->deleteLater();
                         answer.setValue(status == QProcess::NormalExit && code == 0);
                     });
    // A crash is reported by `finished` as well; only a start that failed
    // ends here alone.
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, answer](QProcess::ProcessError error) mutable {
                         if (error != QProcess::FailedToStart)
                             return;
                         process->deleteLater();
                         answer.setValue(false);
                     });
    const TimerHandle waited = clock.schedule(patience, [answer]() mutable { answer.setValue(true); });
    process->start();
    co_return co_await answer;
}

} // namespace plimor
