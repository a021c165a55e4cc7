#pragma once

#include "core/licence_registry.h"

#include <QString>
#include <QStringList>
#include <optional>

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
// folder, and share/plimor/fonts beside the program. After
// registerStartupFonts() it adds what that left out; a face is added once.
FontRegistration registerPlimorFonts();
// The share of registerPlimorFonts() that the start-up view needs: every
// name mapped, and of the files only the faces that view draws with (the
// text face's regular weight and, where the system lacks it, the Japanese
// one's). Reading a font file costs the first frame a few milliseconds
// each; the rest follows with registerPlimorFonts() before anything else
// shows. `missing` reports the families missing so far.
FontRegistration registerStartupFonts();

struct InstalledFace {
    QString family;
    QStringList files; // the files it is read from, where they are installed
};

// The face the theme names `alias` ("Noto Color Emoji"), none for a name it
// does not know.
std::optional<InstalledFace> installedFace(const QString &alias);

// The licence texts of the fonts, glyphs and flags the client draws with, where
// their packages installed them.
QList<ThirdPartyLicence> fontLicences();

} // namespace plimor
