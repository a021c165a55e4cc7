/*
 * Edits a guild's onboarding questions in a working copy and sends them to the service. The
 * widgets hold handles to the maps of that copy and write edits straight into them, so there is no
 * step that gathers the form's values. Typing and switches then call refreshButtons(), while
 * adding or removing something or pressing a role chip calls rebuild(), which replaces the whole
 * body. save() locks the form through `_busy`, sends payload(), reloads the stored onboarding and
 * unlocks again. A role the service refuses is kept in `_rejectedRoleId` and marked at the options
 * that use it.
 */
#include "ui/servers/onboarding_settings.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/http/api_error.h"
#include "data/repositories/community_live_api.h"
#include "state/chat/community_live_state.h"
#include "state/error_texts.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/onboarding/welcome_window.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t onboardingAddGlyph = 59715;
constexpr char32_t onboardingRemoveGlyph = 59737;
constexpr char32_t onboardingPreviewGlyph = 59758;

// Anything but a list gives no ids, so a missing `role_ids` reads as no role chosen.
QStringList idsOf(const Json &value)
{
    QStringList ids;
    if (const JsonList *list = value.asList())
        for (const Json &element : *list)
            ids.append(string(element));
    return ids;
}

// Makes a fresh list, so storing the result replaces an option's `role_ids` instead of editing the
// old list in place.
JsonList listOf(const QStringList &ids)
{
    JsonList list;
    for (const QString &id : ids)
        list.append(id);
    return list;
}

// One offered role: its name as the service wrote it, chosen or not.
class RoleChip : public PControl {
public:
    // The chosen state is fixed for the chip's life. A press changes the option's data and
    // rebuild() makes new chips from it, so the chip never flips itself.
    RoleChip(PlimorContext &context, QString name, bool chosen, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr),
          _name(std::move(name)),
          _chosen(chosen)
    {
        setAccessibleName(_name);
        setCheckable(true);
        setChecked(chosen);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(labelFont());
        // Measured with the same font that paints the name, so a chosen chip in weight 700 gets
        // the room its heavier text needs. A name 40.2 wide and 16.5 high gives 41 + 32 by 17 +
        // 14, that is 73 by 31.
        return QSize(qCeil(metrics.horizontalAdvance(_name)) + 32, qCeil(metrics.height()) + 14);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintChoiceChip(painter, this, context(), _chosen, true, labelFont(), _name);
    }

private:
    QFont labelFont() const
    {
        return context().font(context().theme().text.labelLarge.withSize(13).withWeight(_chosen ? 700 : 500));
    }
    QString _name;
    bool _chosen;
};

class Divider : public QWidget {
public:
    explicit Divider(PlimorContext &context) : _context(context) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _context.theme().dividerColor); }

private:
    PlimorContext &_context;
};

QWidget *boxOf(QLayout *layout)
{
    auto *box = new QWidget;
    box->setLayout(layout);
    return box;
}

} // namespace

