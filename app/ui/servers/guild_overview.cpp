/*
 * Shows and edits one server's profile: name, description, tags and pictures, plus age rating,
 * public listing and category for those who may change server settings. The constructor unpacks
 * the record into plain members. rebuild() makes the widgets from those members, the widgets'
 * callbacks write edits back to them, and saveBody() turns them into a request, so unsaved text
 * survives a rebuild. Pictures bypass that path: they are sent or removed at once, and the form is
 * then built again. Requests run as coroutines that may finish after the widget is gone, so they
 * hold it by QPointer and write replies to the app state.
 */
#include "ui/servers/guild_overview.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/repositories/guild_admin_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/servers/server_pictures.h"
#include "ui/servers/server_records.h"

#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Each pair holds the stored value first, then the label key. The value is what the record and
// saveBody() carry; "all" has to stay in the list because the constructor falls back to it.
const ChoiceRow::Options &ageRatings()
{
    static const ChoiceRow::Options options{{u"all"_s, u"allAges"_s}, {u"teen"_s, u"teen"_s}, {u"adult"_s, u"adult"_s}};
    return options;
}

// The values are the same words that follow "category:" in the record's features. "community" is
// the constructor's fallback, so removing it would leave the row without a match for a server that
// has no category.
const ChoiceRow::Options &categories()
{
    static const ChoiceRow::Options options{
        {u"gaming"_s, u"gaming"_s},         {u"music"_s, u"music"_s}, {u"entertainment"_s, u"entertainment"_s},
        {u"technology"_s, u"technology"_s}, {u"study"_s, u"study"_s}, {u"anime"_s, u"anime"_s},
        {u"community"_s, u"community"_s}};
    return options;
}

} // namespace

// Turns the tag field's text into a list, keeping the order of first appearance and dropping
// blanks and repeats. The comparison is case-sensitive: "chess, ,Chess,chess" gives "chess" and
// "Chess". Empty text gives an empty list.
QStringList guildTags(const QString &text)
{
    QStringList tags;
    for (const QString &part : text.split(u',')) {
        const QString tag = part.trimmed();
        if (!tag.isEmpty() && !tags.contains(tag))
            tags << tag;
    }
    return tags;
}

