#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace plimor {

class CallPage;
class PlimorContext;

// The view for a page key: the page itself, with the server onboarding
// prompt around the channel pages and the learning observer around every
// page. Without `page`, the state's current page. A key outside the table
// gives the empty state.
QWidget *routePage(PlimorContext &context, std::optional<QString> page = std::nullopt);

namespace shellPages {
// Settings and the server creation pages open over the page they came from.
bool overlay(const QString &key);
// The live pages show the rail alone, without the sidebar.
bool live(const QString &key);
bool withoutChannelHeader(const QString &key);
bool onboardingWrapped(const QString &key);
// A page whose view arrives with a later feature and still stands in its
// slot: an entry to it says so instead of opening an empty page.
bool unbuilt(const QString &key);
// Every key of the page table.
QStringList pageKeys();
} // namespace shellPages

namespace detail {

// Where one list of a page stood: its scroll area's name, which of the
// areas of that name it is, and its offset.
struct ScrollPlace {
    QString name;
    int index = 0;
    int offset = 0;
};

// The body of the signed-in window: the narrow layout below 900 pixels,
// else the desktop column (window bar, notices, strips) over the rail and
// the page, with settings and the server creation drawn over the page.
class MainShellBody : public QWidget {
    Q_OBJECT

public:
    static constexpr int wideFrom = 900;
    static constexpr int railWidth = 68;
    static constexpr int sidebarWidth = 248;

    explicit MainShellBody(PlimorContext &context, QWidget *parent = nullptr);
    ~MainShellBody() override;

    // The last page that was not an overlay; what an overlay is drawn over.
    const QString &basePage() const { return _basePage; }
    QString routedKey() const;
    bool overlayOpen() const;
    bool wide() const { return _wide; }
    // The page area's view (inside its entrance), for checks.
    QWidget *pageArea() const { return _page; }
    QWidget *mainRow() const { return _mainRow; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void buildWide();
    void updateWide();
    void updateStrips(const QString &current);
    void updateRailColumn(const QString &routed, bool hideSidebar);
    void updateOverlay(const QString &current);
    void dismissOverlay();
    void show(QWidget *frame);
    QWidget *pageFor(const QString &routed, bool hidden);
    void park(QWidget *widget);
    // Another theme, language or text size remakes the pages, once the
    // switch has settled.
    void followSwitch();

    PlimorContext &_context;
    QString _basePage = QStringLiteral("home");
    bool _wide = true;
    // Nothing is built before the body knows its width: a body made inside
    // a window not laid out yet would build the narrow panels only to
    // retire them at the first resize.
    bool _built = false;
    // Parts of the frame that the current page does not show wait here,
    // outside the window, instead of being built again when they return.
    std::unique_ptr<QWidget> _parking;
    QPointer<QWidget> _frame;
    QPointer<QWidget> _wideFrame;
    QPointer<QWidget> _narrowFrame;
    QPointer<QWidget> _strips;
    QPointer<QWidget> _layers;
    QPointer<QWidget> _mainRow;
    QPointer<QWidget> _railColumn;
    QPointer<QWidget> _railRow;
    QPointer<QWidget> _rail;
    QPointer<QWidget> _sidebarPanel;
    QPointer<QWidget> _sidebar;
    QPointer<QWidget> _pageColumn;
    QPointer<QWidget> _header;
    QPointer<QWidget> _overlay;
    QString _overlayKey;
    QPointer<QWidget> _page;
    QString _pageKey;
    // The theme, text size and language the pages were made in, and those of
    // the narrow layout's panels and of the sidebar.
    QString _look;
    QString _narrowLook;
    QString _sidebarLook;
    bool _switchPending = false;
    // Where the page's lists stood as the switch began: the page itself
    // follows some of it (its fonts, its rows' heights) before it is made
    // again.
    QList<ScrollPlace> _switchPlaces;
};

} // namespace detail

// The shell body, with the ringing call laid over it while a call rings:
// the shell beneath is then out of reach of the pointer, the keys, the
// focus and assistive technology until the ring ends.
class CallOverlay : public QWidget {
    Q_OBJECT

public:
    explicit CallOverlay(PlimorContext &context, QWidget *parent = nullptr);
    detail::MainShellBody *body() const { return _body; }
    // Null while nothing rings.
    CallPage *ring() const { return _ring; }
    // Whether a call rings over `window`.
    static bool ringingIn(const QWidget *window);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Tab stays inside the ring.
    bool focusNextPrevChild(bool next) override;

private:
    void follow();

    PlimorContext &_context;
    detail::MainShellBody *_body;
    CallPage *_ring = nullptr;
    QPointer<QWidget> _focusBefore;
};

// The frame of the signed-in window.
class MainShell : public QWidget {
    Q_OBJECT

public:
    explicit MainShell(PlimorContext &context, QWidget *parent = nullptr);
    detail::MainShellBody *body() const { return _overlay->body(); }

private:
    CallOverlay *_overlay;
};

} // namespace plimor