GuildOnboardingSettings::GuildOnboardingSettings(PlimorContext &context, Guild guild, GuildOnboarding onboarding,
                                                 QWidget *parent)
    : QWidget(parent),
      _context(context),
      _guild(std::move(guild)),
      _onboarding(std::move(onboarding)),
      _column(new QVBoxLayout(this))
{
    setObjectName(u"GuildOnboardingSettings"_s);
    PlimorState *state = context.app();
    const QDateTime now = state ? state->services().clock->now() : QDateTime::currentDateTimeUtc();
    // Milliseconds times 1000 leave a thousand numbers for each millisecond. A form opened one
    // millisecond later therefore starts above the first thousand numbers of this one.
    _idCounter = now.toMSecsSinceEpoch() * 1000;
    _column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Takes its first value from the stored onboarding and afterwards keeps what the user set. It
// returns a reference so that the switch can assign through it.
bool &GuildOnboardingSettings::enabled()
{
    if (!_enabled)
        _enabled = _onboarding.enabled();
    return *_enabled;
}

// Made on first use and kept for the life of the form. Callers append to and remove from the
// returned list itself. Its elements have to be maps, since rebuild() dereferences asMap() on each
// without a test.
JsonList &GuildOnboardingSettings::questions()
{
    // Through the encoder and back, so that no map of the working copy is
    // shared with the cached record.
    if (!_questions)
        _questions = objects(decodeJson(encodeJson(_onboarding.record()[u"questions"])));
    return *_questions;
}

// Question and option ids share one set, so a new id differs from both kinds. It is filled on
// first use and not trimmed on removal, so the id of something removed later is not handed out
// again.
QSet<QString> &GuildOnboardingSettings::usedIds()
{
    if (!_usedIds) {
        QSet<QString> used;
        for (const Json &element : questions()) {
            const JsonMap question = object(element);
            used.insert(string(question[u"id"]));
            if (const JsonList *options = question[u"options"].asList())
                for (const Json &option : *options)
                    used.insert(string(object(option)[u"id"]));
        }
        _usedIds = std::move(used);
    }
    return *_usedIds;
}

// Counts upwards in base 36 until it meets an unused id, and records that id before returning it.
// With the counter at 1296 the candidate is "100"; if that is taken, the next one, "101", is
// returned.
QString GuildOnboardingSettings::id()
{
    QSet<QString> &used = usedIds();
    for (;;) {
        const QString candidate = QString::number(_idCounter++, 36);
        if (!used.contains(candidate)) {
            used.insert(candidate);
            return candidate;
        }
    }
}

// The label starts empty, which makes valid() fail, so adding an option closes the save button
// until the option is named.
JsonMap GuildOnboardingSettings::newOption()
{
    JsonMap option;
    option.insert(u"id"_s, id());
    option.insert(u"label"_s, QString());
    option.insert(u"emoji"_s, QString());
    option.insert(u"description"_s, QString());
    option.insert(u"role_ids"_s, JsonList());
    return option;
}

// Shapes new maps for sending and leaves the working copy as typed, spaces included. A label of "
// Red " goes out as "Red", and an emoji or description of nothing but spaces is left out. Title
// and label are put in even when empty; valid() is what tells whether they are filled.
JsonList GuildOnboardingSettings::payload()
{
    JsonList sent;
    for (const Json &element : questions()) {
        const JsonMap question = object(element);
        JsonMap shaped;
        shaped.insert(u"id"_s, question[u"id"]);
        shaped.insert(u"title"_s, string(question[u"title"]).trimmed());
        // Goes out as a plain true or false: a missing flag, or one that is not the value true,
        // becomes false.
        shaped.insert(u"required"_s, question[u"required"].isTrue());
        shaped.insert(u"multiple"_s, question[u"multiple"].isTrue());
        JsonList options;
        if (const JsonList *listed = question[u"options"].asList()) {
            for (const Json &value : *listed) {
                const JsonMap option = object(value);
                JsonMap shapedOption;
                shapedOption.insert(u"id"_s, option[u"id"]);
                shapedOption.insert(u"label"_s, string(option[u"label"]).trimmed());
                if (const QString emoji = string(option[u"emoji"]).trimmed(); !emoji.isEmpty())
                    shapedOption.insert(u"emoji"_s, emoji);
                if (const QString description = string(option[u"description"]).trimmed(); !description.isEmpty())
                    shapedOption.insert(u"description"_s, description);
                // A chosen role that is no longer offered is still sent here. It leaves the option
                // when the user removes it in optionBlock().
                shapedOption.insert(u"role_ids"_s,
                                    option[u"role_ids"].isMissing() ? Json(JsonList()) : option[u"role_ids"]);
                options.append(shapedOption);
            }
        }
        shaped.insert(u"options"_s, options);
        sent.append(shaped);
    }
    return sent;
}

// Each question needs a title and at least one option, and each option a label, with spaces not
// counting as text. This holds even while onboarding is switched off, so a half-written question
// blocks saving either way. The last line adds that onboarding can't be on without a question; off
// with none is valid.
bool GuildOnboardingSettings::valid()
{
    for (const Json &element : questions()) {
        const JsonMap question = object(element);
        if (string(question[u"title"]).trimmed().isEmpty())
            return false;
        const JsonList options = objects(question[u"options"]);
        if (options.isEmpty())
            return false;
        for (const Json &option : options)
            if (string(object(option)[u"label"]).trimmed().isEmpty())
                return false;
    }
    return !enabled() || !questions().isEmpty();
}

// Read from the guild on each call, so each option block built by a rebuild filters the roles
// anew.
JsonList GuildOnboardingSettings::offeredRoles() const
{
    JsonList offered;
    for (const Json &role : objects(_guild.record()[u"roles"]))
        if (Permissions::onboardingRoleAllowed(object(role)))
            offered.append(role);
    return offered;
}

// `map` is a handle to a map of the working copy, so the insert in the callback changes the
// question or option itself. Were it a deep copy, typing would be lost. The callback refreshes the
// buttons and does not rebuild, because a rebuild would replace the field being typed in.
QWidget *GuildOnboardingSettings::field(JsonMap map, const QString &key, const QString &labelKey, int maxLength)
{
    PField::Options options;
    QPointer<GuildOnboardingSettings> self(this);
    options.onChanged = [self, map, key](const QString &text) mutable {
        if (!self)
            return;
        map.insert(key, text);
        self->refreshButtons();
    };
    auto *edit = new PField(_context, labelKey, string(map[key]), options);
    // QLineEdit counts UTF-16 units, not visible signs. An emoji outside the basic plane takes two
    // of them, so the limit of 32 on the emoji field holds at most sixteen such signs.
    if (auto *line = qobject_cast<QLineEdit *>(edit->editor()))
        line->setMaxLength(maxLength);
    edit->setEnabled(!_busy);
    return edit;
}

// Retires the old body and builds another from the working copy, `_error`, `_rejectedRoleId` and
// `_busy`. State has to be changed before the call, and whatever lives in the widgets alone, such
// as focus, is not carried over.
void GuildOnboardingSettings::rebuild()
{
    retireWidget(_body);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<GuildOnboardingSettings> self(this);

    auto *use = new ToggleRow(_context, u"onboardingUse"_s, enabled(), !_busy, [self](bool on) {
        if (!self)
            return;
        self->enabled() = on;
        self->refreshButtons();
    });
    use->setObjectName(u"onboarding-enabled"_s);
    column->addWidget(use);
    column->addSpacing(8);

    for (const Json &element : questions()) {
        column->addWidget(questionPanel(*element.asMap()));
        column->addSpacing(8);
    }

    // The message stays through later rebuilds until the next save() resets it. While the form is
    // visible, each such rebuild also announces it to assistive technology, since the label is a
    // new widget each time.
    if (_error) {
        QLabel *error = plainLabel(_context, *_error, _context.theme().text.bodyMedium, _context.colors().error);
        error->setObjectName(u"onboarding-error"_s);
        error->setWordWrap(true);
        error->setAccessibleName(*_error);
        column->addWidget(error);
        column->addSpacing(8);
        if (isVisible()) {
            QAccessibleEvent announce(error, QAccessible::Alert);
            QAccessible::updateAccessibility(&announce);
        }
    }

    auto *buttons = new QWidget;
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, buttons);
    // At the limit the button is left out altogether, unlike the one for adding options, which
    // stays and is disabled.
    if (questions().size() < maxQuestions) {
        auto *add = new PButton(
            _context, u"onboardingAddQuestion"_s,
            [self] {
                if (self)
                    self->addQuestion();
            },
            PGlyph::line(onboardingAddGlyph), true);
        add->setObjectName(u"onboarding-add-question"_s);
        add->setEnabled(!_busy);
        wrap->addWidget(add);
    }
    // Made without an action, because the action needs the button itself as the anchor for the
    // preview.
    auto *preview = new PButton(_context, u"onboardingPreview"_s, {}, PGlyph::line(onboardingPreviewGlyph), true);
    preview->setOnPressed([self, preview] {
        if (self)
            self->preview(preview);
    });
    preview->setObjectName(u"onboarding-preview"_s);
    wrap->addWidget(preview);
    _previewButton = preview;
    auto *save = new PButton(_context, u"save"_s, [self] {
        if (self)
            runInBackground(self->save(), u"onboarding save"_s);
    });
    save->setObjectName(u"onboarding-save"_s);
    wrap->addWidget(save);
    _saveButton = save;
    column->addWidget(buttons);

    _body = body;
    _column->addWidget(body);
    // The new buttons have not yet been matched to `_busy` and valid(), so this has to follow
    // their assignment to `_previewButton` and `_saveButton`.
    refreshButtons();
    // The scrolling page sizes its content by the hints it last heard of:
    // a body that grew or shrank tells every holder up to it.
    for (QWidget *holder = this; holder; holder = holder->parentWidget())
        holder->updateGeometry();
}

