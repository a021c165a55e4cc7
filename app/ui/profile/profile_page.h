#pragma once

#include "core/json/json.h"
#include "core/models/user.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QPropertyNotifier>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace plimor {

class DecorationPicker;
class ElidedLine;
class PButton;
class PField;
class PlimorContext;
class ProfileEditorLayout;
class ShownForm;

// The accent colour a user record names: the text without its first "#",
// read in base 16, its low 24 bits opaque; none when it does not read.
std::optional<QColor> profileAccentColour(const QString &accent);

// The decoration art of a profile: the frame, else (only when it has no
// frame at all) the effect.
QString profileDecorationArt(const JsonMap &record);

// "#" and exactly six hexadecimal digits.
bool accentColourFormat(const QString &text);

// User-perceived characters, the unit the bio's limit counts.
int graphemeCount(const QString &text);
// The text cut to at most `limit` user-perceived characters.
QString graphemePrefix(const QString &text, int limit);

enum class ProfileLayout { full, phone, desktopEditor };

// Which of the page's three layouts a build shows.
ProfileLayout profileLayout(bool own, bool editing, bool settingsEditor, bool narrow, bool popovers);

// What the editors hold while the user types.
struct ProfileForm {
    QString name;
    QString bio;
    QString pronouns;
    QString accentColour;
    QString nameStyle = QStringLiteral("standard");

    static ProfileForm of(const User &user);
};

// The body of a profile save: the three texts always, the style and the
// colour only when they change something. The desktop editor trims the name.
JsonMap profileSaveBody(const User &stored, const ProfileForm &form, bool trimName);

// The desktop editor's save bar shows while the form differs from the
// stored user, and saves only a valid form: a name that is not blank and,
// once a colour is stored or typed, a colour in its format.
bool profileDirty(const User &stored, const ProfileForm &form);
bool profileValid(const User &stored, const ProfileForm &form);

inline constexpr int bioLimit = 190;
inline constexpr qint64 profileImageLimit = 10 * 1024 * 1024;

// The moderation line an upload's reply leads to: "saved", the rejection
// with the service's reason in the language shown (else English), or the
// review notice. The reason may be one text or a map by language.
QString profileModerationLine(const JsonMap &reply, const QString &language,
                              const std::function<QString(const QString &)> &t);
inline constexpr int desktopEditorNameLimit = 64;
inline constexpr int desktopEditorPronounsLimit = 40;

// One user's profile: the full profile (wide or narrow), or for the
// signed-in user the inline editor or, from the settings on a wide window,
// the desktop editor.
class ProfilePage : public QWidget {
    Q_OBJECT

public:
    ProfilePage(PlimorContext &context, User user, bool overlay, bool settingsEditor,
                QString initialTab = QStringLiteral("profileMain"), std::function<void()> close = {},
                QWidget *parent = nullptr);

    const User &user() const { return _user; }
    const QString &tab() const { return _tab; }
    bool editing() const { return _editing; }
    bool saving() const { return _saving; }
    bool own() const;
    ProfileLayout layoutShown() const { return _layoutShown; }
    const ProfileForm &form() const { return _form; }
    // What the desktop editor's picker previews, drawn only in its pane.
    const std::optional<JsonMap> &previewDecorations() const { return _previewDecorations; }
    // The open editor's picker, kept across the page's rebuilds.
    DecorationPicker *decorationPicker() const;
    bool badgeTipShown() const;
    void setForm(const ProfileForm &form);

