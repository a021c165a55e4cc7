#include "ui/people/show_profile.h"

namespace plimor {

// TODO(profile-card): the card and the profile page land next.
QCoro::Task<> showProfile(QPointer<QWidget>, PlimorContext *, User, ProfileOpening)
{
    co_return;
}

} // namespace plimor