// Preview asks for more than save: with onboarding off and no questions the form can be saved, but
// there is nothing to preview.
void GuildOnboardingSettings::refreshButtons()
{
    const bool isValid = valid();
    if (_previewButton)
        _previewButton->setEnabled(!_busy && isValid && !questions().isEmpty());
    if (_saveButton)
        _saveButton->setEnabled(!_busy && isValid);
}

// `question` is a handle into the working copy, and the callbacks below keep their own handles to
// the same map.
QWidget *GuildOnboardingSettings::questionPanel(JsonMap question)
{
    QPointer<GuildOnboardingSettings> self(this);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    const QString questionId = string(question[u"id"]);
    auto *remove = new PIcon(_context, PGlyph::line(onboardingRemoveGlyph), u"remove"_s, [self, question] {
        if (!self)
            return;
        // Looks the map up again at the press, since its position may have changed since the panel
        // was built. It is matched by isSameAs() and not by its `id` text. The loop stops after
        // the removal because the later indexes have shifted.
        JsonList &all = self->questions();
        for (qsizetype index = 0; index < all.size(); ++index)
            if (const JsonMap *map = all.at(index).asMap(); map && map->isSameAs(question)) {
                all.removeAt(index);
                break;
            }
        self->rebuild();
    });
    remove->setObjectName(u"onboarding-remove-question-"_s + questionId);
    remove->setEnabled(!_busy);
    {
        using namespace layout;
        column->addLayout(
            Row{Expanded{field(question, u"title"_s, u"pollQuestion"_s, 100)}, remove}.spacing(8).build());
    }
    for (const auto &[flag, label] :
         {std::pair(u"required"_s, u"onboardingRequired"_s), std::pair(u"multiple"_s, u"pollMultiple"_s)}) {
        const QString key = flag;
        auto *row =
            new ToggleRow(_context, label, question[key].isTrue(), !_busy, [self, question, key](bool on) mutable {
                if (!self)
                    return;
                // Written straight into the shared question map. The switch shows its new state by
                // itself, so refreshing the buttons is enough.
                question.insert(key, on);
                self->refreshButtons();
            });
        row->setObjectName(u"onboarding-"_s + key + u'-' + questionId);
        column->addWidget(row);
    }

    JsonList options;
    // A question without a proper list gets an empty one stored in its map first. `options` then
    // is a handle to the list the question holds, and what the add button appends to it reaches
    // the working copy.
    if (!question[u"options"].isList())
        question.insert(u"options"_s, JsonList());
    options = *question[u"options"].asList();
    for (const Json &option : options) {
        // An entry that is not a map gets no block, but it still counts towards `maxOptions`
        // below.
        if (!option.isMap())
            continue;
        column->addWidget(new Divider(_context));
        column->addWidget(optionBlock(question, *option.asMap()));
    }

    auto *addOption = new PButton(
        _context, u"pollAddOption"_s,
        [self, options]() mutable {
            // The size is read again at the press, from the shared list, so the limit holds even
            // if the button's enabled state were out of date.
            if (!self || options.size() >= maxOptions)
                return;
            options.append(self->newOption());
            self->rebuild();
        },
        PGlyph::line(onboardingAddGlyph), true);
    addOption->setObjectName(u"onboarding-add-option-"_s + questionId);
    addOption->setEnabled(!_busy && options.size() < maxOptions);
    column->addWidget(addOption, 0, Qt::AlignLeft);

    auto *panel = new Panel(_context, content);
    panel->setObjectName(u"onboarding-question-"_s + questionId);
    return panel;
}

