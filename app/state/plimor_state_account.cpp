// The hub's operations on the signed-in account that cross areas: the
// profile reload, age entry and the interface language.

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"

#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/preferences/preference_store.h"

using namespace Qt::StringLiterals;

namespace plimor {

QCoro::Task<> PlimorState::refreshProfile()
{
    if (!_session->signedIn() || _session->standingOnly() || _session->sanction() || !_services.api)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _session->userId();
    const Json reply = co_await _services.rest().request(HttpMethod::Get, u"/users/@me"_s);
    if (!*alive || _disposed || _session->userId() != userId)
        co_return;
    const User user(object(reply));
    if (user.id() != userId)
        co_return;
    const bool wasLocked = _session->guardianLocked();
    _session->setUser(user);
    co_await _guardian->refreshGuardianControls();
    if (!*alive || _disposed)
        co_return;
    if (wasLocked && !_session->guardianLocked() && _session->userId() == userId) {
        co_await bootstrap();
        if (!*alive || _disposed)
            co_return;
    }
    notifyListeners();
}

void PlimorState::verifyAge()
{
    _navigation->open(u"settings"_s);
    _navigation->setSettingsSection(u"age_verification"_s);
    changedInPlace();
}

QCoro::Task<> PlimorState::chooseLanguage(std::optional<QString> code)
{
    const std::shared_ptr<bool> alive = _alive;
    PreferenceStore &preferences = *_services.preferences;
    I18nCentral *packs = _texts->languagePacks();
    if (!packs)
        packs = &_texts->startLanguagePacks(preferences, _services.languagePackService);
    if (!code) {
        co_await preferences.remove(I18nCentral::chaveIdioma());
        if (!*alive)
            co_return;
        _texts->setChosenLanguage(std::nullopt);
        co_await packs->iniciar();
    } else {
        // The choice is known before the texts announce the language: every
        // view made again on that announcement, the language row among them,
        // reads it. A switch that does not happen gives the old choice back.
        const std::optional<QString> before = _texts->chosenLanguage();
        _texts->setChosenLanguage(I18nCentral::normalizar(*code));
        bool switched = false;
        try {
            switched = co_await packs->mudar(*code);
        } catch (...) {
            if (*alive)
                _texts->setChosenLanguage(before);
            throw;
        }
        if (!*alive)
            co_return;
        if (!switched) {
            _texts->setChosenLanguage(before);
            throw ApiError(u"offline"_s, t(u"offline"), 0);
        }
        _texts->setChosenLanguage(packs->idioma());
    }
    if (!*alive)
        co_return;
    if (_services.api)
        _services.api->setLanguage(_texts->language());
    notifyListeners();
}

} // namespace plimor
