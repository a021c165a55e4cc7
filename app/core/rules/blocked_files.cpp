/*
 * Matches the end of a trimmed, lowercased name against a fixed extension list after cutting
 * trailing dots and spaces, so "Setup.MSI. ." still counts as an installer.
 */
#include "core/rules/blocked_files.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace plimor {

bool executableAttachment(const QString &fileName)
{
    static const QRegularExpression blocked(u"\\.(?:msi|bat|cmd|ps1|scr|js|vbs|jar)(?::[\\s\\S]*)?\\z"_s);
    QString name = fileName.trimmed().toLower();
    qsizetype end = name.size();
    while (end > 0 && (name[end - 1] == u'.' || name[end - 1] == u' '))
        --end;
    name.truncate(end);
    return blocked.match(name).hasMatch();
}

} // namespace plimor
