#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;
class TextView;

// What the window shows until the state has finished starting: the product
// mark, a progress ring and the step under way.
class LearningStartup : public QWidget {
    Q_OBJECT

public:
    explicit LearningStartup(PlimorContext &context, QWidget *parent = nullptr);

    // The stage's text: its translation, or, while the tables are not loaded
    // yet (the translation is the key itself), a text built into this screen
    // in the language given ("pt", "en" or "ja"; anything else is English).
    static QString stageText(const QString &stage, const QString &translated, const QString &language);

    QString text() const;

private:
    void refresh();

    PlimorContext &_context;
    TextView *_text;
};

} // namespace plimor