// Builds the fields, the role chips and the rows of refused roles for one option. It needs the
// question as well, because removing the option means taking it out of the question's list.
QWidget *GuildOnboardingSettings::optionBlock(JsonMap question, JsonMap option)
{
    QPointer<GuildOnboardingSettings> self(this);
    const QString optionId = string(option[u"id"]);
    auto *block = new QWidget;
    block->setObjectName(u"onboarding-option-"_s + optionId);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *remove = new PIcon(_context, PGlyph::line(onboardingRemoveGlyph), u"remove"_s, [self, question, option] {
        if (!self)
            return;
        if (const JsonList *listed = question[u"options"].asList()) {
            // The handle shares the question's own list.
            JsonList options = *listed;
            for (qsizetype index = 0; index < options.size(); ++index)
                if (const JsonMap *map = options.at(index).asMap(); map && map->isSameAs(option)) {
                    options.removeAt(index);
                    break;
                }
        }
        self->rebuild();
    });
    remove->setObjectName(u"onboarding-remove-option-"_s + optionId);
    remove->setEnabled(!_busy);
    {
        using namespace layout;
        column->addLayout(
            Row{Expanded{field(option, u"label"_s, u"onboardingOption"_s, 50)}, remove}.spacing(8).build());
    }
    column->addWidget(field(option, u"description"_s, u"description"_s, 100));
    column->addWidget(field(option, u"emoji"_s, u"onboardingEmoji"_s, 32));
    column->addWidget(plainLabel(_context, _context.t(u"onboardingRoles"_s), _context.theme().text.labelLarge,
                                 _context.colors().onSurfaceVariant));

    // Chosen ids come from the option and offered ones from the guild, and the two may differ.
    // Offered roles become chips; the loop at the end deals with chosen ones that need a warning.
    const QStringList chosen = idsOf(option[u"role_ids"]);
    const JsonList offered = offeredRoles();
    QSet<QString> offeredIds;
    auto *chips = new QWidget;
    chips->setObjectName(u"onboarding-roles-"_s + optionId);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, chips);
    for (const Json &value : offered) {
        const JsonMap role = object(value);
        const QString roleId = string(role[u"id"]);
        offeredIds.insert(roleId);
        const bool selected = chosen.contains(roleId);
        auto *chip = new RoleChip(_context, string(role[u"name"]), selected, [self, option, roleId]() mutable {
            if (!self)
                return;
            // Copies the ids without duplicates, then toggles the pressed one: with a, b, a
            // stored, pressing b leaves a. At `maxRoles` a further role is not added. Pressing a
            // chip on any option also clears the mark left by the last refusal.
            QStringList ids;
            for (const QString &id : idsOf(option[u"role_ids"]))
                if (!ids.contains(id))
                    ids.append(id);
            if (ids.contains(roleId))
                ids.removeAll(roleId);
            else if (ids.size() < maxRoles)
                ids.append(roleId);
            option.insert(u"role_ids"_s, listOf(ids));
            self->_rejectedRoleId.reset();
            self->rebuild();
        });
        chip->setObjectName(u"onboarding-role-"_s + optionId + u'-' + roleId);
        // A chosen chip stays enabled at the limit, since otherwise a full option could not give
        // up a role.
        chip->setEnabled(!_busy && (selected || chosen.size() < maxRoles));
        wrap->addWidget(chip);
    }
    column->addWidget(chips);

    // Gives a warning row to a chosen role that the last save had refused or that is not offered.
    // With a, b, c chosen, a and b offered and b refused, b and c get rows. For c the row is the
    // one way to remove it, as it has no chip. An unset `_rejectedRoleId` differs from any id, so
    // then just the offer decides.
    for (const QString &roleId : chosen) {
        if (roleId != _rejectedRoleId && offeredIds.contains(roleId))
            continue;
        QLabel *text = plainLabel(_context, _context.t(u"onboardingRoleRejected"_s), _context.theme().text.bodyMedium,
                                  _context.colors().error);
        text->setWordWrap(true);
        auto *drop =
            new PIcon(_context, PGlyph::line(onboardingRemoveGlyph), u"remove"_s, [self, option, roleId]() mutable {
                if (!self)
                    return;
                QStringList ids = idsOf(option[u"role_ids"]);
                ids.removeAll(roleId);
                option.insert(u"role_ids"_s, listOf(ids));
                self->rebuild();
            });
        drop->setEnabled(!_busy);
        using namespace layout;
        QWidget *row = boxOf(Row{Expanded{text}, drop}.spacing(8).build());
        row->setObjectName(u"onboarding-refused-"_s + optionId + u'-' + roleId);
        column->addWidget(row);
    }
    return block;
}

