/*
 * Gives one person's playback level two controls, a menu row and a dialog body, which share the
 * same helpers for reading and writing. Both widgets read the stored level while they are
 * constructed, and a later move of the slider goes through change(), which updates the widget's
 * own copy and then starts a write to the voice state in the background. Nothing flows back from
 * the state, so a write that fails or is clamped does not move the slider. The `stream` flag picks
 * the level of the shared screen over that of the voice, both when reading and when writing.
 */
#include "ui/people/user_volume.h"

#include "core/async/async.h"
#include "state/plimor_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// A level is a factor, not a percentage: 1 plays at 100% and this upper end reads "200%".
constexpr double maximumVolume = 2;
// The dialog's slider is an integer one; this many steps leave no step the
// eye or ear can tell apart.
constexpr int sliderSteps = 2000;

// 1 when the person has no stored volume, or when there is no state.
double storedVolume(PlimorContext &context, bool stream, const QString &userId)
{
    PlimorState *state = context.app();
    if (!state)
        return 1;
    return stream ? state->voice().participantScreenVolume(userId) : state->voice().participantVolume(userId);
}

// The state clamps, remembers the last audible level for unmuting, stores
// the choice and applies it to the room or the call.
void applyVolume(QWidget *view, PlimorContext &context, bool stream, const QString &userId, double volume)
{
    PlimorState *state = context.app();
    if (!state)
        return;
    // The action captures copies because the write can still be running after this function has
    // returned and `userId`, a reference, has ended. Each call starts its own write; moves of a
    // drag are not gathered here.
    runInBackground(perform(view, &context,
                            [state, stream, userId, volume]() -> QCoro::Task<> {
                                if (stream)
                                    co_await state->voice().setParticipantScreenVolume(userId, volume);
                                else
                                    co_await state->voice().setParticipantVolume(userId, volume);
                            }),
                    u"participant volume"_s);
}

} // namespace

// Serves both the menu slider's formatter and the dialog's label, so that a level of 1.5 reads
// "150%" in either.
QString volumeText(double volume)
{
    return QString::number(std::lround(volume * 100)) + u'%';
}

// The stored level is looked up through `_user`, since `user` has been moved from by then. This
// relies on `_user` being declared before `_volume` in the class; swapping the two would read an
// unconstructed member.
UserVolumeRow::UserVolumeRow(PlimorContext &context, bool stream, User user, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _stream(stream),
      _user(std::move(user)),
      _volume(storedVolume(context, stream, _user.id()))
{
    setObjectName(u"user-volume-row"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    PMenuSlider::Options options;
    options.semanticFormatter = volumeText;
    // The slider keeps this callback, so it holds a guarded pointer: a call that comes after the
    // row is gone does nothing.
    QPointer<UserVolumeRow> self(this);
    options.onChanged = [self](double volume) {
        if (self)
            self->change(volume);
    };
    _slider = new PMenuSlider(context, context.t(stream ? u"streamVolume"_s : u"userVolume"_s), _volume, 0,
                              maximumVolume, std::move(options), this);
    column->addWidget(_slider);
}

void UserVolumeRow::change(double volume)
{
    _volume = volume;
    applyVolume(this, _context, _stream, _user.id(), volume);
}

UserVolume::UserVolume(PlimorContext &context, bool stream, User user, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _stream(stream),
      _user(std::move(user)),
      _volume(storedVolume(context, stream, _user.id()))
{
    setObjectName(u"user-volume"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _value = plainLabel(context, volumeText(_volume), context.theme().text.bodyMedium, context.colors().onSurface);
    _value->setObjectName(u"user-volume-text"_s);
    _value->setAlignment(Qt::AlignCenter);
    column->addWidget(_value);
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(u"user-volume-slider"_s);
    _slider->setFixedWidth(300);
    // The range has to be set before the value, as QSlider would otherwise clamp the position to
    // its default maximum of 99. A level of 1 lands on step 1 / 2 * 2000 = 1000, the middle.
    _slider->setRange(0, sliderSteps);
    _slider->setValue(int(std::lround(_volume / maximumVolume * sliderSteps)));
    _slider->setAccessibleName(context.t(stream ? u"streamVolume"_s : u"volume"_s));
    // Connected after the initial setValue(), so that opening the dialog does not write the stored
    // level back. This reverses the mapping above: step 1500 gives 2 * 1500 / 2000 = 1.5, and one
    // step is 0.1%.
    connect(_slider, &QSlider::valueChanged, this,
            [this](int position) { change(maximumVolume * position / sliderSteps); });
    column->addWidget(_slider, 0, Qt::AlignHCenter);
}

void UserVolume::change(double volume)
{
    _volume = volume;
    // The text follows the slider at once instead of waiting for the write.
    _value->setText(volumeText(volume));
    applyVolume(this, _context, _stream, _user.id(), volume);
}

QCoro::Task<> showUserVolume(QPointer<QWidget> context, PlimorContext *plimor, bool stream, User user)
{
    // Named first: g++ 12 copies a closure built inside a co_await bitwise
    // and destroys it twice.
    const DialogBuilder builder = [plimor, stream, user](DialogRoute &route) {
        // The button's handler holds a guarded pointer, so a click after the route is gone closes
        // nothing.
        QPointer<DialogRoute> target(&route);
        auto *close = new PButton(*plimor, u"close"_s, [target] { target ? target->close() : void(); });
        close->setObjectName(u"user-volume-close"_s);
        const QString title = plimor->t(stream ? u"streamVolume"_s : u"volume"_s) + u" · "_s + user.name();
        return alertDialog(*plimor, title, new UserVolume(*plimor, stream, user), {close});
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor

#include "moc_user_volume.cpp"
