#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace plimor {

struct FileChoice {
    QString title;
    // Tests find the open dialog by this name.
    QString objectName;
    // Empty: any file.
    QString nameFilter;
    bool several = false;
};

// Asks for files to open in a dialog over `parent`'s window that leaves the
// event loop running. Empty when the person cancels or the window went
// meanwhile.
QCoro::Task<QStringList> chooseFilesToOpen(QPointer<QWidget> parent, FileChoice choice);

} // namespace plimor