// Starts with two blank options. Title and labels are empty, so saving and previewing stay closed
// until they are filled in.
void GuildOnboardingSettings::addQuestion()
{
    if (_busy || questions().size() >= maxQuestions)
        return;
    JsonMap question;
    question.insert(u"id"_s, id());
    question.insert(u"title"_s, QString());
    question.insert(u"required"_s, false);
    question.insert(u"multiple"_s, false);
    question.insert(u"options"_s, JsonList{newOption(), newOption()});
    questions().append(question);
    rebuild();
}

void GuildOnboardingSettings::preview(QWidget *anchor)
{
    // Asks the same as refreshButtons() does for the preview button, so a direct call keeps to the
    // same rule.
    if (_busy || !valid() || questions().isEmpty())
        return;
    JsonMap record;
    // Set to true whatever the switch says, so the questions can be looked at before onboarding is
    // turned on.
    record.insert(u"enabled"_s, true);
    record.insert(u"questions"_s, questions());
    // The members' wizard shows the working questions as they stand, with
    // nothing to send.
    const std::optional<GuildOnboarding> shown = GuildOnboarding::from(Json(record));
    if (!shown)
        return;
    runInBackground(showWelcome(anchor, &_context, *shown), u"onboarding preview"_s);
}

// Runs as a coroutine, and the form may be destroyed while it waits. After each co_await it
// therefore tests `self` before touching a member, and it reaches the context through a local
// pointer.
QCoro::Task<> GuildOnboardingSettings::save()
{
    PlimorState *state = _context.app();
    if (!state || _busy)
        co_return;
    // Set before the first wait, so a second call returns at the test above. The rebuild then
    // draws the controls disabled and takes the old error and refusal mark away.
    _busy = true;
    _error.reset();
    _rejectedRoleId.reset();
    rebuild();
    QPointer<GuildOnboardingSettings> self(this);
    PlimorContext *context = &_context;
    const QString guildId = _guild.id();
    // The switch and the questions are taken before the wait, so the request carries the form as
    // it was when saving began.
    const bool on = enabled();
    const JsonList sent = payload();
    try {
        co_await CommunityLiveApi::saveGuildOnboarding(state->services().rest(), guildId, on, sent);
        // If the form closed during the request, the reload and the message are skipped, though
        // the save itself has gone through.
        if (self && context->app())
            co_await context->app()->communityLive().loadOnboarding(guildId, true);
        if (self)
            showPToast(self, *context, context->t(u"onboardingSaved"_s));
    } catch (const ApiError &failure) {
        if (self) {
            if (failure.code == u"onboarding_role_not_allowed") {
                // The refused role may stand at the top of the error body or inside its `error`
                // object; the second place is read if the first is missing.
                QString roleId = string(failure.body[u"role_id"]);
                if (failure.body[u"role_id"].isMissing())
                    roleId = string(object(failure.body[u"error"])[u"role_id"]);
                // A refusal that names no role of the form still has to say
                // what went wrong.
                bool shown = false;
                // Looks for the refused role among the options of the form. If one has it,
                // optionBlock() shows the warning beside that option and no general message is
                // needed. If the id is empty or no option uses it, `shown` stays false and the
                // message goes to the foot of the form.
                if (!roleId.isEmpty())
                    for (const Json &question : questions())
                        for (const Json &option : objects(object(question)[u"options"]))
                            shown = shown || idsOf(object(option)[u"role_ids"]).contains(roleId);
                if (!roleId.isEmpty())
                    _rejectedRoleId = roleId;
                if (!shown)
                    _error = context->t(u"onboardingRoleRejected"_s);
            } else if (PlimorState *now = context->app()) {
                _error = now->errors().errorMessage(failure);
            }
        }
    } catch (...) {
        if (self)
            if (PlimorState *now = context->app())
                _error = now->errors().failureMessage(std::current_exception());
    }
    // Success and failure both come through here. `_busy` has to be cleared before rebuild(),
    // which reads it to decide whether the new controls are enabled.
    if (!self)
        co_return;
    _busy = false;
    rebuild();
}

} // namespace plimor

#include "moc_onboarding_settings.cpp"