GuildOverview::GuildOverview(PlimorContext &context, Guild guild, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _guild(std::move(guild)),
      _column(new QVBoxLayout(this))
{
    setObjectName(u"GuildOverview"_s);
    _column->setContentsMargins(0, 0, 0, 0);
    const JsonMap &record = _guild.record();
    _nameText = string(record[u"name"]);
    _descriptionText = string(record[u"description"]);
    _ageRating = string(record[u"age_rating"], u"all"_s);
    QStringList features;
    for (const Json &feature : record[u"features"].toList())
        features << string(feature);
    // Tags, category and public listing share one list of features, told apart by prefix. From
    // "tag:chess", "discoverable" and "category:music" come the tag text "chess", a public server
    // and the category "music". The 4 and 9 given to mid() are the lengths of "tag:" and
    // "category:" and must change with them.
    QStringList tags;
    for (const QString &feature : std::as_const(features))
        if (feature.startsWith(u"tag:"_s))
            tags << feature.mid(4);
    _tagsText = tags.join(u", "_s);
    // An official server counts as public even without the feature, so its toggle starts on and a
    // save that includes the listing sends true.
    _discoverable = features.contains(u"discoverable"_s) || record[u"official"].isTrue();
    _category = u"community"_s;
    // The first category feature wins; any later one is ignored.
    for (const QString &feature : std::as_const(features)) {
        if (feature.startsWith(u"category:"_s)) {
            _category = feature.mid(9);
            break;
        }
    }
    // Comes last because the fields take their starting text and choices from the members set
    // above.
    rebuild();
}

// Builds the request from the members, not from the widgets. Name, description and tags are
// included each time, edited or not.
JsonMap GuildOverview::saveBody() const
{
    JsonMap body;
    body.insert(u"name"_s, _nameText);
    body.insert(u"description"_s, _descriptionText);
    PlimorState *state = _context.app();
    // Without the settings permission these keys are left out altogether, not sent with their
    // loaded values. The permission is asked for at save time, so it may differ from what
    // rebuild() saw.
    if (state && state->guilds().can(Permissions::serverSettings)) {
        body.insert(u"age_rating"_s, _ageRating);
        body.insert(u"discoverable"_s, _discoverable);
        body.insert(u"category"_s, _category);
    }
    // An emptied field still sends "tags", as an empty list.
    JsonList tags;
    for (const QString &tag : guildTags(_tagsText))
        tags.append(tag);
    body.insert(u"tags"_s, tags);
    return body;
}

// Replaces the whole form. Name, description, tags and choices come from the edited members, while
// the banner and avatar come from the record, so the avatar does not follow a name still being
// typed.
void GuildOverview::rebuild()
{
    retireWidget(_body);
    PlimorState *state = _context.app();
    const JsonMap &record = _guild.record();
    // Two separate rights: `editable` opens the picture buttons, the toggle and the save button,
    // while `settings` decides whether the age, listing and category rows exist at all.
    const bool editable = state && state->guilds().canEditGuild(_guild);
    const bool settings = state && state->guilds().can(Permissions::serverSettings);
    QPointer<GuildOverview> self(this);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QString banner = string(record[u"banner_url"]);
    if (!banner.isEmpty()) {
        PlimorImage::Options picture;
        picture.url = banner;
        picture.height = 140;
        picture.fit = BoxFit::cover;
        picture.round = true;
        picture.cornerRadius = 8;
        auto *image = new PlimorImage(_context, picture);
        image->setObjectName(u"overview-banner"_s);
        image->setFixedHeight(140);
        column->addWidget(image);
    }
    Avatar::Options face;
    face.name = string(record[u"name"]);
    face.imageUrl = string(record[u"icon_url"]);
    face.size = 64;
    auto *avatar = new Avatar(_context, face);
    avatar->setObjectName(u"overview-icon"_s);
    column->addWidget(avatar, 0, Qt::AlignLeft);

    if (editable) {
        auto *images = new QWidget;
        images->setObjectName(u"overview-images"_s);
        auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, images);
        for (const QString &kind : {u"icon"_s, u"banner"_s}) {
            // For "icon" this gives the label keys "serverIcon" and "removeServerIcon", the record
            // field "icon_url" and the object names "change-icon" and "remove-icon".
            const QString key = kind == u"icon" ? u"Icon"_s : u"Banner"_s;
            const QString field = kind + u"_url"_s;
            auto *change = new PButton(
                _context, u"server"_s + key,
                [self, kind] {
                    if (self)
                        self->changeImage(kind);
                },
                std::nullopt, true);
            change->setObjectName(u"change-"_s + kind);
            // Buttons built while a picture request is under way start disabled, since
            // setUploading() reaches only those that exist when it is called.
            change->setEnabled(!_uploading);
            wrap->addWidget(change);
            if (!string(record[field]).isEmpty()) {
                auto *remove = new PButton(
                    _context, u"removeServer"_s + key,
                    [self, kind] {
                        if (self)
                            self->removeImage(kind);
                    },
                    std::nullopt, true);
                remove->setObjectName(u"remove-"_s + kind);
                remove->setEnabled(!_uploading);
                wrap->addWidget(remove);
            }
        }
        column->addWidget(images);
    }

    // Enter in a one-line field saves, as the button does.
    const auto submit = [self] {
        // The right to edit is checked here because the fields stay open to typing without it, and
        // a disabled save button does not stop Enter.
        if (self && self->_context.app() && self->_context.app()->guilds().canEditGuild(self->_guild))
            self->save();
    };
    PFieldOptions nameOptions;
    nameOptions.onChanged = [self](const QString &text) {
        if (self)
            self->_nameText = text;
    };
    nameOptions.onSubmitted = submit;
    _name = new PField(_context, u"serverName"_s, _nameText, nameOptions);
    _name->setObjectName(u"overview-name"_s);
    PFieldOptions descriptionOptions;
    descriptionOptions.lines = 3;
    descriptionOptions.onChanged = [self](const QString &text) {
        if (self)
            self->_descriptionText = text;
    };
    _description = new PField(_context, u"description"_s, _descriptionText, descriptionOptions);
    _description->setObjectName(u"overview-description"_s);
    PFieldOptions tagOptions;
    tagOptions.onChanged = [self](const QString &text) {
        if (self)
            self->_tagsText = text;
    };
    tagOptions.onSubmitted = submit;
    _tags = new PField(_context, u"serverTags"_s, _tagsText, tagOptions);
    _tags->setObjectName(u"overview-tags"_s);
    column->addWidget(_name);
    column->addWidget(_description);
    column->addWidget(_tags);

    if (settings) {
        auto *age = new ChoiceRow(_context, u"ageRating"_s, _ageRating, ageRatings(), [self](const QString &value) {
            if (self)
                self->_ageRating = value;
        });
        age->setObjectName(u"overview-age"_s);
        auto *listed = new ToggleRow(
            _context, u"publicServer"_s, _discoverable, editable,
            [self](bool value) {
                if (self)
                    self->_discoverable = value;
            },
            u"publicServerHint"_s);
        listed->setObjectName(u"overview-public"_s);
        auto *category = new ChoiceRow(_context, u"category"_s, _category, categories(), [self](const QString &value) {
            if (self)
                self->_category = value;
        });
        category->setObjectName(u"overview-category"_s);
        column->addWidget(age);
        column->addWidget(listed);
        column->addWidget(category);
    }

    auto *save = new PButton(_context, u"save"_s, [self] {
        if (self)
            self->save();
    });
    save->setObjectName(u"overview-save"_s);
    save->setEnabled(editable);
    column->addWidget(save, 0, Qt::AlignLeft);

    auto *panel = new Panel(_context, body);
    // Keeps the outer panel, not the inner `body`, so that the next rebuild retires the panel with
    // everything in it.
    _body = panel;
    _column->addWidget(panel);
}

