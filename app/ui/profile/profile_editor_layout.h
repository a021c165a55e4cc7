#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// One entry of the editor's navigation: its key, its chip's translated
// label and the view it shows, made anew each time it is chosen.
struct ProfileEditorSection {
    QString id;
    QString label;
    std::function<QWidget *()> content;
};

// The frame of the profile editor: the sections' chips, the chosen
// section's content and a titled preview pane, side by side when wide and
// stacked when narrow. It keeps the chosen section itself.
class ProfileEditorLayout : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal wideFrom = 880;

    ProfileEditorLayout(PlimorContext &context, QList<ProfileEditorSection> sections, QWidget *preview, QString title,
                        QWidget *parent = nullptr);

    // Wide when the width, read at the default text size, is at least 880.
    static bool wideAt(qreal width, qreal textScale);

    void setSections(QList<ProfileEditorSection> sections);
    const QList<ProfileEditorSection> &sections() const { return _sections; }
    void select(const QString &id);
    // The section shown: the chosen one while it is listed, else the first.
    QString currentId() const;
    bool wide() const { return _wide; }
    QWidget *content() const { return _content; }

Q_SIGNALS:
    // A person chose a section.
    void chosen(const QString &id);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    qreal textScale() const;

    PlimorContext &_context;
    QList<ProfileEditorSection> _sections;
    QPointer<QWidget> _preview;
    QString _title;
    std::optional<QString> _selected;
    bool _wide = true;
    QWidget *_body = nullptr;
    QWidget *_content = nullptr;
};

} // namespace plimor
