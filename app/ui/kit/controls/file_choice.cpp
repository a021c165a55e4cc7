#include "ui/kit/controls/file_choice.h"

#include <QCoro/QCoroSignal>
#include <QFileDialog>

namespace plimor {

QCoro::Task<QStringList> chooseFilesToOpen(QPointer<QWidget> parent, FileChoice choice)
{
    if (!parent)
        co_return QStringList();
    QPointer<QFileDialog> dialog = new QFileDialog(parent->window(), choice.title);
    dialog->setObjectName(choice.objectName);
    dialog->setFileMode(choice.several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!choice.nameFilter.isEmpty())
        dialog->setNameFilter(choice.nameFilter);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return QStringList();
    QStringList chosen;
    if (result == QDialog::Accepted)
        chosen = dialog->selectedFiles();
    dialog->deleteLater();
    co_return chosen;
}

} // namespace plimor