// Finds the picture buttons by the object-name prefixes given in rebuild(); a renamed button would
// no longer be locked during a request. The save button stays as it is.
void GuildOverview::setUploading(bool uploading)
{
    _uploading = uploading;
    for (PButton *button : findChildren<PButton *>()) {
        const QString name = button->objectName();
        if (name.startsWith(u"change-"_s) || name.startsWith(u"remove-"_s))
            button->setEnabled(!uploading);
    }
}

void GuildOverview::save()
{
    QPointer<GuildOverview> self(this);
    PlimorContext *plimor = &_context;
    const QString guildId = _guild.id();
    // A snapshot taken at the click: text typed while the request runs is not part of it.
    const JsonMap body = saveBody();
    const ActionFactory action = [self, plimor, guildId, body]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        const JsonMap reply = co_await GuildAdminApi::updateGuild(state->services().rest(), guildId, body);
        // The state may have been disposed of during the wait, so this is checked before the reply
        // is written to it.
        if (state->disposed())
            co_return;
        updateGuildRecord(*state, guildId, reply);
        if (self)
            state->changedInPlace();
    };
    runInBackground(perform(this, plimor, action, true), u"server save"_s);
}

void GuildOverview::changeImage(const QString &kind)
{
    runInBackground(upload(this, &_context, kind), u"server picture"_s);
}

// The parameters and `action` live in this coroutine's frame, which lasts until perform() has
// finished. The lambda's captures therefore stay valid across its own waits.
QCoro::Task<> GuildOverview::upload(QPointer<GuildOverview> self, PlimorContext *plimor, QString kind)
{
    if (!self)
        co_return;
    const QString guildId = self->_guild.id();
    // Picking, cleaning and sending are one action: a file that cannot be
    // cleaned shows its toast like a refused upload.
    const ActionFactory action = [self, plimor, kind, guildId]() -> QCoro::Task<> {
        // Named: GCC 12 cannot keep a braced list in a coroutine's frame.
        QStringList extensions;
        extensions << u"png"_s << u"jpg"_s << u"jpeg"_s << u"webp"_s;
        const std::optional<HttpApi::UploadFile> file =
            co_await pickServerPicture(self.data(), plimor, u"server-"_s + kind + u"-picker"_s, extensions);
        PlimorState *state = plimor->app();
        if (!file || !self || !state)
            co_return;
        // Locks the buttons only once a file is in hand, so leaving the picker without one needs
        // no unlocking.
        self->setUploading(true);
        HttpApi &api = state->services().rest();
        JsonMap reply;
        try {
            // Two statements: GCC 12 runs both arms of a conditional whose
            // arms each await.
            if (kind == u"icon")
                reply = co_await GuildAdminApi::uploadGuildIcon(api, guildId, file->fileName, file->bytes);
            else
                reply = co_await GuildAdminApi::uploadGuildBanner(api, guildId, file->fileName, file->bytes);
        } catch (...) {
            // Unlocks the buttons before passing the error on; otherwise a refused upload would
            // leave them disabled.
            if (self)
                self->setUploading(false);
            throw;
        }
        if (self)
            self->setUploading(false);
        // A picture held for review is not the server's yet.
        if (string(reply[u"moderation"]) != u"approved")
            throw ApiErrorDisplay(plimor->t(u"serverImagePending"_s));
        // Takes just the picture's address from the reply, for a banner the single key
        // "banner_url".
        const QString field = kind + u"_url"_s;
        JsonMap changed;
        changed.insert(field, reply[field]);
        if (state->disposed())
            co_return;
        updateGuildRecord(*state, guildId, changed);
        state->changedInPlace();
        // The picture and its remove button are decided only in rebuild(), so a first icon gets
        // its remove button here.
        if (self)
            self->rebuild();
    };
    co_await perform(self.data(), plimor, action, true);
}

void GuildOverview::removeImage(const QString &kind)
{
    QPointer<GuildOverview> self(this);
    PlimorContext *plimor = &_context;
    const QString guildId = _guild.id();
    const ActionFactory action = [self, plimor, kind, guildId]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        JsonMap body;
        // Removal is an explicit null under the bare kind, as in {"banner": null}, not under
        // "banner_url". Nothing else goes along, so unsaved edits to the text stay unsaved.
        body.insert(kind, nullptr);
        if (self)
            self->setUploading(true);
        JsonMap reply;
        try {
            reply = co_await GuildAdminApi::updateGuild(state->services().rest(), guildId, body);
        } catch (...) {
            if (self)
                self->setUploading(false);
            throw;
        }
        if (self)
            self->setUploading(false);
        if (state->disposed())
            co_return;
        // The reply is stored even if the form was closed meanwhile; only the redraw below needs
        // the widget.
        updateGuildRecord(*state, guildId, reply);
        if (self) {
            state->changedInPlace();
            self->rebuild();
        }
    };
    runInBackground(perform(this, plimor, action), u"server picture removal"_s);
}

} // namespace plimor

#include "moc_guild_overview.cpp"