    void selectTab(const QString &tab);
    void startEditing();
    // The inline editor's save and the desktop editor's.
    QCoro::Task<> saveInline();
    QCoro::Task<> saveDesktop();
    void reset();
    QCoro::Task<> block();
    // Replaces the avatar or the banner with a picked picture; fails with the
    // reason a picture is refused.
    QCoro::Task<> avatar(bool banner = false);
    const std::optional<QString> &mediaStatus() const { return _mediaStatus; }
    // Picks the picture without the file dialog: the journeys' and tests'
    // seam. Returns the path, or empty for a cancelled dialog.
    static std::function<QString()> &pickImageSeam();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    // The signed-in user's record changed: the desktop editor takes it in
    // place, so its section, fields and upload line stay; the other
    // layouts are built again.
    void userChanged();
    void showMediaStatus();
    // The edited form laid over the stored user, as the preview shows it.
    User previewUser() const;
    void fillEditorPreview();
    // The presence the header's dot shows: the own settings' status, else
    // the person's presence record.
    QString shownStatus() const;
    void placeHeaderAvatar(QWidget *header, bool narrow);
    void fillNameRow();
    void presenceChanged();
    QWidget *buildFull(bool narrow);
    QWidget *buildHeader(bool narrow);
    QWidget *buildIdentity(bool narrow);
    QWidget *buildMain(bool narrow);
    QWidget *buildInlineEditor();
    // The editor's picker, made once per open editor and moved into each
    // new body: made anew it would load again and lose its slot, search
    // and pending equip.
    DecorationPicker *keptPicker(bool desktop);
    QWidget *uploadButton(bool banner);
    QWidget *buildDesktopEditor();
    // The own profile on a narrow window, and the sheet its name opens.
    QWidget *mobileProfile(QColor accent, const QString &art);
    void accountSheet();
    static QWidget *pyrelsCard(PlimorContext &context, const Json &reply);
    QWidget *nameStylePicker();
    QWidget *formField(const QString &label, QString ProfileForm::*field, int limit, int lines,
                       std::function<std::optional<QString>(const QString &)> validator = {});
    // The colour field's check: the format's hint while the text is neither
    // empty nor a colour.
    std::function<std::optional<QString>(const QString &)> colourHint();
    // The upload's status line of the section shown.
    QLabel *mediaLine();
    void formChanged();
    // The status editor from the main tab's tile; the page then shows the
    // signed-in user as saved.
    QCoro::Task<> editStatus(QRectF anchor);
    void dismissBadgeTip(bool openPlan);
    void applySaved(const JsonMap &reply);

    PlimorContext &_context;
    User _user;
    bool _overlay;
    bool _settingsEditor;
    QString _tab;
    std::function<void()> _close;
    bool _showBadgeTip = false;
    bool _badgeTipDismissed = false;
    bool _mobileNoticeDismissed = false;
    QString _editorSection;
    bool _editing = false;
    bool _saving = false;
    std::optional<QString> _mediaStatus;
    quint64 _uploads = 0;
    ProfileForm _form;
    ProfileLayout _layoutShown = ProfileLayout::full;
    ShownForm *_shownForm = nullptr;
    bool _narrowShown = false;
    QWidget *_body = nullptr;
    QPointer<ElidedLine> _nameLine;
    QWidget *_saveBar = nullptr;
    PButton *_saveButton = nullptr;
    PButton *_inlineSave = nullptr;
    QPointer<QLabel> _bioCounter;
    QPointer<ProfileEditorLayout> _editorLayout;
    QPointer<QWidget> _editorPreview;
    QPointer<QLabel> _mediaLine;
    QPointer<QWidget> _colourSwatch;
    QPointer<QWidget> _headerAvatar;
    QString _avatarStatus;
    QPointer<QWidget> _nameRow;
    QPropertyNotifier _presenceWatch;
    std::optional<JsonMap> _previewDecorations;
    QPointer<DecorationPicker> _inlinePicker;
    QPointer<DecorationPicker> _desktopPicker;
};

// The settings' "profile" section: the desktop editor on a window at least
// 900 wide, the profile itself otherwise.
ProfilePage *settingsProfilePage(PlimorContext &context, const QWidget *window);

// Lets the people views open the page: in a dialog on a wide window, as a
// layer over the whole window on a narrow one.
void installProfilePage();

} // namespace plimor
