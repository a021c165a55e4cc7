#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedLayout;

namespace plimor {

class PlimorContext;
class PlimorState;

// The settings: the grouped sections with a search beside the open one on a
// wide window, the phone index or one section on a narrow one. The open
// section and the search text live in the state for the visit, so that the
// page made for the other form after a change of width shows them too.
class SettingsPage : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // What the phone header's badge counts besides friend requests: the
        // shell's unread messages.
        std::function<int(PlimorState &)> unreadCount;
    };

    explicit SettingsPage(PlimorContext &context, Options options = {}, QWidget *parent = nullptr);

    const QString &searchText() const { return _search; }
    bool narrow() const { return _narrow; }
    // Leaves the page: back where the person came from on a wide window,
    // else to the family page, the open voice channel, the chat or home.
    void close();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    // A change of the settings record alone: the section shown follows it
    // in place when it can, so that what is under the pointer stays.
    void settingsChanged();
    // Another section shown: in the wide form only the pane beside the list
    // is made anew.
    void showSection();
    // The open section's view, sized for the wide pane.
    QWidget *sectionPane(const QString &current);
    QWidget *desktopSettings(const QString &section);
    QWidget *mobileIndex();
    QWidget *oneSection(const QString &section);
    void rebuildList();
    void rebuildIndexGroups();
    void updateBadge();
    void setSearch(const QString &text);
    void select(const QString &key);
    void open(const QString &key);
    bool isNarrowWindow() const;

    PlimorContext &_context;
    Options _options;
    QString _search;
    bool _narrow = false;
    QWidget *_body = nullptr;
    QPointer<QWidget> _list;
    QPointer<QWidget> _content;
    QPointer<QWidget> _indexGroups;
    QPointer<QWidget> _badge;
    QPointer<QLineEdit> _searchField;
    QPointer<QLabel> _userName;
    QPointer<QLabel> _title;
    // The wide pane's row that centres the open section.
    QPointer<QHBoxLayout> _pane;
};

} // namespace plimor
