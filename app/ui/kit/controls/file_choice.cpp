/*
 * Opens a file dialog without blocking and resumes the caller's coroutine with the chosen paths,
 * after closing popups the dialog left behind.
 */
#include "ui/kit/controls/file_choice.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFileDialog>

namespace plimor {

QCoro::Task<QStringList> chooseFilesToOpen(QPointer<QWidget> parent, FileChoice choice)
{
    if (!parent)
        co_return QStringList();
    // The window owns the dialog and may be destroyed during the wait, taking the dialog with it;
    // the QPointer then reads null.
    QPointer<QFileDialog> dialog = new QFileDialog(parent->window(), choice.title);
    dialog->setObjectName(choice.objectName);
    dialog->setFileMode(choice.several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!choice.nameFilter.isEmpty())
        dialog->setNameFilter(choice.nameFilter);
    // Connected before the await below, so leftover popups are closed before the coroutine
    // resumes.
    closeWhatTheDialogLeft(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return QStringList();
    QStringList chosen;
    if (result == QDialog::Accepted)
        chosen = dialog->selectedFiles();
    // Closing only hides the dialog; without this it would live as long as its window.
    dialog->deleteLater();
    co_return chosen;
}

void closeWhatTheDialogLeft(QDialog *dialog)
{
    // The limit of eight keeps a popup that refuses to close from looping forever.
    QObject::connect(dialog, &QDialog::finished, dialog, [] {
        // While a window-modal dialog is up, any popup is the dialog's.
        for (int left = 8; left > 0; --left) {
            QWidget *popup = QApplication::activePopupWidget();
            if (!popup)
                break;
            popup->close();
        }
    });
}

} // namespace plimor
