#pragma once

#include "core/models/wiki.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace plimor {

class LearningObserved;
class LearningWiki;
class PageFrame;
class PlimorContext;

// The page of the page key "learn": the tour (profile, progress, steps and
// the current step's card) and the wiki's guides and videos, with a reader
// for one article at a time that works from the stored copies offline.
class LearnPage : public QWidget {
    Q_OBJECT

public:
    explicit LearnPage(PlimorContext &context, QWidget *parent = nullptr);
    ~LearnPage() override;

    // Loads the index without a target, else the article of that guide.
    QCoro::Task<> load(std::optional<QString> target = std::nullopt);
    // Back from an article to the index; a load in flight is dropped.
    void back();
    // Acts on a link tapped in the article.
    void openLink(const QString &target);

    // Shown on this build's channel and platform.
    static bool allowed(const WikiGuide &guide);
    // The guide a video belongs to, among the index's guides.
    QString videoGuide(const JsonMap &video) const;
    // The guides of the index that are shown.
    QList<WikiGuide> visibleGuides() const;

    const std::optional<WikiIndex> &index() const { return _index; }
    const std::optional<WikiArticle> &article() const { return _article; }
    const QString &articleSlug() const { return _articleSlug; }
    const QString &error() const { return _error; }
    bool loading() const { return _loading; }
    bool offline() const;
    bool guideFlag() const;
    LearningWiki &wiki() { return *_wiki; }

private:
    void followDependencies();
    // Everything below the frame's header, for a load, a new look or "back".
    void rebuild();
    // The tour's part alone, for a change of the progress or its save, so
    // that the guides (or the article) and the reader's place stay.
    void rebuildTour();
    void ensureFrame();
    QWidget *buildTour();
    QWidget *buildGuides();
    QWidget *buildArticleTop();
    QWidget *buildArticle();
    QWidget *commonPart();
    QString language() const;
    void openInBrowser(const QString &url);
    void loadPictures(QWidget *view);

    PlimorContext &_context;
    std::unique_ptr<LearningWiki> _wiki;
    std::optional<WikiIndex> _index;
    std::optional<WikiArticle> _article;
    std::optional<std::pair<QString, QString>> _loadedFor;
    QString _articleSlug;
    QString _error;
    bool _loading = false;
    int _generation = 0;
    LearningObserved *_observed = nullptr;
    QWidget *_holder = nullptr;
    // Made once; its parts are refilled in place.
    QPointer<PageFrame> _frame;
    QWidget *_top = nullptr;
    QWidget *_main = nullptr;
    QWidget *_common = nullptr;
    // The article on show, kept across the page's rebuilds, and the guide
    // and language it shows.
    QPointer<QWidget> _articleView;
    QString _articleViewFor;
    // The article's pictures, decoded once for the page's rebuilds, and
    // those that could not be had.
    QHash<QString, QImage> _pictures;
    QSet<QString> _failedPictures;
    QSet<QString> _picturesAsked;
};

} // namespace plimor
