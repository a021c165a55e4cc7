#pragma once

#include "ui/kit/controls/glyph.h"
#include "ui/kit/images/painted_once.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;
class PTip;
class UserAvatar;

// A 32 high footer control: its glyph centred on a tint that follows the
// pointer, the open menu (active) and its twin's hover (highlighted).
class FooterButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int buttonHeight = 32;

    FooterButton(PlimorContext &context, PGlyph icon, qreal iconSize, QString label, int width, qreal leftRadius,
                 qreal rightRadius, QWidget *parent = nullptr);

    void setIcon(PGlyph icon);
    // The glyph's own colour (the alert red of a toggled voice control);
    // none for the text colours of the hover state.
    void setIconColour(std::optional<QColor> colour);
    void setLabel(const QString &label);
    void setActive(bool active);
    void setHighlighted(bool highlighted);

    const PGlyph &icon() const { return _icon; }
    const QString &label() const { return _label; }
    bool hovered() const { return _hovered; }
    bool active() const { return _active; }
    bool highlighted() const { return _highlighted; }
    // Where the tint and the glyph colour are heading.
    QColor backgroundColour() const;
    QColor glyphColour() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void restyle();

    PlimorContext &_context;
    PGlyph _icon;
    qreal _iconSize;
    QString _label;
    int _width;
    qreal _leftRadius;
    qreal _rightRadius;
    std::optional<QColor> _iconColour;
    bool _hovered = false;
    bool _active = false;
    bool _highlighted = false;
    QColor _shownBackground;
    QColor _shownGlyph;
    QVariantAnimation _fade;
    PTip *_tip = nullptr;
};

// A voice toggle and the arrow of its quick menu, lit as one control.
class SplitVoiceButton : public QWidget {
    Q_OBJECT

public:
    using MenuOpener = std::function<QCoro::Task<>(QRectF anchor)>;

    // `menuKey` names the arrow's menu for assistive technology; the arrow
    // itself shows no text.
    SplitVoiceButton(PlimorContext &context, QString identity, QString menuKey, std::function<void()> onPressed,
                     MenuOpener onMenu, QWidget *parent = nullptr);

    // The toggle's look: its glyph, the key of its label and whether it is on.
    void setState(PGlyph icon, const QString &labelKey, bool active);
    // Something drawn over the toggle's glyph (the microphone's noise mark).
    void setBadge(QWidget *badge);

    FooterButton *toggle() const { return _toggle; }
    FooterButton *arrow() const { return _arrow; }
    bool menuOpen() const { return _menuOpen; }
    bool hovered() const { return _toggle->hovered() || _arrow->hovered(); }

    // The alert red of a toggled control, per theme brightness.
    static QColor alertRed(const PlimorContext &context);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void restyle();
    static QCoro::Task<> openMenu(QPointer<SplitVoiceButton> self);

    PlimorContext &_context;
    QString _menuKey;
    std::function<void()> _onPressed;
    MenuOpener _onMenu;
    FooterButton *_toggle;
    FooterButton *_arrow;
    QPointer<QWidget> _badge;
    bool _active = false;
    bool _menuOpen = false;
};

// Who is signed in: avatar with presence, name and handle, one button for
// assistive technology.
class FooterIdentity : public QAbstractButton {
    Q_OBJECT

public:
    struct Person {
        QString displayName;
        QString username;
        QString avatarUrl;
        QString status;
    };

    FooterIdentity(PlimorContext &context, QWidget *parent = nullptr);

    void setPerson(Person person, std::function<void()> onTap);
    const Person &person() const { return _person; }
    bool hovered() const { return _hovered; }
    UserAvatar *avatar() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildAvatar();
    qreal avatarSize() const;

    PlimorContext &_context;
    Person _person;
    std::function<void()> _onTap;
    bool _hovered = false;
    QColor _shownBackground;
    QVariantAnimation _fade;
    QPointer<UserAvatar> _avatar;
    PaintedOnce _painted;
};

// The floating card at the foot of the rail column: the signed-in user, the
// microphone and headphone controls with their quick menus, and the settings.
class UserFooter : public QWidget {
    Q_OBJECT

public:
    // Room around the card for its shadow.
    static constexpr int shadowLeft = 8;
    static constexpr int shadowTop = 4;
    static constexpr int shadowRight = 8;
    static constexpr int shadowBottom = 8;
    static constexpr qreal radius = 12;

    explicit UserFooter(PlimorContext &context, QWidget *parent = nullptr);

    FooterIdentity *identity() const { return _identity; }
    SplitVoiceButton *microphone() const { return _microphone; }
    SplitVoiceButton *headphones() const { return _headphones; }
    FooterButton *settings() const { return _settings; }
    QWidget *card() const { return _card; }
    // The card's height at the current text size.
    int cardHeight() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    QWidget *identityRegion();

    PlimorContext &_context;
    QWidget *_card;
    PaintedOnce _background;
    FooterIdentity *_identity;
    SplitVoiceButton *_microphone;
    SplitVoiceButton *_headphones;
    FooterButton *_settings;
};

} // namespace plimor
