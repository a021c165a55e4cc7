#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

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
} // namespace shellPages

namespace detail {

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

private:
    void rebuild();
    QWidget *buildWide();
    QWidget *buildNarrow();
    QWidget *buildMainRow(const QString &routed, bool overlay);
    QWidget *buildRailColumn(const QString &routed);
    QWidget *pageFor(const QString &routed);

    PlimorContext &_context;
    QString _basePage = QStringLiteral("home");
    bool _wide = true;
    QWidget *_frame = nullptr;
    QPointer<QWidget> _mainRow;
    QPointer<QWidget> _page;
    QString _pageKey;
};

} // namespace detail

// The ringing call's layer over the shell; for now only the shell body, the
// call page arrives with the call screens.
class CallOverlay : public QWidget {
    Q_OBJECT

public:
    explicit CallOverlay(PlimorContext &context, QWidget *parent = nullptr);
    detail::MainShellBody *body() const { return _body; }

private:
    detail::MainShellBody *_body;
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
