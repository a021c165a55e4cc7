#pragma once

#include "core/json/json.h"

#include <QStringList>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;
class ShownForm;

// Who is signed in, the password reset, two-factor authentication and the
// account's deletion. The two-factor secrets live only as long as the view
// and are covered in streamer mode until revealed.
class AccountSettings : public QWidget {
    Q_OBJECT

public:
    explicit AccountSettings(PlimorContext &context, QWidget *parent = nullptr);
    ~AccountSettings() override;

    bool wide() const { return _wide; }
    bool emailShown() const { return _emailShown; }
    bool setupShown() const { return _setup.has_value(); }
    const std::optional<QStringList> &recoveryCodes() const { return _recoveryCodes; }

private:
    void build();
    QWidget *desktopAccount();
    QWidget *narrowAccount();
    QWidget *secretsCards();
    QWidget *deletionCard();

    void resetPassword(bool saved);
    void setUp();
    void confirm();
    void disable(bool saved);
    void deleteAccount();

    PlimorContext &_context;
    std::optional<JsonMap> _setup;
    std::optional<QStringList> _recoveryCodes;
    bool _emailShown = false;
    bool _revealed = false;
    ShownForm *_form = nullptr;
    bool _wide = true;
    QWidget *_body = nullptr;
};

} // namespace plimor
