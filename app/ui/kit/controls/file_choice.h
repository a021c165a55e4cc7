#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QDialog;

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

// Closes what the dialog left open over the window once it has answered: a
// file name's completion list that outlives its dialog keeps the window
// below from becoming active again, so keys would reach no field.
void closeWhatTheDialogLeft(QDialog *dialog);

} // namespace plimor
