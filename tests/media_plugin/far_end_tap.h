#pragma once

// What the far ends sound like: with `FarEndTap::playbackSink` as the
// plugin's playback sink, every far end's decoded audio ends in an appsink
// the tap finds as it is made, and the tap tells each one's pitch and
// loudness. The plugin needs no hook for it: a signal emission hook sees
// every element added to any bin of the process.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace plimor::test {

class FarEndTap {
public:
    static constexpr int rate = 48000;

    static QString playbackSink()
    {
        return QStringLiteral("audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=48000 ! "
                              "appsink name=plimor_far_end_tap sync=false max-buffers=8 drop=true");
    }

    // One far end: the last half second it played.
    struct Ear {
        std::mutex lock;
        std::vector<qint16> recent;
        qint64 samples = 0;
    };

    struct Heard {
        double frequency = 0;
        double rms = 0;
        qint64 samples = 0;
    };

    // Installs the hook for the rest of the process; call before the
    // plugin makes its first far end.
    static FarEndTap &instance()
    {
        static FarEndTap *tap = new FarEndTap();
        return *tap;
    }

    // Each far end heard so far, in the order they appeared.
    QList<Heard> heard()
    {
        std::lock_guard guard(_lock);
        QList<Heard> result;
        for (const auto &ear : _ears)
            result.append(listen(*ear));
        return result;
    }

    // Whether some far end plays a tone within `tolerance` Hz of `frequency`.
    bool hears(double frequency, double tolerance = 15)
    {
        for (const Heard &heard : heard())
            if (heard.rms > 300 && std::abs(heard.frequency - frequency) <= tolerance)
                return true;
        return false;
    }

private:
    FarEndTap()
    {
        gst_init(nullptr, nullptr);
        GTypeClass *bin = static_cast<GTypeClass *>(g_type_class_ref(GST_TYPE_BIN));
        g_signal_add_emission_hook(g_signal_lookup("element-added", GST_TYPE_BIN), 0, &FarEndTap::added, this, nullptr);
        g_type_class_unref(bin);
    }

    static gboolean added(GSignalInvocationHint *, guint count, const GValue *values, gpointer data)
    {
        if (count < 2)
            return TRUE;
        auto *element = GST_ELEMENT(g_value_get_object(&values[1]));
        if (!GST_IS_APP_SINK(element))
            return TRUE;
        gchar *name = gst_object_get_name(GST_OBJECT(element));
        const bool ours = name && g_str_has_prefix(name, "plimor_far_end_tap");
        g_free(name);
        if (!ours)
            return TRUE;
        auto *tap = static_cast<FarEndTap *>(data);
        auto ear = std::make_shared<Ear>();
        {
            std::lock_guard guard(tap->_lock);
            tap->_ears.push_back(ear);
        }
        // A far end that went is heard no more: its last half second would
        // otherwise pass for the next test's far end.
        g_object_weak_ref(
            G_OBJECT(element),
            [](gpointer user, GObject *) {
                auto *gone = static_cast<Ear *>(user);
                FarEndTap &self = instance();
                std::lock_guard guard(self._lock);
                std::erase_if(self._ears, [gone](const std::shared_ptr<Ear> &each) { return each.get() == gone; });
            },
            ear.get());
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink *sink, gpointer user) -> GstFlowReturn {
            GstSample *sample = gst_app_sink_pull_sample(sink);
            if (!sample)
                return GST_FLOW_OK;
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                auto &into = *static_cast<std::shared_ptr<Ear> *>(user)->get();
                const auto *pcm = reinterpret_cast<const qint16 *>(map.data);
                const size_t n = map.size / sizeof(qint16);
                std::lock_guard guard(into.lock);
                into.recent.insert(into.recent.end(), pcm, pcm + n);
                if (into.recent.size() > size_t(rate / 2))
                    into.recent.erase(into.recent.begin(), into.recent.end() - rate / 2);
                into.samples += qint64(n);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(element), &callbacks, new std::shared_ptr<Ear>(ear),
                                   [](gpointer user) { delete static_cast<std::shared_ptr<Ear> *>(user); });
        return TRUE;
    }

    // A pure tone crosses zero twice a period; counting rising crossings
    // over half a second is exact enough to tell 440 from 660 Hz.
    static Heard listen(Ear &ear)
    {
        std::lock_guard guard(ear.lock);
        Heard heard;
        heard.samples = ear.samples;
        if (ear.recent.size() < size_t(rate / 10))
            return heard;
        double energy = 0;
        int rising = 0;
        std::vector<size_t> crossings;
        for (size_t i = 0; i < ear.recent.size(); ++i) {
            energy += double(ear.recent[i]) * ear.recent[i];
            if (i > 0 && ear.recent[i - 1] < 0 && ear.recent[i] >= 0) {
                ++rising;
                crossings.push_back(i);
            }
        }
        heard.rms = std::sqrt(energy / double(ear.recent.size()));
        heard.frequency = regular(crossings) ? rising * double(rate) / double(ear.recent.size()) : 0;
        return heard;
    }

    // Whether the rising crossings come a period apart, as a tone's do.
    // Noise crosses at random, and its rate of crossings can be anything,
    // a tested pitch among them: noise has no pitch.
    static bool regular(const std::vector<size_t> &crossings)
    {
        if (crossings.size() < 8)
            return true;
        std::vector<size_t> gaps;
        for (size_t i = 1; i < crossings.size(); ++i)
            gaps.push_back(crossings[i] - crossings[i - 1]);
        std::vector<size_t> sorted = gaps;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        const double median = double(sorted[sorted.size() / 2]);
        const auto near = std::count_if(gaps.begin(), gaps.end(),
                                        [median](size_t gap) { return std::abs(double(gap) - median) <= median / 5; });
        return double(near) >= 0.8 * double(gaps.size());
    }

    std::mutex _lock;
    std::vector<std::shared_ptr<Ear>> _ears;
};

} // namespace plimor::test
