#pragma once

#include <QString>
#include <QStringList>

namespace plimor {

struct FontRegistration {
    QStringList registered; // files added to the application's fonts
    QStringList missing;    // families that fall back to what the system has
};

// Registers the client's fonts from their installed files (never compiled
// in) and maps the names the theme uses ("SourceSans3", "Sora",
// "NotoSansJP", ...) onto the installed faces. A missing file is reported,
// never fatal: the text then falls back to the system's fonts.
// Folders searched for the built fonts: $PLIMOR_FONT_DIR, the build's font
// folder, and share/plimor/fonts beside the program.
FontRegistration registerPlimorFonts();

struct ThirdPartyLicence {
    QString name;
    QString licenceFile;
};

// The licence texts of the fonts and glyphs the client draws with, where
// their packages installed them.
QList<ThirdPartyLicence> fontLicences();

} // namespace plimor
