/*
 * Makes the theme's fonts available to Qt and tells where their files and licences lie. One table
 * of faces drives everything: registerFaces() adds the files of families the system lacks, maps
 * each differing alias to its family and reports what is still missing. The start-up call and the
 * full call share its static record, so the second adds only what the first left out.
 * installedFace() reads the same table without registering anything.
 */
#include "ui/kit/theme/fonts.h"

#include "ui/kit/theme/plimor_theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QList>
#include <QSet>

namespace plimor {

namespace {

// The order is the precedence: findBuilt() takes the first folder that holds the file, so the
// environment variable overrides the build folder and the installed one.
QStringList builtFontFolders()
{
    QStringList folders;
    const QString fromEnvironment = qEnvironmentVariable("PLIMOR_FONT_DIR");
    if (!fromEnvironment.isEmpty())
        folders << fromEnvironment;
#ifdef PLIMOR_FONT_BUILD_DIR
    folders << QStringLiteral(PLIMOR_FONT_BUILD_DIR);
#endif
    // applicationDirPath() needs an application object; without one this folder is left out.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath() + QStringLiteral("/../share/plimor/fonts");
    return folders;
}

// Gives an empty string when no folder holds the file; callers test for that before using the
// path.
QString findBuilt(const QString &file)
{
    for (const QString &folder : builtFontFolders()) {
        const QString path = QDir(folder).filePath(file);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

struct Face {
    QString alias;     // the name the theme uses
    QString family;    // the installed face's family
    QStringList files; // built files (relative) or Debian's absolute paths
    // How many of `files`, from the first, the start-up view draws with.
    qsizetype startupFiles = 0;
};

// NotoSansSC and NotoSansKR list no files because the NotoSansCJK collections under NotoSansJP
// carry those families as well. A face without a start-up count has 0 and adds no file in the
// first step, though its alias is mapped all the same.
const QList<Face> &faces()
{
    static const QList<Face> list{
        {QStringLiteral("PlimorLine"), QStringLiteral("PlimorLine"), {QStringLiteral("PlimorLine.ttf")}},
        {QStringLiteral("PlimorFill"), QStringLiteral("PlimorFill"), {QStringLiteral("PlimorFill.ttf")}},
        {QStringLiteral("SourceSans3"),
         QStringLiteral("Source Sans 3"),
         {QStringLiteral("SourceSans3-Regular.ttf"), QStringLiteral("SourceSans3-SemiBold.ttf"),
          QStringLiteral("SourceSans3-Bold.ttf"), QStringLiteral("SourceSans3-Black.ttf")},
         1},
        {QStringLiteral("Sora"),
         QStringLiteral("Sora"),
         {QStringLiteral("/usr/share/fonts/opentype/sora/Sora-Regular.otf"),
          QStringLiteral("/usr/share/fonts/opentype/sora/Sora-SemiBold.otf"),
          QStringLiteral("/usr/share/fonts/opentype/sora/Sora-Bold.otf")}},
        {QStringLiteral("NotoSansJP"),
         QStringLiteral("Noto Sans CJK JP"),
         {QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"),
          QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc")},
         1},
        {QStringLiteral("NotoSansSC"), QStringLiteral("Noto Sans CJK SC"), {}},
        {QStringLiteral("NotoSansKR"), QStringLiteral("Noto Sans CJK KR"), {}},
        {QStringLiteral("Noto Color Emoji"),
         QStringLiteral("Noto Color Emoji"),
         {QStringLiteral("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")}},
    };
    return list;
}

// Registration comes in two steps in one process, and each file is added
// once: the families the system had before the first step decide which
// faces need their files, for both steps.
struct Registered {
    bool started = false;
    QStringList systemFamilies;
    QSet<QString> tried;
};

FontRegistration registerFaces(bool startupOnly)
{
    static Registered registered;
    if (!registered.started) {
        registered.started = true;
        // Taken once, before any file is added. Read afresh in the second step, the list would
        // already hold "Source Sans 3" from its regular weight, and the semi-bold, bold and black
        // files would be skipped.
        registered.systemFamilies = QFontDatabase::families();
    }
    FontRegistration report;
    for (const Face &face : faces()) {
        if (!registered.systemFamilies.contains(face.family)) {
            // For SourceSans3 this is 1 file at start-up and 4 in the full step, of which the
            // first has then been tried already.
            const qsizetype count = startupOnly ? face.startupFiles : face.files.size();
            for (const QString &file : face.files.first(count)) {
                if (registered.tried.contains(file))
                    continue;
                // Marked before the file is looked for, so one that is absent or unreadable is not
                // tried again in the full step either.
                registered.tried.insert(file);
                const QString path = QFileInfo(file).isAbsolute() ? file : findBuilt(file);
                if (path.isEmpty() || !QFileInfo::exists(path))
                    continue;
                // addApplicationFont() answers -1 when it cannot load the file; such a path is not
                // reported as registered.
                if (QFontDatabase::addApplicationFont(path) >= 0)
                    report.registered << path;
            }
        }
        // Outside the check above, since the alias is needed just as much when the system supplies
        // the family. Repeating it in the second step is harmless: Qt does not list a substitute
        // twice.
        if (face.alias != face.family)
            QFont::insertSubstitution(face.alias, face.family);
    }
    // Family lists resolved before this point may predate the substitutions above, so the cache is
    // emptied once those are in place.
    refreshInstalledFamilies();
    // Asked again, because the files added above have brought in new families; the snapshot would
    // report them as missing.
    const QStringList known = QFontDatabase::families();
    for (const Face &face : faces())
        if (!known.contains(face.family))
            report.missing << face.alias;
    return report;
}

} // namespace

FontRegistration registerPlimorFonts()
{
    return registerFaces(false);
}

FontRegistration registerStartupFonts()
{
    return registerFaces(true);
}

// Lists the files that exist now, whether or not they were registered. A known alias can therefore
// come back with an empty file list, as NotoSansSC does; only an unknown alias gives nullopt.
std::optional<InstalledFace> installedFace(const QString &alias)
{
    for (const Face &face : faces()) {
        if (face.alias != alias)
            continue;
        InstalledFace installed{face.family, {}};
        for (const QString &file : face.files) {
            const QString path = QFileInfo(file).isAbsolute() ? file : findBuilt(file);
            if (!path.isEmpty() && QFileInfo::exists(path))
                installed.files << path;
        }
        return installed;
    }
    return std::nullopt;
}

QList<ThirdPartyLicence> fontLicences()
{
    QString npm;
#ifdef PLIMOR_NPM_DIR
    npm = QStringLiteral(PLIMOR_NPM_DIR);
#endif
    return {
        {QStringLiteral("Source Sans 3 (SIL Open Font License 1.1)"),
         npm + QStringLiteral("/@fontsource/source-sans-3/LICENSE")},
        {QStringLiteral("Phosphor Icons (MIT)"), npm + QStringLiteral("/@phosphor-icons/core/LICENSE")},
        {QStringLiteral("flag-icons (MIT)"), npm + QStringLiteral("/flag-icons/LICENSE")},
        {QStringLiteral("Sora (SIL Open Font License 1.1)"), QStringLiteral("/usr/share/doc/fonts-sora/copyright")},
        {QStringLiteral("Noto Sans CJK (SIL Open Font License 1.1)"),
         QStringLiteral("/usr/share/doc/fonts-noto-cjk/copyright")},
        {QStringLiteral("Noto Color Emoji (SIL Open Font License 1.1)"),
         QStringLiteral("/usr/share/doc/fonts-noto-color-emoji/copyright")},
    };
}

} // namespace plimor
