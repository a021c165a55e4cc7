#pragma once

#include "core/json/json.h"
#include "ui/kit/controls/p_button.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace plimor {

class AdaptiveVoice;
class PlimorContext;

// The sources this machine can capture, as plain records: every camera
// ({"id", "name", "screen": false}) in the engine's order and, when
// `desktop` is set, every screen and window ({"id", "name", "screen": true,
// "window"}) in the capturer's order. A failed reading fails the whole list.
QCoro::Task<QList<JsonMap>> discoverVoiceSources(std::shared_ptr<AdaptiveVoice> voice, bool desktop);

// How many cameras and screens a user may send in the room, main ones
// included: the join reply's "max_cameras" and "max_screens" truncated to
// whole numbers, 1 when absent or not a number.
struct VoiceSourceLimits {
    std::int64_t cameras = 1;
    std::int64_t screens = 1;
    bool operator==(const VoiceSourceLimits &) const = default;
};
VoiceSourceLimits voiceSourceUiLimits(const JsonMap &limits);

// Opens the sources panel under itself while the user may send video in a
// connected room.
class VoiceSourcesButton : public PButton {
    Q_OBJECT

public:
    explicit VoiceSourcesButton(PlimorContext &context, QWidget *parent = nullptr);

private:
    bool allowed() const;
    void open();
};

// The user's own video sources with a stop button each, and the two
// selectors that add a camera or a screen within the room's limits. One add
// or remove runs at a time; a failure of any kind shows one line.
class VoiceSourcesPanel : public QWidget {
    Q_OBJECT

public:
    explicit VoiceSourcesPanel(PlimorContext &context, QWidget *parent = nullptr);
    ~VoiceSourcesPanel() override;

    bool busy() const { return _busy; }
    const std::optional<QString> &error() const { return _error; }
    // Runs one add or remove; ignored while another runs.
    void performSource(std::function<QCoro::Task<>()> action);
    // Lists the capturable sources again (what "retry" does).
    void load();

private:
    enum class Phase { loading, failed, loaded };
    struct Shown;
    Shown derive() const;
    void refresh();
    static QCoro::Task<> runLoad(QPointer<VoiceSourcesPanel> panel, quint64 generation,
                                 std::shared_ptr<AdaptiveVoice> voice);
    static QCoro::Task<> runSource(QPointer<VoiceSourcesPanel> panel, std::function<QCoro::Task<>()> action);

    PlimorContext &_context;
    Phase _phase = Phase::loading;
    QList<JsonMap> _sources;
    quint64 _loadGeneration = 0;
    bool _busy = false;
    std::optional<QString> _error;
    QVBoxLayout *_column;
    std::unique_ptr<Shown> _shown;
};

} // namespace plimor
